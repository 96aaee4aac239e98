// The figures of this run of the benchmarks against the goals they serve: read from the result files the
// benchmarks leave in the build folder, one line each. A figure that was not measured says so, as does
// one left by an earlier run (a file older than VOCADRA_BENCH_SINCE, milliseconds since the epoch).
// Usage: node tests/bench/goals.mjs   (./dev bench runs it last)
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir } from '../e2e/harness.mjs';

const since = Number(process.env.VOCADRA_BENCH_SINCE ?? 0);
const read = (name) => {
  const file = join(buildDir, name);
  if (!existsSync(file) || statSync(file).mtimeMs < since) return {};
  return JSON.parse(readFileSync(file, 'utf8'));
};
const startup = read('bench-startup.json');
const dictation = read('bench-dictation.json');
const cpu = read('bench-cpu.json');
const stop = read('bench-meeting-stop.json');

const ms = (v) => `${v.toFixed(0)} ms`;
const percent = (digits) => (v) => `${v.toFixed(digits)} %`;
// [figure, value, shown as, goal, at most]
const rows = [
  ['a recording call with its panel, CPU of one core', cpu.callPercent, percent(1), '≤ 5 %', 5],
  ['the signed-in app idle, CPU of one core', cpu.idlePercent, percent(2), '≤ 0.1 % (keep)', 0.1],
  ['first dictation after start: press → first buffer', dictation.firstAfterStartMs, ms, '≤ 50 ms', 50],
  ['dictations after it: press → first buffer (median)', dictation.pressToFirstBufferMs, ms, '≤ 50 ms', 50],
  ['after a long idle: press → first buffer', dictation.firstAfterIdleMs, ms, '≤ 50 ms', 50],
  ['key release → text in the window (median)', dictation.releaseToTextMs, ms, 'keep', null],
  ['start → first paint (median)', startup.firstPaintMs, ms, '≤ 800 ms', 800],
  ['memory 1 s after start, proportional', startup.memoryMiB, (v) => `${v.toFixed(0)} MiB`, '≤ 200 MiB', 200],
  [`meeting_stop of a ${stop.minutes ?? 60}-minute call`, stop.stopMs, ms, '≤ 500 ms', 500],
];

console.log(`${'figure'.padEnd(52)} ${'measured'.padStart(10)}  ${'goal'.padEnd(15)} verdict`);
for (const [figure, value, show, goal, limit] of rows) {
  const measured = typeof value === 'number' && Number.isFinite(value);
  const verdict = !measured ? 'not measured' : limit === null ? '' : value <= limit ? 'met' : 'NOT MET';
  console.log(
    `${figure.padEnd(52)} ${(measured ? show(value) : '–').padStart(10)}  ${goal.padEnd(15)} ${verdict}`,
  );
}
console.log(`(results in ${buildDir}; figures of this machine, measured as ./dev bench ran)`);
