// The theme goes first so the stored colours are on the root before anything renders.
import { applyStoredTheme, applyTheme, type Accent, type ThemeSetting } from '../shared/theme/theme';
import './main.css';
// Before any feature's own sheet, so a dialog's own rules win over the ones every dialog shares.
import '../shared/ui/dialog.css';
import type { ReactNode } from 'react';
import { mount } from '../shared/mount';
import { App } from './App';
import './wiring';
import { FirstRunGuide, Frame, isSection, useNavigationStore } from '../features/frame';
import { useSettingsStore } from '../features/settings';

applyStoredTheme();

// This page is where theme and accent are changed; storage events only reach the other windows.
useSettingsStore.subscribe((now, before) => {
  if (now.theme !== before.theme || now.accent !== before.accent) applyTheme(now);
});

/**
 * Development only: outside the shell the session always ends on the sign-in screen, so
 * `?preview=frame|guide|settings|about` (with optional `section`, `theme`, `accent`) shows the
 * signed-in views directly while working on their looks. Production builds drop this branch.
 */
function developmentPreview(): ReactNode | null {
  if (!import.meta.env.DEV) return null;
  const params = new URLSearchParams(window.location.search);
  const preview = params.get('preview');
  if (!preview) return null;
  const theme = params.get('theme');
  const accent = params.get('accent');
  if (theme || accent) {
    applyTheme({ theme: (theme ?? 'auto') as ThemeSetting, accent: (accent ?? 'lime') as Accent });
  }
  if (preview === 'guide') return <FirstRunGuide />;
  const navigation = useNavigationStore.getState();
  const section = params.get('section');
  if (isSection(section)) navigation.showSection(section);
  if (preview === 'settings') navigation.openSettings('general');
  if (preview === 'about') navigation.openSettings('about');
  return <Frame version="0.0.0-dev" />;
}

mount(developmentPreview() ?? <App />);
