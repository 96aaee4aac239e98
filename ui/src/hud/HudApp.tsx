export function HudApp() {
  return null;
}
