import { describe, expect, it } from "vitest";
import { PollTexts } from "./status";

describe("PollTexts", () => {
  it.each([
    ["the first reply of a poll", [], "get", "null", true],
    ["the same text again", [["get", "null"]], "get", "null", false],
    ["a changed text", [["get", "null"]], "get", '{"frame_count":1}', true],
    ["the text kept by another poll", [["other", "null"]], "get", "null", true],
    ["a text kept and replaced", [["get", "a"], ["get", "b"]], "get", "a", true],
  ] as const)("%s", (_name, kept, poll, text, changed) => {
    const last = new PollTexts();
    for (const [p, t] of kept) last.keep(p, t);
    expect(last.changed(poll, text)).toBe(changed);
  });
});
