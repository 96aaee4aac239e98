import { describe, expect, it } from 'vitest';
import { dictateErrorMessage } from './dictateMessages';

describe('the HUD text of a failed dictation', () => {
  it.each([
    [
      'network',
      'Failed to connect to 127.0.0.1 port 8787 after 0 ms: Couldn\u2019t connect to server',
      'Нет связи с сервисом',
    ],
    ['stream', 'Recv failure: Connection reset by peer', 'Связь с сервисом прервалась'],
    ['http_error', 'HTTP 503', 'Сервис не ответил'],
    ['unavailable', 'Dictation refused by fault injection (503)', 'Сервис временно недоступен'],
    ['language_unsupported', 'pocketsphinx has only an English model here', 'Сервис не знает этого языка'],
    ['quota_exceeded', 'x', 'Лимит распознавания исчерпан'],
    ['server', 'Сервис недоступен', 'Сервис недоступен'],
    [
      'server',
      'Сервис ответил что-то очень длинное, что в пилюлю никак не поместится',
      'Не удалось отправить запись',
    ],
    ['server', 'Internal error в сервисе', 'Не удалось отправить запись'],
    ['server', undefined, 'Ошибка'],
    [undefined, 'no_recording', 'Не удалось отправить запись'],
  ])('%s "%s" → "%s"', (code, message, shown) => {
    expect(dictateErrorMessage(code, message)).toBe(shown);
    expect(shown.length).toBeLessThanOrEqual(44);
  });
});
