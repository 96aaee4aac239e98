import { DictationHud } from '../features/dictation';

export function HudApp() {
  return <DictationHud />;
}
