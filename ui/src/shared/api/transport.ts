// The one way a request to the service leaves the page. Inside the shell it goes through the shell's
// HTTP facility, so the service needs to grant the page no cross-origin access; in a browser during
// UI work plain fetch has to do.
import { isShell } from '../bridge';
import { shellFetch } from '../http';

export interface TransportInit {
  method: string;
  headers: Headers;
  body?: string;
  signal?: AbortSignal;
}

export type Transport = (url: string, init: TransportInit) => Promise<Response>;

const platformTransport: Transport = (url, init) => {
  if (isShell()) return shellFetch(url, init);
  return fetch(url, init);
};

let current: Transport = platformTransport;

export function send(url: string, init: TransportInit): Promise<Response> {
  return current(url, init);
}

/** Swaps the transport (tests answer requests without a network); null restores the platform one. */
export function setTransport(transport: Transport | null): void {
  current = transport ?? platformTransport;
}
