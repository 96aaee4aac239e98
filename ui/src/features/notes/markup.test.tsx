// The light markup of a note's clean text: how lines become blocks and words become emphasis.
import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { LightMarkup } from './LightMarkup';
import { parseInline, parseMarkup, type Inline, type MarkupBlock } from './markup';

afterEach(cleanup);

const t = (text: string) => ({ kind: 'text' as const, text });
const p = (text: string): MarkupBlock => ({ kind: 'paragraph', content: [t(text)] });

describe('blocks', () => {
  it.each<[string, string, MarkupBlock[]]>([
    ['plain lines are paragraphs, CR LF read as LF', 'Раз\r\nДва', [p('Раз'), p('Два')]],
    ['empty and blank lines are skipped', 'Раз\n\n   \nДва', [p('Раз'), p('Два')]],
    ['trailing spaces are removed', 'Раз   ', [p('Раз')]],
    [
      'consecutive items form one list, indented or not, with either mark',
      '- один\n  * два\n- три',
      [{ kind: 'list', items: [[t('один')], [t('два')], [t('три')]] }],
    ],
    [
      'any other line ends the list, an empty one too',
      '- один\nтекст\n- два\n\n- три',
      [
        { kind: 'list', items: [[t('один')]] },
        p('текст'),
        { kind: 'list', items: [[t('два')]] },
        { kind: 'list', items: [[t('три')]] },
      ],
    ],
    [
      'a mark without a space is no item',
      '-1 градус\n*нет*',
      [p('-1 градус'), { kind: 'paragraph', content: [{ kind: 'italic', text: 'нет' }] }],
    ],
    [
      'headings by the number of hashes',
      '# Большой\n## Средний\n### Малый\n#### Нет',
      [
        { kind: 'heading', level: 1, content: [t('Большой')] },
        { kind: 'heading', level: 2, content: [t('Средний')] },
        { kind: 'heading', level: 3, content: [t('Малый')] },
        p('#### Нет'),
      ],
    ],
    ['a heading mark needs its space and the line start', '#тег\n # отступ', [p('#тег'), p(' # отступ')]],
    ['a quotation', '> цитата\n>нет', [{ kind: 'quote', content: [t('цитата')] }, p('>нет')]],
  ])('%s', (_name, text, blocks) => {
    expect(parseMarkup(text)).toStrictEqual(blocks);
  });
});

describe('emphasis', () => {
  it.each<[string, string, Inline[]]>([
    [
      'bold and italic',
      'a **b** c *d* e',
      [t('a '), { kind: 'bold', text: 'b' }, t(' c '), { kind: 'italic', text: 'd' }, t(' e')],
    ],
    ['a lone asterisk stays', '2 * 3 = 6', [t('2 * 3 = 6')]],
    ['nothing to mark between empty pairs', '****', [t('****')]],
    ['marked text holds no asterisk', '*a*b*', [{ kind: 'italic', text: 'a' }, t('b*')]],
  ])('%s', (_name, line, parts) => {
    expect(parseInline(line)).toStrictEqual(parts);
  });

  it('draws the blocks with their emphasis', () => {
    const { container } = render(<LightMarkup text={'## Итог\n- **важно** и *срочно*\n> сказал'} />);
    expect(container.querySelector('h5')?.textContent).toBe('Итог');
    expect(container.querySelector('li strong')?.textContent).toBe('важно');
    expect(container.querySelector('li em')?.textContent).toBe('срочно');
    expect(container.querySelector('blockquote')?.textContent).toBe('сказал');
  });
});
