// The recording timer of the HUD. Hours appear only once a dictation runs that long, so the usual
// short dictation reads as "0:07" rather than "00:00:07".

function twoDigits(value: number): string {
  return String(value).padStart(2, '0');
}

/** "m:ss" below an hour, "h:mm:ss" from then on; only whole seconds count. */
export function formatElapsed(elapsedMs: number): string {
  const seconds = Math.max(0, Math.floor(elapsedMs / 1000));
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const rest = seconds % 60;
  return hours > 0 ? `${hours}:${twoDigits(minutes)}:${twoDigits(rest)}` : `${minutes}:${twoDigits(rest)}`;
}
