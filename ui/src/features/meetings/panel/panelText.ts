// The words and times the recording panel shows.
import { SOURCE_WORDS, type RecPanelState } from '../types';

const HAIR_SPACE = '\u200A';

export const ASANA_ON_TOOLTIP =
  'Авто-отправка задач в Asana включена — задачи уйдут после обработки. Нажмите, чтобы выключить.';
export const ASANA_OFF_TOOLTIP =
  'Авто-отправка задач в Asana выключена. Нажмите, чтобы включать автоматически.';

function twoDigits(value: number): string {
  return String(value).padStart(2, '0');
}

/** "m:ss", or "h:mm:ss" from an hour on; only whole seconds count. */
export function clock(totalSeconds: number): string {
  const seconds = Math.max(0, Math.floor(totalSeconds));
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const rest = twoDigits(seconds % 60);
  return hours > 0 ? `${hours}:${twoDigits(minutes)}:${rest}` : `${minutes}:${rest}`;
}

function sourceWord(source: unknown): string {
  return typeof source === 'string' && Object.hasOwn(SOURCE_WORDS, source)
    ? SOURCE_WORDS[source as keyof typeof SOURCE_WORDS]
    : 'Запись';
}

/** The first row's text outside the check-in. */
export function statusText(state: RecPanelState): string {
  switch (state.kind) {
    case 'countdown':
      // The "c" is Latin on purpose, and the hair space keeps it close to the number.
      return `Отправка через ${state.secondsLeft ?? 0}${HAIR_SPACE}c…`;
    case 'uploading':
      return `Загрузка… ${Math.round(state.progress)}%`;
    case 'processing':
      return 'Обработка…';
    default: {
      const text = `${state.paused ? 'Пауза' : 'Запись'} · ${sourceWord(state.source)}`;
      return state.profileName ? `${text} · «${state.profileName}»` : text;
    }
  }
}
