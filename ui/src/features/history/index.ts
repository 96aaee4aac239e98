// The history section: the transcriptions of past dictations.
// Nothing is built here yet; other features import this one only through this file.
export {};
