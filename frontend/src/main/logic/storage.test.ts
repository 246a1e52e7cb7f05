import { describe, expect, it } from "vitest";
import {
  boolText,
  NOTIFICATIONS_KEY,
  parseBool,
  PRIVATE_MODE_KEY,
  readKey,
  writeKey,
  type StorageLike,
} from "./storage";

describe("boolean settings", () => {
  // key, stored text (null: absent), default of that key, expected value
  const cases: Array<[string, string | null, boolean, boolean]> = [
    [PRIVATE_MODE_KEY, null, false, false],
    [PRIVATE_MODE_KEY, "true", false, true],
    [PRIVATE_MODE_KEY, "false", false, false],
    [PRIVATE_MODE_KEY, "yes", false, false],
    [PRIVATE_MODE_KEY, "TRUE", false, false],
    [PRIVATE_MODE_KEY, "1", false, false],
    [NOTIFICATIONS_KEY, null, true, true],
    [NOTIFICATIONS_KEY, "false", true, false],
    [NOTIFICATIONS_KEY, "true", true, true],
    [NOTIFICATIONS_KEY, "1", true, true],
    [NOTIFICATIONS_KEY, "0", true, true],
    [NOTIFICATIONS_KEY, "", true, true],
  ];
  it.each(cases)("%s = %j reads with default %s as %s", (key, text, fallback, expected) => {
    const storage = (): StorageLike => ({
      getItem: (k) => (k === key ? text : null),
      setItem: () => {},
    });
    expect(parseBool(readKey(key, storage), fallback)).toBe(expected);
  });

  it("writes the texts true and false", () => {
    expect(boolText(true)).toBe("true");
    expect(boolText(false)).toBe("false");
  });

  it("falls back to the default and ignores writes when storage fails", () => {
    const broken = (): StorageLike => {
      throw new Error("storage disabled");
    };
    expect(parseBool(readKey(PRIVATE_MODE_KEY, broken), false)).toBe(false);
    expect(parseBool(readKey(NOTIFICATIONS_KEY, broken), true)).toBe(true);
    expect(() => writeKey(PRIVATE_MODE_KEY, "true", broken)).not.toThrow();
  });
});
