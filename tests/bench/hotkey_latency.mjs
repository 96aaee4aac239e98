// Delay from a key release sent through XTest to "dictation:stop" reaching the main page: the path a
// user feels at the end of every dictation (X server, hook thread, event thread, UI thread, page).
import {
  buildDir,
  invoke,
  isolatedHome,
  launchApp,
  readLog,
  sleep,
  startDesktop,
  tool,
  waitFor,
} from '../e2e/harness.mjs';

const presses = Number(process.argv[2] ?? 15);
const desktop = await startDesktop();
const delays = [];
try {
  const app = await launchApp(desktop, isolatedHome(desktop.scratch, 'latency'));
  try {
    const main = await app.page('main');
    await main.evaluate(() => {
      window.__stops = [];
      window.__vocadra__.listen('dictation:stop', () =>
        window.__stops.push(performance.timeOrigin + performance.now()),
      );
    });
    await invoke(main, 'start_hotkey', { binding: { kind: 'modifier', key: 'ralt' }, mode: 'push' });
    await waitFor('hook installed', () => readLog(app.home).includes('keyboard hook installed'));
    for (let i = 0; i < presses; i++) {
      const out = await tool(desktop, 'xkey', ['+Alt_R', 'sleep:300', '-Alt_R']);
      const releasedAt = Number(/^-Alt_R ([\d.]+)$/m.exec(out)[1]);
      const stopAt = await waitFor('stop event', () => main.evaluate((n) => window.__stops[n], i));
      delays.push(stopAt - releasedAt);
      await sleep(400);
    }
  } finally {
    await app.stop();
  }
} finally {
  await desktop.stop();
}
delays.sort((a, b) => a - b);
const median = delays[Math.floor(delays.length / 2)];
console.log(
  `key release to dictation:stop in the page: median ${median.toFixed(2)} ms, ` +
    `min ${delays[0].toFixed(2)} ms, max ${delays.at(-1).toFixed(2)} ms over ${delays.length} presses (${buildDir})`,
);
