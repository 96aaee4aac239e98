import { afterEach, describe, expect, it } from 'vitest';
import { platformText, platformTexts, setTextPlatformForTest } from './platformText';

afterEach(() => setTextPlatformForTest());

describe('platform texts', () => {
  // The user reads what to do, not which X extension or sound server does the work.
  it('never names Windows or the mechanisms under it in the Linux build, and every Linux twin differs from its original', () => {
    const windows = platformTexts('windows');
    const linux = platformTexts('linux');
    for (const [id, text] of Object.entries(linux)) {
      expect(text, id).not.toMatch(
        /Windows|UIPI|SendInput|WASAPI|X11|Xorg|XInput|XTest|XKB|PulseAudio|PipeWire/,
      );
      expect(text, id).not.toBe(windows[id as keyof typeof windows]);
    }
  });

  it('words a text for the system it was told', () => {
    setTextPlatformForTest('windows');
    expect(platformText('themeHint')).toBe('«Авто» следует за темой Windows');
    setTextPlatformForTest('linux');
    expect(platformText('themeHint')).toBe('«Авто» следует за темой системы');
  });
});
