// Noticing calls in other programs and suggesting to record them.
// Nothing is built here yet; other features import this one only through this file.
export {};
