export function SuggestApp() {
  return null;
}
