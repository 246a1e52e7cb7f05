import { describe, expect, it } from "vitest";
import { headerLine, isVersionSeen, versionTagVisible, type HeaderLine, type HeaderLineState } from "./version";

describe("version tag", () => {
  // stored dismissed version (null: absent), application version ("" while unknown), visible
  const cases: Array<[string | null, string, boolean]> = [
    [null, "0.1.16", true],
    ["0.1.15", "0.1.16", true],
    ["0.1.16", "0.1.16", false],
    ["0.1.16 ", "0.1.16", true],
    [null, "", false],
    ["0.1.16", "", false],
  ];
  it.each(cases)("stored %j, version %j: visible %s", (stored, version, visible) => {
    // the shell starts with versionSeen true and learns it only once the version is known
    const seen = version === "" ? true : isVersionSeen(stored, version);
    expect(versionTagVisible(version, seen)).toBe(visible);
  });
});

describe("first header line", () => {
  const base: HeaderLineState = { updateReady: null, downloading: false, appVersion: "0.1.16", versionSeen: false };
  const cases: Array<[string, Partial<HeaderLineState>, HeaderLine]> = [
    ["update ready wins over everything", { updateReady: { version: "0.2.0" }, downloading: true }, "update"],
    ["downloading wins over the tag", { downloading: true }, "downloading"],
    ["tag while not dismissed", {}, "version"],
    ["empty once dismissed", { versionSeen: true }, "empty"],
    ["empty while the version is unknown", { appVersion: "" }, "empty"],
  ];
  it.each(cases)("%s", (_name, patch, expected) => {
    expect(headerLine({ ...base, ...patch })).toBe(expected);
  });
});
