// The routing profile for the next recording, wherever a recording can be started. With a single
// profile there is nothing to choose, so nothing is shown.
import { useProfileStore } from './profileStore';
import './integrations.css';

export const PROFILE_CHOOSER_TITLE = 'Профиль маршрутизации для этой записи';

export interface ProfileChooserProps {
  /** The widest it may get, in pixels; the place of use may ask for less. */
  maxWidth?: number;
}

export function ProfileChooser({ maxWidth = 190 }: ProfileChooserProps) {
  const profiles = useProfileStore((s) => s.profiles);
  const defaultId = useProfileStore((s) => s.defaultProfileId);
  const selectedId = useProfileStore((s) => s.selectedId);
  if (profiles.length < 2) return null;
  return (
    <select
      className="profile-chooser"
      style={{ maxWidth }}
      title={PROFILE_CHOOSER_TITLE}
      aria-label={PROFILE_CHOOSER_TITLE}
      value={selectedId ?? defaultId ?? ''}
      onChange={(event) => useProfileStore.getState().select(event.target.value)}
    >
      {profiles.map((profile) => (
        <option key={profile.id} value={profile.id}>
          {profile.id === defaultId ? `${profile.name} · по умолчанию` : profile.name}
        </option>
      ))}
    </select>
  );
}
