// The one-time notice before the first call or meeting is recorded: what is recorded, where it goes
// and what happens to it. The session controller holds the start back while it is open.
import { useEffect, useState } from 'react';
import { apiBase } from '../../../shared/api/config';
import { Dialog, DialogFooter, DialogTitle } from '../../../shared/ui/Dialog';
import { CheckIcon, ShieldCheckIcon } from '../../../shared/ui/icons';
import { useMeetingSessionStore } from '../session/sessionStore';
import './records.css';

const POINTS = [
  'Аудио не передаётся третьим лицам.',
  'После доставки конспекта запись удаляется с сервера.',
  'Убедитесь, что собеседники не против записи.',
];

const session = () => useMeetingSessionStore.getState();

function useApiHost(): string {
  const [host, setHost] = useState('');
  useEffect(() => {
    let alive = true;
    apiBase()
      .then((base) => alive && setHost(new URL(base).hostname))
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);
  return host;
}

function Notice() {
  const host = useApiHost();

  return (
    <Dialog className="record-notice" onClose={() => session().cancelConsent()}>
      <div className="record-notice__mark" aria-hidden="true">
        <ShieldCheckIcon size={26} />
      </div>
      <DialogTitle className="record-notice__title">Запись и обработка звука</DialogTitle>
      <p className="record-notice__text">
        Vocadra записывает звук этой встречи (микрофон, а для созвонов — ещё и системный звук) и отправляет
        его <strong>только на {host}</strong> для распознавания и краткого конспекта.
      </p>
      <ul className="record-notice__points">
        {POINTS.map((point) => (
          <li key={point}>
            <CheckIcon size={15} />
            {point}
          </li>
        ))}
      </ul>
      <DialogFooter className="record-notice__actions">
        <button type="button" className="button button--ghost" onClick={() => session().cancelConsent()}>
          Отмена
        </button>
        <button
          type="button"
          className="button button--primary"
          autoFocus
          onClick={() => session().confirmConsent()}
        >
          Понятно, записывать
        </button>
      </DialogFooter>
    </Dialog>
  );
}

/** Mounted once in the main window, above every section: shows whenever the controller asks. */
export function RecordingNotice() {
  const open = useMeetingSessionStore((s) => s.consentOpen);
  return open ? <Notice /> : null;
}
