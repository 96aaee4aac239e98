// The account preferences: kept by the service (not on this device), loaded with the profile and
// applied by the service itself, so the page only shows them and sends the changes.

export type TranscribeLanguage = 'ru' | 'en' | 'auto';
export type MeetingStorageMode = 'LOCAL' | 'DRIVE' | 'BOTH';

export interface AccountPreferences {
  transcribeLanguage: TranscribeLanguage;
  /** The service removes filler words from dictations. */
  cleanupEnabled: boolean;
  /** The service keeps English terms and code as spoken. */
  devModeEnabled: boolean;
  /** Where meeting audio, transcript and summary go. */
  meetingStorageMode: MeetingStorageMode;
}

/** What a field means when the service has not sent it. */
export const DEFAULT_PREFERENCES: Readonly<AccountPreferences> = Object.freeze<AccountPreferences>({
  transcribeLanguage: 'auto',
  cleanupEnabled: true,
  devModeEnabled: false,
  meetingStorageMode: 'LOCAL',
});

const VALID: { [F in keyof AccountPreferences]: (value: unknown) => boolean } = {
  transcribeLanguage: (value) => value === 'ru' || value === 'en' || value === 'auto',
  cleanupEnabled: (value) => typeof value === 'boolean',
  devModeEnabled: (value) => typeof value === 'boolean',
  meetingStorageMode: (value) => value === 'LOCAL' || value === 'DRIVE' || value === 'BOTH',
};

/**
 * The preferences as the controls show them: each field the service sent in a known form, the
 * default for the rest (absent, null, or a value a newer service invented).
 */
export function readPreferences(
  stored: Readonly<Record<string, unknown>> | null | undefined,
): AccountPreferences {
  const result: AccountPreferences = { ...DEFAULT_PREFERENCES };
  if (!stored) return result;
  for (const field of Object.keys(VALID) as (keyof AccountPreferences)[]) {
    if (VALID[field](stored[field])) (result as unknown as Record<string, unknown>)[field] = stored[field];
  }
  return result;
}
