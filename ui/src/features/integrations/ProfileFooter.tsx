// The profile dialog's actions: delete (asked twice) and make default, for any profile but the
// default one, and save.
import { useState } from 'react';
import { DialogFooter } from '../../shared/ui/Dialog';

export type Busy = 'save' | 'delete' | 'default' | null;

export interface ProfileFooterProps {
  isDefault: boolean;
  busy: Busy;
  canSave: boolean;
  onSave(): void;
  /** Resolves true when the profile is gone. */
  onDelete(): Promise<boolean>;
  onMakeDefault(): void;
}

export function ProfileFooter({
  isDefault,
  busy,
  canSave,
  onSave,
  onDelete,
  onMakeDefault,
}: ProfileFooterProps) {
  const [confirmDelete, setConfirmDelete] = useState(false);
  const idle = busy === null;

  let others = null;
  if (!isDefault && confirmDelete) {
    others = (
      <>
        <button
          type="button"
          className="button button--danger"
          disabled={!idle}
          onClick={() =>
            void onDelete().then((gone) => {
              if (!gone) setConfirmDelete(false);
            })
          }
        >
          Удалить
        </button>
        <button
          type="button"
          className="button button--ghost"
          disabled={!idle}
          onClick={() => setConfirmDelete(false)}
        >
          Нет
        </button>
      </>
    );
  } else if (!isDefault) {
    others = (
      <>
        <button
          type="button"
          className="button button--ghost"
          disabled={!idle}
          onClick={() => setConfirmDelete(true)}
        >
          Удалить
        </button>
        <button type="button" className="button button--secondary" disabled={!idle} onClick={onMakeDefault}>
          Сделать основным
        </button>
      </>
    );
  }

  return (
    <DialogFooter className="profile-dialog__footer">
      {others}
      <button
        type="button"
        className="button button--primary dialog-footer__end"
        disabled={!idle || !canSave}
        onClick={onSave}
      >
        {busy === 'save' ? 'Сохраняем…' : 'Сохранить'}
      </button>
    </DialogFooter>
  );
}
