// Connected services (the Asana and Google Drive link returns arrive here) and their settings.
// Nothing is built here yet; other features import this one only through this file.
export {};
