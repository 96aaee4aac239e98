// Reads a text/event-stream body into events. Pieces may split anywhere (inside a line, inside a CR
// LF pair, inside a multi-byte character), so nothing is interpreted until a whole block is buffered.

export interface StreamEvent {
  /** The block's `event:` name, "message" when it names none. */
  event: string;
  /** The joined data lines parsed as JSON; absent when they do not parse. */
  data?: unknown;
}

export class EventStreamParser {
  private buffer = '';

  /** Takes the next piece of text and returns the events it completed, in order. */
  push(piece: string): StreamEvent[] {
    // Replaced over the whole buffer, not the piece, so a CR ending one piece still pairs with
    // the LF that starts the next.
    this.buffer = (this.buffer + piece).replace(/\r\n/g, '\n');
    const events: StreamEvent[] = [];
    for (let end = this.buffer.indexOf('\n\n'); end >= 0; end = this.buffer.indexOf('\n\n')) {
      const block = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 2);
      const event = parseBlock(block);
      if (event) events.push(event);
    }
    return events;
  }
}

function parseBlock(block: string): StreamEvent | null {
  let name = 'message';
  const data: string[] = [];
  for (const line of block.split('\n')) {
    if (line === '' || line.startsWith(':')) continue;
    if (line.startsWith('event:')) name = line.slice('event:'.length).trim();
    else if (line.startsWith('data:')) data.push(line.slice('data:'.length).trim());
  }
  if (data.length === 0) return null;
  try {
    return { event: name, data: JSON.parse(data.join('\n')) };
  } catch {
    return { event: name };
  }
}

/**
 * Yields the events of a streamed body as they complete. A block the stream ends in the middle of
 * is dropped. Leaving the loop early cancels the body, which releases the request.
 */
export async function* readEventStream(body: ReadableStream<Uint8Array>): AsyncGenerator<StreamEvent> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const parser = new EventStreamParser();
  let finished = false;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        finished = true;
        yield* parser.push(decoder.decode());
        return;
      }
      yield* parser.push(decoder.decode(value, { stream: true }));
    }
  } finally {
    if (!finished) await reader.cancel().catch(() => undefined);
    reader.releaseLock();
  }
}
