import type { ReactNode } from 'react';
import type { Section } from './navigation';
import { HotkeyHint } from '../settings';
import { CallIcon, MicIcon, NoteIcon, PeopleIcon } from '../../shared/ui/icons';

function monthTitle(now: Date): string {
  const text = new Intl.DateTimeFormat('ru-RU', { month: 'long', year: 'numeric' }).format(now);
  return text.charAt(0).toUpperCase() + text.slice(1);
}

interface SectionLook {
  caption: string;
  title: () => string;
  mark: ReactNode;
  empty: string;
  hint: ReactNode;
}

// Headings and empty states as each section will show them with nothing loaded, so the frame
// reads as finished while the sections' own lists are still being built.
const LOOKS: Record<Section, SectionLook> = {
  history: {
    caption: 'История',
    title: () => 'Транскрипции',
    mark: <MicIcon size={26} />,
    empty: 'Пока ничего не записано',
    hint: <HotkeyHint />,
  },
  meetings: {
    caption: 'Созвоны',
    title: () => 'Записи созвонов',
    mark: <CallIcon size={26} />,
    empty: 'Здесь появятся ваши созвоны',
    hint: <p className="empty__hint">Запись онлайн-встреч с расшифровкой, конспектом и задачами</p>,
  },
  inperson: {
    caption: 'Встречи',
    title: () => 'Очные встречи',
    mark: <PeopleIcon size={26} />,
    empty: 'Здесь появятся ваши встречи',
    hint: <p className="empty__hint">Запись очной встречи с разделением по голосам, конспектом и задачами</p>,
  },
  notes: {
    caption: 'Заметки',
    title: () => monthTitle(new Date()),
    mark: <NoteIcon size={26} />,
    empty: 'На этот день заметок нет',
    hint: null,
  },
};

export function SectionPlaceholder({ section }: { section: Section }) {
  const look = LOOKS[section];
  return (
    <section className="section" aria-labelledby={`section-title-${section}`}>
      <header className="section__header">
        <div className="section__caption">{look.caption}</div>
        <h1 className="section__title" id={`section-title-${section}`}>
          {look.title()}
        </h1>
      </header>
      <div className="empty">
        <div className="empty__mark" aria-hidden="true">
          {look.mark}
        </div>
        <p className="empty__title">{look.empty}</p>
        {look.hint}
      </div>
    </section>
  );
}
