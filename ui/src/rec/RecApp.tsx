import { RecPanel } from '../features/meetings';

export function RecApp() {
  return <RecPanel />;
}
