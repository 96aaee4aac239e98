import { afterEach, describe, expect, it } from 'vitest';
import { ApiError } from '../../../shared/api/apiError';
import { setTextPlatformForTest } from '../../../shared/platformText';
import { allowsRetry, sessionErrorMessage } from './errorText';

afterEach(() => setTextPlatformForTest());

const TOO_LARGE = 'Файл записи слишком большой для загрузки. Попробуйте запись покороче.';

describe('the error text rule', () => {
  it.each<[string, unknown, string, boolean]>([
    ['a 413 status whatever the text', new ApiError('http_413', 'Ошибка сети (413)', 413), TOO_LARGE, false],
    [
      'a 413 status with a text that does not say so',
      new ApiError('big', 'Слишком много', 413),
      TOO_LARGE,
      false,
    ],
    ['"Too Large" in any case', 'Чанк 1/2: HTTP 400 Entity Too Large', TOO_LARGE, false],
    ['"payload"', 'PAYLOAD rejected', TOO_LARGE, false],
    ['"413" in the text', 'Чанк 3/9: HTTP 413 ', TOO_LARGE, false],
    [
      'no audio captured',
      'no_audio_captured',
      'Микрофон не дал звука. Проверьте: Параметры Windows → Конфиденциальность → Микрофон → доступ для классических приложений.',
      false,
    ],
    ['no input device', 'no_input_device', 'Микрофон не найден', true],
    [
      'an expired upload session',
      'upload_expired',
      'Сессия загрузки истекла (запись была длиннее лимита). Нажмите «Повторить».',
      true,
    ],
    ['a refused token', 'unauthorized', 'Сессия истекла — войдите заново', true],
    ['a stop with nothing recording', 'not_recording', 'Запись уже остановлена', true],
    ['nothing to upload', 'no_recording', 'Нет записанного аудио', false],
    ['a cancelled upload', 'cancelled', 'cancelled', false],
    ['any other text, as it is', 'Чанк 2/5: HTTP 500 boom', 'Чанк 2/5: HTTP 500 boom', true],
    ['the message of an error object', new Error('socket hang up'), 'socket hang up', true],
    ['an empty text', '', 'Ошибка записи', true],
    ['something without a text', { code: 42 }, 'Ошибка записи', true],
  ])('%s', (_, error, message, retry) => {
    setTextPlatformForTest('windows');
    expect(sessionErrorMessage(error)).toBe(message);
    expect(allowsRetry(error)).toBe(retry);
  });

  it('the first matching line wins', () => {
    expect(sessionErrorMessage('upload_expired after 413')).toBe(TOO_LARGE);
    expect(sessionErrorMessage('unauthorized: no_input_device')).toBe('Микрофон не найден');
  });

  it('names the Linux sound settings on Linux', () => {
    setTextPlatformForTest('linux');
    expect(sessionErrorMessage('no_audio_captured')).toMatch(
      /^Микрофон не дал звука\. Проверьте: настройки звука/,
    );
  });
});
