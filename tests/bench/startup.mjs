// Start-up benchmark: time from process start to the main page's first contentful paint, and the resident
// memory of the whole app (the shell and all its web engine processes) one second after start.
// Usage: ./dev bench [runs]   (default 5). Compares with the previous run kept in the build folder.
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, isolatedHome, launchApp, sleep, startDesktop, waitFor } from '../e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const resultsFile = join(buildDir, 'bench-startup.json');

// Memory of a process and all its descendants, in KiB: the plain sum of resident sets (counts the
// libraries shared between the web engine processes once per process) and the proportional set size
// (shares them out, so it adds up to what the app really costs).
function treeMemoryKiB(rootPid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = readFileSync(`/proc/${entry}/status`, 'utf8');
      parents.set(Number(entry), Number(/^PPid:\s+(\d+)/m.exec(status)[1]));
    } catch {
      // the process ended while we looked
    }
  }
  const total = { rss: 0, pss: 0 };
  const stack = [rootPid];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total.rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)[1]);
      total.pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
    } catch {
      // ended meanwhile
    }
    for (const [child, parent] of parents) if (parent === pid) stack.push(child);
  }
  return total;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const desktop = await startDesktop();
const paints = [];
const memories = [];
const rssSums = [];
try {
  for (let i = 0; i < runs; i++) {
    const home = isolatedHome(desktop.scratch, `bench-${i}`);
    let memory;
    const app = await launchApp(desktop, home, {
      onSpawn: (proc) => setTimeout(() => (memory = treeMemoryKiB(proc.pid)), 1000),
    });
    try {
      const main = await app.page('main');
      const paintAt = await waitFor('first contentful paint', () =>
        main.evaluate(() => {
          const fcp = performance.getEntriesByName('first-contentful-paint')[0];
          return fcp ? performance.timeOrigin + fcp.startTime : null;
        }),
      );
      await waitFor('memory sample', () => memory !== undefined);
      paints.push(paintAt - app.startedAt);
      memories.push(memory.pss / 1024);
      rssSums.push(memory.rss / 1024);
      console.log(
        `run ${i + 1}: first paint ${(paintAt - app.startedAt).toFixed(0)} ms, ` +
          `memory ${(memory.pss / 1024).toFixed(1)} MiB proportional (${(memory.rss / 1024).toFixed(1)} MiB resident sum)`,
      );
    } finally {
      await app.stop();
    }
    await sleep(300);
  }
} finally {
  await desktop.stop();
}

const result = {
  firstPaintMs: median(paints),
  memoryMiB: median(memories),
  residentSumMiB: median(rssSums),
  runs,
  at: new Date().toISOString(),
};
console.log(
  `\nmedian of ${runs}: start to first paint ${result.firstPaintMs.toFixed(0)} ms; ` +
    `memory at 1 s ${result.memoryMiB.toFixed(1)} MiB proportional, ${result.residentSumMiB.toFixed(1)} MiB resident sum (all processes)`,
);
if (existsSync(resultsFile)) {
  const before = JSON.parse(readFileSync(resultsFile, 'utf8'));
  console.log(
    `against the previous run (${before.at}): first paint x${(result.firstPaintMs / before.firstPaintMs).toFixed(2)}, ` +
      `memory x${(result.memoryMiB / before.memoryMiB).toFixed(2)}`,
  );
}
writeFileSync(resultsFile, JSON.stringify(result, null, 2));
