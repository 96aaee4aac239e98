// The "Созвоны" and "Встречи" sections: the recordings of one source, the button that records a new
// one, and the session controller's progress at the bottom.
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { CallIcon, PeopleIcon } from '../../../shared/ui/icons';
import { MeetingCard } from './MeetingCard';
import { useMeetingListStore } from './listStore';
import { PhaseBars } from './PhaseBars';
import { RecordDialog } from './RecordDialog';
import { HeaderActions } from './SectionHeader';
import './records.css';

interface SectionLook {
  caption: string;
  title: string;
  mark: ReactNode;
  empty: string;
  hint: string;
}

const LOOKS: Record<'CALL' | 'IN_PERSON', SectionLook> = {
  CALL: {
    caption: 'Созвоны',
    title: 'Записи созвонов',
    mark: <CallIcon size={26} />,
    empty: 'Здесь появятся ваши созвоны',
    hint: 'Запись онлайн-встреч с расшифровкой, конспектом и задачами',
  },
  IN_PERSON: {
    caption: 'Встречи',
    title: 'Очные встречи',
    mark: <PeopleIcon size={26} />,
    empty: 'Здесь появятся ваши встречи',
    hint: 'Запись очной встречи с разделением по голосам, конспектом и задачами',
  },
};

export function MeetingSection({ source }: { source: 'CALL' | 'IN_PERSON' }) {
  const look = LOOKS[source];
  const { items, loading, cursor } = useMeetingListStore((s) => s.lists[source]);
  const error = useMeetingListStore((s) => s.error);
  const [openId, setOpenId] = useState<string | null>(null);
  const close = useCallback(() => setOpenId(null), []);
  const titleId = `section-title-${source === 'CALL' ? 'meetings' : 'inperson'}`;

  // The frame mounts a section afresh each time it is chosen, so this runs on every showing.
  useEffect(() => {
    void useMeetingListStore.getState().load(source);
  }, [source]);

  // Looked up by id, so a dialog whose record was deleted meanwhile goes away.
  const openItem = openId === null ? undefined : items.find((item) => item.id === openId);

  let list: ReactNode;
  if (items.length === 0 && loading) {
    list = (
      <div className="meetings__loading">
        <span className="spinner spinner--large" aria-label="Загрузка" />
      </div>
    );
  } else if (items.length === 0) {
    list = (
      <div className="empty">
        <div className="empty__mark" aria-hidden="true">
          {look.mark}
        </div>
        <p className="empty__title">{look.empty}</p>
        <p className={`empty__hint${error ? ' meetings__error' : ''}`}>{error ?? look.hint}</p>
      </div>
    );
  } else {
    list = (
      <>
        <ul className="meetings__cards">
          {items.map((item, index) => (
            <MeetingCard key={item.id || `#${index}`} item={item} onOpen={() => setOpenId(item.id)} />
          ))}
        </ul>
        {cursor && (
          <button
            type="button"
            className="button button--secondary meetings__more"
            disabled={loading}
            onClick={() => void useMeetingListStore.getState().loadMore(source)}
          >
            {loading ? 'Загрузка…' : 'Показать ещё'}
          </button>
        )}
      </>
    );
  }

  return (
    <section className="section meetings" aria-labelledby={titleId}>
      <header className="section__header meetings__header">
        <div>
          <div className="section__caption">{look.caption}</div>
          <h1 className="section__title" id={titleId}>
            {look.title}
          </h1>
        </div>
        <HeaderActions source={source} />
      </header>
      {list}
      <PhaseBars />
      {openItem && <RecordDialog key={openItem.id} item={openItem} onClose={close} />}
    </section>
  );
}

export const MeetingsSection = () => <MeetingSection source="CALL" />;
export const InPersonSection = () => <MeetingSection source="IN_PERSON" />;
