// Program updates. The shell checks, downloads and verifies; the page only asks and shows progress,
// which the shell broadcasts while a download runs.
import { invoke, listen } from './bridge';
import { BackendEvent } from './events';

export type DownloadEvent =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

export interface UpdateMetadata {
  version: string;
  currentVersion: string;
  notes: string;
  pubDate: string;
  url: string;
}

export class Update implements UpdateMetadata {
  readonly version: string;
  readonly currentVersion: string;
  readonly notes: string;
  readonly pubDate: string;
  readonly url: string;

  constructor(meta: UpdateMetadata) {
    this.version = meta.version;
    this.currentVersion = meta.currentVersion;
    this.notes = meta.notes;
    this.pubDate = meta.pubDate;
    this.url = meta.url;
  }

  download(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    return withProgress('shell:updater.download', onEvent);
  }

  /** Installs what download() fetched; the program is usually restarted afterwards. */
  install(): Promise<void> {
    return invoke<void>('shell:updater.install', {});
  }

  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    return withProgress('shell:updater.download_and_install', onEvent);
  }
}

/** null when the running version is the newest. */
export async function check(): Promise<Update | null> {
  const meta = await invoke<UpdateMetadata | null>('shell:updater.check', {});
  return meta ? new Update(meta) : null;
}

// Subscribed before the command is sent so 'Started' cannot be missed, and only for as long as the
// command runs, so a finished download leaves no listener behind even when it failed.
async function withProgress(cmd: string, onEvent?: (event: DownloadEvent) => void): Promise<void> {
  const off = onEvent
    ? listen<DownloadEvent>(BackendEvent.updaterProgress, (payload) => onEvent(payload))
    : undefined;
  try {
    await invoke<void>(cmd, {});
  } finally {
    off?.();
  }
}
