// The page's stored settings in local storage. Every read and write is guarded: storage that is
// disabled, full or failing reads as absent and swallows writes, so the page never stops on it.

export type StorageLike = {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
};

export const THEME_KEY = "qx-theme";
export const PRIVATE_MODE_KEY = "qx-private-mode";
export const NOTIFICATIONS_KEY = "qx-notifications";
export const VERSION_SEEN_KEY = "qx-version-seen";

// Touching window.localStorage itself may throw (storage disabled), so it is reached lazily.
function defaultStorage(): StorageLike {
  return window.localStorage;
}

export function readKey(key: string, storage: () => StorageLike = defaultStorage): string | null {
  try {
    return storage().getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string, storage: () => StorageLike = defaultStorage): void {
  try {
    storage().setItem(key, value);
  } catch {
    // a failed write is ignored: the state in memory stays as set
  }
}

// A boolean setting is stored as "true" or "false"; anything else gives the default.
export function parseBool(text: string | null, fallback: boolean): boolean {
  if (text === "true") return true;
  if (text === "false") return false;
  return fallback;
}

export function boolText(value: boolean): string {
  return value ? "true" : "false";
}
