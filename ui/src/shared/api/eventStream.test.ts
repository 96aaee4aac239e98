import { describe, expect, it } from 'vitest';
import { EventStreamParser, readEventStream, type StreamEvent } from './eventStream';

// Every rule in one stream: CR LF line ends, a comment, a named event, multi-line data, padding around
// values, a block without data, bad JSON, and text whose characters take several bytes.
const STREAM =
  ': keep-alive\r\n\r\n' +
  'event: status\r\ndata: {"stage":"thinking"}\r\n\r\n' +
  'data: {"delta":"При"}\n\n' +
  'event:chunk\ndata:{"delta":\ndata: "вет ✓"}\n\n' +
  'event: ping\n\n' +
  'event: chunk\n: a comment inside\ndata: {not json\n\n' +
  'event: done\r\ndata: {"text":"Привет ✓"}\r\n\r\n';

const EXPECTED: StreamEvent[] = [
  { event: 'status', data: { stage: 'thinking' } },
  { event: 'message', data: { delta: 'При' } },
  { event: 'chunk', data: { delta: 'вет ✓' } },
  { event: 'chunk' },
  { event: 'done', data: { text: 'Привет ✓' } },
];

const BYTES = Uint8Array.from(new TextEncoder().encode(STREAM));

function streamOf(pieces: Uint8Array[]): ReadableStream<Uint8Array> {
  let i = 0;
  return new ReadableStream({
    pull(controller) {
      if (i < pieces.length) controller.enqueue(pieces[i++]!);
      else controller.close();
    },
  });
}

async function collect(pieces: Uint8Array[]): Promise<StreamEvent[]> {
  const events: StreamEvent[] = [];
  for await (const event of readEventStream(streamOf(pieces))) events.push(event);
  return events;
}

describe('readEventStream', () => {
  it('reads the stream delivered in one piece', async () => {
    expect(await collect([BYTES])).toStrictEqual(EXPECTED);
  });

  it('reads the same events when every byte is its own piece', async () => {
    const pieces = Array.from(BYTES, (b) => Uint8Array.of(b));
    expect(await collect(pieces)).toStrictEqual(EXPECTED);
  });

  const at = (needle: string, offset = 0) =>
    new TextEncoder().encode(STREAM.slice(0, STREAM.indexOf(needle))).length + offset;
  it.each<[string, number]>([
    ['between CR and LF of a blank line', at('\r\n\r\ndata: {"delta"', 3)],
    ['between the two LFs of a blank line', at('\n\nevent:chunk', 1)],
    ['inside "data:"', at('data: {"delta":"При"}', 2)],
    ['inside a two-byte letter', at('ри"}', 1)],
    ['inside a three-byte tick', at('✓"}', 1)],
    ['inside the JSON of a multi-line event', at('"вет')],
  ])('reads the same events when split %s', async (_name, split) => {
    expect(await collect([BYTES.subarray(0, split), BYTES.subarray(split)])).toStrictEqual(EXPECTED);
  });

  it('drops a block the stream ends in the middle of', async () => {
    const text = new TextEncoder().encode('data: {"a":1}\n\ndata: {"b":2}\n');
    expect(await collect([Uint8Array.from(text)])).toStrictEqual([{ event: 'message', data: { a: 1 } }]);
  });

  it('cancels the body when the reader stops early', async () => {
    let cancelled = false;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        controller.enqueue(Uint8Array.from(new TextEncoder().encode('data: 1\n\n')));
      },
      cancel() {
        cancelled = true;
      },
    });
    for await (const event of readEventStream(body)) {
      expect(event).toStrictEqual({ event: 'message', data: 1 });
      break;
    }
    expect(cancelled).toBe(true);
  });
});

describe('EventStreamParser', () => {
  it('hands out each event as soon as its blank line arrives', () => {
    const parser = new EventStreamParser();
    expect(parser.push('data: 1\n')).toStrictEqual([]);
    expect(parser.push('\r')).toStrictEqual([]);
    expect(parser.push('\ndata: 2\n\ndata: 3')).toStrictEqual([
      { event: 'message', data: 1 },
      { event: 'message', data: 2 },
    ]);
    expect(parser.push('\n\n')).toStrictEqual([{ event: 'message', data: 3 }]);
  });
});
