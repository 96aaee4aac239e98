// The device identifier the service ties sessions to. The backend recomputes it on every call, so the
// page keeps the first answer for its whole life; a failure is not kept, so the next use asks again.
import { invoke, isShell } from '../bridge';

// What the backend itself answers when the machine has no readable identifier; the service accepts
// it, so a page running in a plain browser can still sign in.
export const NO_DEVICE_ID = 'machine_guid_unavailable';

let cached: string | null = null;

export async function deviceHash(): Promise<string> {
  if (cached !== null) return cached;
  if (!isShell()) return NO_DEVICE_ID;
  const hash = await invoke<unknown>('get_hw_hash', {});
  if (typeof hash !== 'string' || hash === '') throw new Error('get_hw_hash gave no device hash');
  cached = hash;
  return hash;
}
