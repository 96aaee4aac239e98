// What the HUD says when sending a dictation fails: one short Russian sentence that fits the pill. The
// service's and the network's own words (often English, often long) go to the log instead.
const BY_CODE: Record<string, string> = {
  network: 'Нет связи с сервисом',
  stream: 'Связь с сервисом прервалась',
  http_error: 'Сервис не ответил',
  unavailable: 'Сервис временно недоступен',
  unauthorized: 'Сессия истекла',
  quota_exceeded: 'Лимит распознавания исчерпан',
  language_unsupported: 'Сервис не знает этого языка',
  engine_failed: 'Сервис не смог распознать речь',
  engine_unavailable: 'Распознавание на сервисе недоступно',
  cancelled: 'Отправка отменена',
};

// Longer texts are cut at the pill's edges.
const FITS_THE_PILL = 44;

export function dictateErrorMessage(code: string | undefined, message: string | undefined): string {
  const known = code === undefined ? undefined : BY_CODE[code];
  if (known) return known;
  if (!message) return 'Ошибка';
  const russian = /[А-Яа-яЁё]/.test(message) && !/[A-Za-z]{3,}/.test(message);
  return russian && message.length <= FITS_THE_PILL ? message : 'Не удалось отправить запись';
}
