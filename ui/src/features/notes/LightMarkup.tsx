// A note's clean text drawn from its light markup.
import { useMemo } from 'react';
import { parseMarkup, type Inline } from './markup';

function Line({ content }: { content: Inline[] }) {
  return (
    <>
      {content.map((part, index) =>
        part.kind === 'bold' ? (
          <strong key={index}>{part.text}</strong>
        ) : part.kind === 'italic' ? (
          <em key={index}>{part.text}</em>
        ) : (
          <span key={index}>{part.text}</span>
        ),
      )}
    </>
  );
}

// The note's title is an h2 and its blocks' captions h3; the text's own headings sit below them.
const HEADING_TAGS = { 1: 'h4', 2: 'h5', 3: 'h6' } as const;

export function LightMarkup({ text }: { text: string }) {
  const blocks = useMemo(() => parseMarkup(text), [text]);
  return (
    <div className="note-markup">
      {blocks.map((block, index) => {
        switch (block.kind) {
          case 'list':
            return (
              <ul key={index} className="note-markup__list">
                {block.items.map((item, at) => (
                  <li key={at}>
                    <Line content={item} />
                  </li>
                ))}
              </ul>
            );
          case 'heading': {
            const Tag = HEADING_TAGS[block.level];
            return (
              <Tag key={index} className={`note-markup__heading note-markup__heading--${block.level}`}>
                <Line content={block.content} />
              </Tag>
            );
          }
          case 'quote':
            return (
              <blockquote key={index} className="note-markup__quote">
                <Line content={block.content} />
              </blockquote>
            );
          default:
            return (
              <p key={index} className="note-markup__paragraph">
                <Line content={block.content} />
              </p>
            );
        }
      })}
    </div>
  );
}
