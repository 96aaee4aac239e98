import { describe, expect, it } from 'vitest';
import { ApiError, messageOf } from './apiError';

describe('ApiError.fromBody', () => {
  it.each<[string, number, string, { code: string; message: string; details?: unknown }]>([
    ['an HTML body', 502, '<html>Bad Gateway</html>', { code: 'http_502', message: 'Ошибка сети (502)' }],
    ['an empty body', 503, '', { code: 'http_503', message: 'Ошибка сети (503)' }],
    ['a JSON null', 500, 'null', { code: 'http_500', message: 'Ошибка сети (500)' }],
    ['a JSON array', 400, '[{"code":"x"}]', { code: 'http_400', message: 'Ошибка сети (400)' }],
    [
      'only message',
      404,
      '{"message":"Нет такой заметки"}',
      { code: 'http_404', message: 'Нет такой заметки' },
    ],
    [
      'a body with only a code',
      403,
      '{"code":"user_blocked"}',
      { code: 'user_blocked', message: 'Ошибка сети (403)' },
    ],
    [
      'members of the wrong type',
      400,
      '{"code":7,"message":false}',
      { code: 'http_400', message: 'Ошибка сети (400)' },
    ],
    [
      'a body with all members',
      409,
      '{"code":"email_taken","message":"Taken","details":{"hint":[1,2]}}',
      { code: 'email_taken', message: 'Taken', details: { hint: [1, 2] } },
    ],
    [
      'details set to null',
      400,
      '{"details":null}',
      { code: 'http_400', message: 'Ошибка сети (400)', details: null },
    ],
  ])('reads %s', (_name, status, body, expected) => {
    const error = ApiError.fromBody(status, body);
    expect(error).toBeInstanceOf(Error);
    expect({ code: error.code, message: error.message, statusCode: error.statusCode }).toStrictEqual({
      code: expected.code,
      message: expected.message,
      statusCode: status,
    });
    expect(error.details).toStrictEqual(expected.details);
  });
});

describe('messageOf', () => {
  it.each<[string, unknown, string]>([
    ['an ApiError', new ApiError('c', 'Сервис недоступен', 503), 'Сервис недоступен'],
    ['an Error', new Error('boom'), 'boom'],
    ['an Error with an empty message', new Error(''), 'запасной'],
    ['a bare shell string', 'Connection refused', 'запасной'],
    ['nothing', undefined, 'запасной'],
  ])('for %s', (_name, error, expected) => {
    expect(messageOf(error, 'запасной')).toBe(expected);
  });
});
