// The events the backend sends to the pages, read from the C++ in src/, against the list the pages take
// their names from (ui/src/shared/backendEvents.json). Fails, naming file and line, on a name the
// backend sends that the list lacks, and on a listed name the backend never sends, which a page would
// wait for in vain.
//
// A name is what an `emit(` or `queueEvent(` call gets first, or an `emitTo(` call second. Where that
// argument is not a string literal the name comes from elsewhere in the same file (a table, a mapping
// function), so every literal shaped like an event name ("word:word") in that file counts as sent.
//
// Usage: node tests/tools/backend_events.mjs [repository root]
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';

const root = process.argv[2] ?? process.cwd();
const LIST = 'ui/src/shared/backendEvents.json';
const EVENT_SHAPED = /^[a-z][a-z0-9]*(?:-[a-z0-9]+)*:[a-z][a-z0-9]*(?:-[a-z0-9]+)*$/;
const CALL = /\b(emit|emitTo|queueEvent)\s*\(/g;
// Declarations and definitions of the sending functions themselves ("void EventBus::emit(").
const DECLARED = /\bvoid\s+(?:\w+::)*$/;

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(cpp|h)$/.test(entry.name) ? [path] : [];
  });
}

/**
 * The text with comments blanked (so offsets into it are offsets into the file) and the string
 * literals found, with their offsets.
 */
function scan(text) {
  let code = '';
  const literals = [];
  let i = 0;
  while (i < text.length) {
    const rest = text.slice(i, i + 3);
    if (rest.startsWith('//')) {
      const newline = text.indexOf('\n', i);
      const end = newline < 0 ? text.length : newline;
      code += ' '.repeat(end - i);
      i = end;
    } else if (rest.startsWith('/*')) {
      const end = text.indexOf('*/', i + 2) + 2;
      code += text.slice(i, end).replace(/[^\n]/g, ' ');
      i = end;
    } else if (rest.startsWith('R"') && !/\w/.test(text[i - 1] ?? '')) {
      const open = text.indexOf('(', i);
      const delimiter = text.slice(i + 2, open);
      const end = text.indexOf(`)${delimiter}"`, open) + delimiter.length + 2;
      code += text.slice(i, end);
      i = end;
    } else if (text[i] === '"' || (text[i] === "'" && !/\w/.test(text[i - 1] ?? ''))) {
      const quote = text[i];
      let j = i + 1;
      while (j < text.length && text[j] !== quote) j += text[j] === '\\' ? 2 : 1;
      if (quote === '"') literals.push({ at: i, end: j + 1, value: text.slice(i + 1, j) });
      code += text.slice(i, j + 1);
      i = j + 1;
    } else {
      code += text[i];
      i += 1;
    }
  }
  return { code, literals };
}

/** The arguments of the call whose "(" is at `open`, as [start, end) offsets. */
function argumentsAt(code, open) {
  const args = [];
  let depth = 0;
  let start = open + 1;
  for (let i = open; i < code.length; i += 1) {
    const c = code[i];
    if (c === '"' || (c === "'" && !/\w/.test(code[i - 1] ?? ''))) {
      for (i += 1; i < code.length && code[i] !== c; i += code[i] === '\\' ? 2 : 1);
    } else if ('([{'.includes(c)) {
      depth += 1;
    } else if (')]}'.includes(c)) {
      depth -= 1;
      if (depth === 0) {
        args.push([start, i]);
        return args;
      }
    } else if (c === ',' && depth === 1) {
      args.push([start, i]);
      start = i + 1;
    }
  }
  return args;
}

const sent = new Map(); // name → the first place that sends it
const lineOf = (text, at) => text.slice(0, at).split('\n').length;
const note = (name, file, text, at) => {
  if (!sent.has(name)) sent.set(name, `${file}:${lineOf(text, at)}`);
};

for (const path of sources(join(root, 'src'))) {
  const file = relative(root, path);
  const text = readFileSync(path, 'utf8');
  const { code, literals } = scan(text);
  let forwards = false;
  for (const match of code.matchAll(CALL)) {
    if (DECLARED.test(code.slice(Math.max(0, match.index - 80), match.index))) continue;
    const args = argumentsAt(code, match.index + match[0].length - 1);
    const [start, end] = args[match[1] === 'emitTo' ? 1 : 0] ?? [0, 0];
    const literal = literals.find((l) => l.at === start + code.slice(start, end).search(/\S/));
    if (literal && code.slice(literal.end, end).trim() === '') note(literal.value, file, text, literal.at);
    else forwards = true;
  }
  if (forwards) {
    for (const literal of literals) {
      if (EVENT_SHAPED.test(literal.value)) note(literal.value, file, text, literal.at);
    }
  }
}

const listed = JSON.parse(readFileSync(join(root, LIST), 'utf8'));
const problems = [];
for (const [name, where] of [...sent].sort()) {
  if (!listed.includes(name)) problems.push(`${where}: sends "${name}", which ${LIST} lacks`);
}
for (const name of listed) {
  if (!sent.has(name)) problems.push(`${LIST}: "${name}" is sent nowhere in src/`);
}
for (const name of new Set(listed.filter((name, i) => listed.indexOf(name) !== i))) {
  problems.push(`${LIST}: "${name}" is listed twice`);
}
for (const problem of problems) console.log(problem);
process.exit(problems.length === 0 ? 0 : 1);
