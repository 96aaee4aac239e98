// How the storage tab words the local audio cache: "3 записи · 12 МБ".

/** The Russian word for `count` recordings: 1 запись, 2 записи, 5 записей, 11 записей, 21 запись. */
export function recordingsWord(count: number): 'запись' | 'записи' | 'записей' {
  const lastTwo = Math.abs(Math.trunc(count)) % 100;
  const last = lastTwo % 10;
  if (last === 1 && lastTwo !== 11) return 'запись';
  if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) return 'записи';
  return 'записей';
}

const KIB = 1024;
const MIB = 1024 * KIB;
const GIB = 1024 * MIB;

/**
 * A size for people: whole kilobytes below a megabyte (never "0 КБ" for something that is there),
 * megabytes with one decimal while that decimal still matters, gigabytes with one decimal.
 */
export function formatAudioSize(bytes: number): string {
  if (!(bytes > 0)) return '0 МБ';
  if (bytes < MIB) return `${Math.max(1, Math.round(bytes / KIB))} КБ`;
  if (bytes < GIB) {
    const mib = bytes / MIB;
    return `${mib < 10 ? mib.toFixed(1) : Math.round(mib)} МБ`;
  }
  return `${(bytes / GIB).toFixed(1)} ГБ`;
}

/** "1 неотправленная диктовка", "3 неотправленные диктовки", "5 неотправленных диктовок". */
export function unsentDictationsText(count: number): string {
  const word = recordingsWord(count);
  if (word === 'запись') return `${count} неотправленная диктовка`;
  if (word === 'записи') return `${count} неотправленные диктовки`;
  return `${count} неотправленных диктовок`;
}

/** The hint of the "Локальное аудио" row. */
export function describeLocalAudio(count: number, bytes: number, unsent = 0): string {
  const recordings = `${count} ${recordingsWord(count)} · ${formatAudioSize(bytes)}`;
  return unsent > 0 ? `${recordings} · ${unsentDictationsText(unsent)}` : recordings;
}
