// Program updates as the main page shows them: the check after sign-in, the banner, the settings tab.
// Nothing is built here yet; other features import this one only through this file.
export {};
