// What the app costs the machine: CPU time of the whole app (the shell and all its web engine processes)
// signed in and idle, then while a call records with the recording panel shown, as a share of one core.
// Usage: node tests/bench/meeting_cpu.mjs [call seconds] [idle seconds]   (default 60 and 60).
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  buildDir,
  isolatedHome,
  launchApp,
  play,
  signInApp,
  sleep,
  startDesktop,
  startService,
  toneWav,
  waitFor,
} from '../e2e/harness.mjs';

const seconds = Number(process.argv[2] ?? 60);
const idleSeconds = Number(process.argv[3] ?? 60);
const TICKS = 100; // clock ticks per second on Linux

// User + system CPU ticks of a process and each of its descendants, by what they are: the shell, or
// a web engine process by its --type (renderer, gpu-process, utility, …).
function treeTicks(rootPid) {
  const procs = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      // The command name may hold spaces and parentheses; the fields after its closing one are fixed.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      const kind = /--type=([\w-]+)/.exec(cmdline)?.[1] ?? 'shell';
      procs.set(Number(entry), {
        parent: Number(fields[1]),
        ticks: Number(fields[11]) + Number(fields[12]),
        kind,
      });
    } catch {
      // the process ended while we looked
    }
  }
  const byKind = new Map();
  const stack = [rootPid];
  while (stack.length) {
    const pid = stack.pop();
    const p = procs.get(pid);
    if (p) byKind.set(`${p.kind} ${pid}`, p.ticks);
    for (const [child, q] of procs) if (q.parent === pid) stack.push(child);
  }
  return byKind;
}

// The app's CPU over the next `seconds`: its share of one core, and each process's.
async function cpuOver(rootPid, seconds) {
  const before = treeTicks(rootPid);
  const startedAt = performance.now();
  await sleep(seconds * 1000);
  const after = treeTicks(rootPid);
  const wall = (performance.now() - startedAt) / 1000;
  const share = (ticks) => (ticks / TICKS / wall) * 100;
  const spent = [...after].map(([name, ticks]) => [name.split(' ')[0], ticks - (before.get(name) ?? 0)]);
  const used = spent.reduce((sum, [, ticks]) => sum + ticks, 0);
  const lines = spent
    .filter(([, t]) => t > 0)
    .sort((a, b) => b[1] - a[1])
    .map(([name, ticks]) => `  ${name.padEnd(16)} ${share(ticks).toFixed(1).padStart(5)} %`);
  return { percent: share(used), wall, lines };
}

const desktop = await startDesktop();
const service = await startService(desktop.scratch, 'service');
// Something to hear on both sides for the whole measurement, as in a real call.
const wav = toneWav(join(desktop.scratch, 'tone.wav'), 440, 5);
let playing = true;
const keepPlaying = async (device) => {
  while (playing) await play(desktop, wav, device).catch(() => sleep(500));
};
const players = [keepPlaying('mic_feed'), keepPlaying('speakers')];
try {
  const app = await launchApp(desktop, isolatedHome(desktop.scratch, 'bench'), {
    extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
  });
  try {
    const main = await signInApp(app, service, 'cpu@example.com', {
      hasOnboarded: true,
      meetingConsentGiven: true,
    });
    // Idle as a signed-in app waits for the hotkey: nothing on screen but the main window, and past the
    // pages' own settling after a load (the script engine's heap shrinking collections run for the first
    // half minute: measured from 5 s on, 30 s came to 0.37 %, 90 s to 0.14 %).
    await sleep(30000);
    const idle = await cpuOver(app.proc.pid, idleSeconds);
    console.log(
      `the signed-in app idle: ${idle.percent.toFixed(2)} % of one core over ${idle.wall.toFixed(1)} s ` +
        `(keep ≤ 0.1 %)`,
    );
    for (const line of idle.lines) console.log(line);

    const click = (label) => main.locator(`button::-p-text(${label})`).click();
    await click('Созвоны');
    await click('Записать');
    const rec = await app.page('rec');
    await waitFor('the panel recording', () =>
      rec.evaluate(() => document.body.innerText.includes('Созвон')),
    );
    await sleep(3000); // past the start's own work
    const call = await cpuOver(app.proc.pid, seconds);
    const panel = await rec.evaluate(() => document.body.innerText.replace(/\s+/g, ' '));
    console.log(
      `a recording call with its panel: ${call.percent.toFixed(1)} % of one core over ${call.wall.toFixed(1)} s ` +
        `(goal ≤ 5 %; panel "${panel}")`,
    );
    for (const line of call.lines) console.log(line);
    writeFileSync(
      join(buildDir, 'bench-cpu.json'),
      JSON.stringify(
        { callPercent: call.percent, idlePercent: idle.percent, at: new Date().toISOString() },
        null,
        2,
      ),
    );
  } finally {
    await app.stop();
  }
} finally {
  playing = false;
  await Promise.all(players);
  await service.stop();
  await desktop.stop();
}
