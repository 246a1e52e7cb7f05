import { describe, expect, it } from "vitest";
import { accentOf, nextPillMode, windowSize } from "./mode";
import { readReplay, readSessionInfo } from "./status";

describe("pill mode and window size", () => {
  it.each<[unknown, "recording" | "replay", number]>([
    [null, "recording", 96],
    [{ running: false, current_step: 2, total_steps: 5, current_action: "x", error: null }, "recording", 96],
    [{ running: true, current_step: 2, total_steps: 5, current_action: "x", error: null }, "replay", 246],
    [{ running: "true" }, "recording", 96],
    ["running", "recording", 96],
  ])("status %j", (status, mode, height) => {
    const m = nextPillMode("recording", readReplay(status), null);
    expect(m).toBe(mode);
    expect(windowSize(m)).toEqual({ width: 720, height });
  });

  const running = readReplay({ running: true, current_step: 1, total_steps: 2, current_action: "x" });
  const session = readSessionInfo({ frame_count: 3, start_ts: 1, task_hint: null });
  it.each([
    ["a replay runs", "recording", running, null, "replay"],
    ["a recording runs", "replay", null, session, "recording"],
    ["a replay has just ended (nothing runs)", "replay", null, null, "replay"],
    ["a recording has just ended", "recording", null, null, "recording"],
  ] as const)("after a poll in which %s, from %s", (_name, previous, replay, info, mode) => {
    expect(nextPillMode(previous, replay, info)).toBe(mode);
  });

  it("uses rose while recording and green while replaying", () => {
    expect(accentOf("recording").accent).toBe("#f43f5e");
    expect(accentOf("recording").tint).toBe("rgba(244,63,94,0.16)");
    expect(accentOf("replay").accent).toBe("#22c55e");
    expect(accentOf("replay").tint).toBe("rgba(34,197,94,0.16)");
  });
});

describe("reading the polled replies", () => {
  it.each<[unknown, unknown]>([
    [null, null],
    [[], null],
    [
      { frame_count: 12, start_ts: 5, task_hint: "Invoice" },
      { frame_count: 12, start_ts: 5, task_hint: "Invoice" },
    ],
    [{ frame_count: "12", start_ts: 5, task_hint: 3 }, { frame_count: 0, start_ts: 5, task_hint: null }],
  ])("session info %j", (reply, info) => {
    expect(readSessionInfo(reply)).toEqual(info);
  });

  it("fills missing replay fields", () => {
    expect(readReplay({ running: true })).toEqual({
      running: true,
      current_step: 0,
      total_steps: 0,
      current_action: "",
      error: null,
      steps_not_done: [],
    });
  });

  it("keeps the steps not done that are step numbers", () => {
    expect(readReplay({ running: true, steps_not_done: [2, "3", 0, 4.5, 7] })?.steps_not_done).toEqual([2, 7]);
  });
});
