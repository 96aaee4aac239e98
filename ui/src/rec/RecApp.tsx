export function RecApp() {
  return null;
}
