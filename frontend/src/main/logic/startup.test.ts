import { describe, expect, it } from "vitest";
import { revealMainWindow } from "./startup";

describe("start-up reveal", () => {
  // failing step (null: none), cancelled after step, expected calls, splash closed
  const cases: Array<[string, string | null, string | null, string[], boolean]> = [
    ["shows, focuses, sets the icon, waits, closes the splash", null, null, ["show", "focus", "icon", "wait:160", "close"], true],
    ["an icon failure is ignored", "icon", null, ["show", "focus", "icon", "wait:160", "close"], true],
    ["the splash stays when the window cannot be shown", "show", null, ["show"], false],
    ["a focus failure ends the sequence", "focus", null, ["show", "focus"], false],
    ["a close failure ends silently", "close", null, ["show", "focus", "icon", "wait:160", "close"], false],
    ["unmounting during the wait stops before the splash", null, "wait:160", ["show", "focus", "icon", "wait:160"], false],
  ];
  it.each(cases)("%s", async (_name, failing, cancelAfter, expected, closed) => {
    const log: string[] = [];
    let cancelled = false;
    const step = (name: string) => async () => {
      log.push(name);
      if (cancelAfter === name) cancelled = true;
      if (failing === name) throw new Error(name);
    };
    const result = await revealMainWindow({
      showMain: step("show"),
      focusMain: step("focus"),
      setIcon: step("icon"),
      wait: (ms) => step(`wait:${ms}`)(),
      closeSplash: step("close"),
      cancelled: () => cancelled,
    });
    expect(log).toEqual(expected);
    expect(result).toBe(closed);
  });
});
