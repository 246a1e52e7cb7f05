// The first line of the home view's header: the update banner, the downloading pill, the version
// tag, or an empty line, in that order of precedence.

export type HeaderLineState = {
  updateReady: { version: string } | null;
  downloading: boolean;
  appVersion: string;
  versionSeen: boolean;
};

export type HeaderLine = "update" | "downloading" | "version" | "empty";

export function headerLine(s: HeaderLineState): HeaderLine {
  if (s.updateReady) return "update";
  if (s.downloading) return "downloading";
  if (versionTagVisible(s.appVersion, s.versionSeen)) return "version";
  return "empty";
}

// The tag shows while the version is known and not yet dismissed.
export function versionTagVisible(appVersion: string, versionSeen: boolean): boolean {
  return appVersion !== "" && !versionSeen;
}

// Whether the stored dismissed version is exactly this one.
export function isVersionSeen(stored: string | null, appVersion: string): boolean {
  return stored === appVersion;
}
