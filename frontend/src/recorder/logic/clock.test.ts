import { describe, expect, it } from "vitest";
import { elapsedSeconds, formatClock, startTimeFromPayload } from "./clock";

describe("formatClock", () => {
  it.each([
    [0, "00:00"],
    [5, "00:05"],
    [59, "00:59"],
    [60, "01:00"],
    [425, "07:05"],
    [5999, "99:59"],
    [6000, "100:00"],
    [7500, "125:00"],
    [7501.9, "125:01"],
    [-3, "00:00"],
    [Number.NaN, "00:00"],
  ])("%s s -> %s", (elapsed, text) => {
    expect(formatClock(elapsed)).toBe(text);
  });
});

describe("elapsedSeconds", () => {
  it.each([
    [1_000_000, 1_000_000, 0],
    [1_000_999, 1_000_000, 0],
    [1_001_000, 1_000_000, 1],
    [1_065_400, 1_000_000, 65],
    [1_000_000 + 7_500_000, 1_000_000, 7500],
    [999_000, 1_000_000, 0],
  ])("now %s, start %s -> %s", (now, start, secs) => {
    expect(elapsedSeconds(now, start)).toBe(secs);
  });
});

describe("startTimeFromPayload", () => {
  it.each([
    [1_700_000_000_000, 1_700_000_000_000],
    [0, 0],
    ["1700000000000", null],
    [null, null],
    [undefined, null],
    [Number.POSITIVE_INFINITY, null],
    [{ t: 1 }, null],
  ])("%s -> %s", (payload, start) => {
    expect(startTimeFromPayload(payload)).toBe(start);
  });
});
