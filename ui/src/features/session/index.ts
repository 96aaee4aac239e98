// The session: who is signed in (the sign-in screen, the account pieces of "О программе") and the
// work the main page starts once someone is.

export {
  OAUTH_FINISH_FAILED,
  OAUTH_MISSING_TOKENS,
  OAUTH_STALE_STATE,
  useSessionStore,
  type OAuthReturn,
  type Preferences,
  type SessionState,
  type SessionStatus,
  type SessionUser,
} from './sessionStore';
export { SignInScreen } from './SignInScreen';
export { AccountSection, type AccountSectionProps } from './AccountSection';
export {
  EVICT_INTERVAL_MS,
  SIGNED_IN_STEPS,
  registerSignedInStep,
  resetSignedInWorkForTest,
  startSignedInWork,
  type SignedInStep,
  type SignedInStepName,
} from './signedInWork';
