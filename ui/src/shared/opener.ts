// Handing things to the desktop: a link to the default browser, a file to the file manager. The shell
// decides which URLs it is willing to open, so a refusal comes back as the rejection text.
import { invoke } from './bridge';

export function openUrl(url: string | URL): Promise<void> {
  return invoke<void>('shell:opener.open_url', { url: typeof url === 'string' ? url : url.href });
}

/** Opens the folder holding `path` with the item selected, where the file manager supports that. */
export function revealItemInDir(path: string): Promise<void> {
  return invoke<void>('shell:opener.reveal', { path });
}
