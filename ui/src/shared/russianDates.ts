// Russian month names in the genitive, as a date is written ("5 марта").
export const MONTHS_GENITIVE = [
  'января',
  'февраля',
  'марта',
  'апреля',
  'мая',
  'июня',
  'июля',
  'августа',
  'сентября',
  'октября',
  'ноября',
  'декабря',
] as const;

const two = (n: number) => String(n).padStart(2, '0');

/**
 * "14:03": the local hour and minute a moment falls in; '' for a moment that is not one. Every clock
 * the pages show is written here, so one moment reads the same wherever it appears: the seconds are
 * dropped, never rounded up (14:17:59 is still 14:17).
 */
export function clockTime(moment: Date | number): string {
  const date = moment instanceof Date ? moment : new Date(moment);
  if (Number.isNaN(date.getTime())) return '';
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}
