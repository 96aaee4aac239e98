import { expect, it } from 'vitest';
import backendEvents from './backendEvents.json';
import { BackendEvent, PageEvent } from './events';

// `./dev lint` holds backendEvents.json against the names the C++ sends; the pages name events from
// events.ts, so the two must say the same, and no page event may pass for one of the backend's.
it("names exactly the backend's events, and page events apart from them", () => {
  expect(Object.values(BackendEvent).sort()).toStrictEqual([...backendEvents].sort());
  expect(Object.values(PageEvent).filter((name) => backendEvents.includes(name))).toStrictEqual([]);
});
