// Who is signed in, as far as this page knows. The status decides between the sign-in screen and the
// application; everything about tokens and renewal lives in the API client underneath.
import { create } from 'zustand';
import { apiRequest } from '../../shared/api/apiRequest';
import { deviceHash } from '../../shared/api/deviceHash';
import { clearTokens, loadTokens, setTokens, type TokenPair } from '../../shared/api/tokens';
import { clearAudio } from '../meetings';
import { DEFAULT_PREFERENCES, type AccountPreferences } from '../settings';
import { takePendingState } from './oauthState';

export type SessionStatus = 'loading' | 'anon' | 'authed';

export interface SessionUser {
  email: string;
  /** Empty or null while the address is unverified. */
  emailVerifiedAt?: string | null;
  [field: string]: unknown;
}

export type Preferences = Record<string, unknown>;

interface MeAnswer {
  user: SessionUser | null;
  preferences: Preferences | null;
}

export interface OAuthReturn {
  state?: string | null;
  token?: string | null;
  refresh?: string | null;
}

export const OAUTH_MISSING_TOKENS = 'Не удалось войти через Google — попробуйте ещё раз';
export const OAUTH_STALE_STATE = 'Сессия входа устарела — попробуйте войти заново';
export const OAUTH_FINISH_FAILED = 'Не удалось завершить вход — попробуйте ещё раз';

export interface SessionState {
  status: SessionStatus;
  user: SessionUser | null;
  preferences: Preferences | null;
  oauthError: string | null;
  bootstrap(): Promise<void>;
  /** Failures are thrown (an ApiError when the service refused). */
  loginWith(email: string, password: string): Promise<void>;
  registerWith(email: string, password: string): Promise<void>;
  refreshMe(): Promise<void>;
  completeOAuth(link: OAuthReturn): Promise<void>;
  clearOauthError(): void;
  logout(): Promise<void>;
  deleteAccount(): Promise<void>;
  /**
   * Shows the changed account preferences at once and sends them to the service after a quiet
   * 500 ms, several changes in one request. A failed request is dropped.
   */
  patchPreferences(patch: Partial<AccountPreferences>): void;
}

export const PREFERENCES_DEBOUNCE_MS = 500;

const signedOut = { status: 'anon', user: null, preferences: null } as const;

export const useSessionStore = create<SessionState>()((set, get) => {
  // The preference changes not sent yet, and the timer that sends them.
  let pendingPatch: Partial<AccountPreferences> = {};
  let patchTimer: ReturnType<typeof setTimeout> | null = null;

  function takePendingPatch(): Partial<AccountPreferences> | null {
    if (patchTimer !== null) clearTimeout(patchTimer);
    patchTimer = null;
    const patch = pendingPatch;
    pendingPatch = {};
    return Object.keys(patch).length > 0 ? patch : null;
  }

  function sendPatch(patch: Partial<AccountPreferences>): Promise<void> {
    return apiRequest('/v1/me/preferences', { method: 'PATCH', json: patch }).then(
      () => undefined,
      // Not retried: the control keeps the new value, and the next start shows the service's.
      () => undefined,
    );
  }

  async function signInWith(path: string, email: string, password: string): Promise<void> {
    const hwHash = await deviceHash();
    const answer = await apiRequest<TokenPair>(path, {
      method: 'POST',
      auth: false,
      json: { email, password, hwHash },
    });
    await setTokens({ accessToken: answer.accessToken, refreshToken: answer.refreshToken });
    await get().refreshMe();
    set({ status: 'authed' });
  }

  return {
    status: 'loading',
    user: null,
    preferences: null,
    oauthError: null,

    async bootstrap() {
      try {
        await loadTokens();
        // Asked even without a pair: the service is the one to say whether there is a session.
        await get().refreshMe();
        set({ status: 'authed' });
      } catch {
        // Also without network: a pair kept across a failed start would only surface as an
        // unexplained sign-out later, so the user signs in again once the network is back.
        await clearTokens();
        set({ status: 'anon', user: null });
      }
    },

    loginWith: (email, password) => signInWith('/v1/auth/login', email, password),
    registerWith: (email, password) => signInWith('/v1/auth/register', email, password),

    async refreshMe() {
      const me = await apiRequest<MeAnswer>('/v1/auth/me', { hw: true });
      let preferences = me?.preferences ?? null;
      // A change still waiting to be sent is newer than what the service just said.
      if (Object.keys(pendingPatch).length > 0) {
        preferences = { ...DEFAULT_PREFERENCES, ...preferences, ...pendingPatch };
      }
      set({ user: me?.user ?? null, preferences });
    },

    async completeOAuth({ state, token, refresh }) {
      set({ oauthError: null });
      if (!token || !refresh) {
        set({ oauthError: OAUTH_MISSING_TOKENS });
        return;
      }
      let pending: string | null;
      try {
        pending = takePendingState();
      } catch {
        pending = null;
      }
      if (pending === null || pending !== state) {
        set({ oauthError: OAUTH_STALE_STATE });
        return;
      }
      try {
        await setTokens({ accessToken: token, refreshToken: refresh });
        await get().refreshMe();
        set({ status: 'authed', oauthError: null });
      } catch {
        set({ oauthError: OAUTH_FINISH_FAILED });
      }
    },

    clearOauthError() {
      set({ oauthError: null });
    },

    async logout() {
      // The last change still goes out under the account it was made in.
      const patch = takePendingPatch();
      if (patch) await sendPatch(patch);
      try {
        await apiRequest('/v1/auth/logout', { method: 'POST' });
      } catch {
        // Signing out must always work from the user's side; the server session just expires.
      }
      await clearTokens();
      set(signedOut);
    },

    async deleteAccount() {
      // Preferences of an account about to be deleted are not worth a request.
      takePendingPatch();
      try {
        await apiRequest('/v1/auth/delete-account', { method: 'POST' });
      } catch {
        // Signed out locally whatever the service said; nothing is shown.
      }
      await clearTokens();
      try {
        await clearAudio();
      } catch {
        // Recordings that could not be removed now are still aged out by the retention sweep.
      }
      set(signedOut);
    },

    patchPreferences(patch) {
      set((state) => ({ preferences: { ...(state.preferences ?? DEFAULT_PREFERENCES), ...patch } }));
      pendingPatch = { ...pendingPatch, ...patch };
      if (patchTimer !== null) clearTimeout(patchTimer);
      patchTimer = setTimeout(() => {
        const due = takePendingPatch();
        if (due) void sendPatch(due);
      }, PREFERENCES_DEBOUNCE_MS);
    },
  };
});
