// The chat.
// Nothing is built here yet; other features import this one only through this file.
export {};
