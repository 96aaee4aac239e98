// The routing profile for the next recording, wherever a recording can be started. With a single
// profile there is nothing to choose, so nothing is shown.
import { useProfileStore } from './profileStore';
import './integrations.css';

export const PROFILE_CHOOSER_TITLE = 'Профиль маршрутизации для этой записи';

/** What the chooser needs of a profile; another window gets only this much of the list. */
export interface ProfileChoice {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface ProfileChooserProps {
  /** The widest it may get, in pixels; the place of use may ask for less. */
  maxWidth?: number;
  /**
   * Chooses from this list instead of the profile store, for a page that holds only a copy of the
   * list (another window). The chooser then shows `value` (the default profile while it is null) and
   * hands every choice to `onChange`; the store is neither read nor changed.
   */
  choices?: readonly ProfileChoice[];
  value?: string | null;
  onChange?: (id: string) => void;
}

export function ProfileChooser({ maxWidth = 190, choices, value = null, onChange }: ProfileChooserProps) {
  const stored = useProfileStore((s) => s.profiles);
  const storedDefaultId = useProfileStore((s) => s.defaultProfileId);
  const storedSelectedId = useProfileStore((s) => s.selectedId);
  const profiles = choices ?? stored;
  if (profiles.length < 2) return null;
  const defaultId = choices ? (choices.find((p) => p.isDefault)?.id ?? null) : storedDefaultId;
  const shownId = (choices ? value : storedSelectedId) ?? defaultId ?? '';
  const choose = (id: string) => (choices ? onChange?.(id) : useProfileStore.getState().select(id));
  return (
    <select
      className="profile-chooser"
      style={{ maxWidth }}
      title={PROFILE_CHOOSER_TITLE}
      aria-label={PROFILE_CHOOSER_TITLE}
      value={shownId}
      onChange={(event) => choose(event.target.value)}
    >
      {profiles.map((profile) => (
        <option key={profile.id} value={profile.id}>
          {profile.id === defaultId ? `${profile.name} · по умолчанию` : profile.name}
        </option>
      ))}
    </select>
  );
}
