// The light markup the service writes a note's clean text in: headings, quotations, bulleted lists
// and bold or italic words, read line by line. Anything it does not recognise is a plain paragraph,
// so a text without markup reads exactly as written.

export type Inline = { kind: 'text' | 'bold' | 'italic'; text: string };

export type MarkupBlock =
  | { kind: 'list'; items: Inline[][] }
  | { kind: 'heading'; level: 1 | 2 | 3; content: Inline[] }
  | { kind: 'quote'; content: Inline[] }
  | { kind: 'paragraph'; content: Inline[] };

// Double asterisks first, so "**a**" is bold rather than an empty italic; marked text holds no
// asterisk, which also rules out nesting.
const EMPHASIS = /\*\*([^*]+)\*\*|\*([^*]+)\*/g;

/** A line's words with their bold and italic runs; an unmatched asterisk stays as written. */
export function parseInline(line: string): Inline[] {
  const parts: Inline[] = [];
  let from = 0;
  for (const match of line.matchAll(EMPHASIS)) {
    const at = match.index ?? 0;
    if (at > from) parts.push({ kind: 'text', text: line.slice(from, at) });
    parts.push(
      match[1] !== undefined ? { kind: 'bold', text: match[1] } : { kind: 'italic', text: match[2] ?? '' },
    );
    from = at + match[0].length;
  }
  if (from < line.length) parts.push({ kind: 'text', text: line.slice(from) });
  return parts;
}

const LIST_ITEM = /^ *[-*] (.*)$/;
const HEADINGS: readonly [string, 1 | 2 | 3][] = [
  ['### ', 3],
  ['## ', 2],
  ['# ', 1],
];

export function parseMarkup(text: string): MarkupBlock[] {
  const blocks: MarkupBlock[] = [];
  let list: Inline[][] | null = null;

  for (const raw of text.replace(/\r\n/g, '\n').split('\n')) {
    const line = raw.replace(/[ \t]+$/, '');
    const item = LIST_ITEM.exec(line);
    if (item) {
      if (!list) blocks.push({ kind: 'list', items: (list = []) });
      list.push(parseInline(item[1] ?? ''));
      continue;
    }
    // Any other line, an empty one included, ends a running list: items are one list only while
    // they follow each other directly.
    list = null;
    if (line.trim() === '') continue;
    const heading = HEADINGS.find(([mark]) => line.startsWith(mark));
    if (heading) {
      blocks.push({
        kind: 'heading',
        level: heading[1],
        content: parseInline(line.slice(heading[0].length)),
      });
    } else if (line.startsWith('> ')) {
      blocks.push({ kind: 'quote', content: parseInline(line.slice(2)) });
    } else {
      blocks.push({ kind: 'paragraph', content: parseInline(line) });
    }
  }
  return blocks;
}
