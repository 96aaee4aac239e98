// A recording left behind by a program that ended while recording: the offer at sign-in.
export { RecoveryBanner, recoveryBannerText } from './RecoveryBanner';
export { resetRecoveryForTest, useRecoveryStore, type RecoveryState } from './recoveryStore';
