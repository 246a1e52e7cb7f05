import { describe, expect, it } from "vitest";
import { countText, hintText, labelText } from "./texts";
import type { ReplayStatus, SessionInfo } from "./status";

const session = (frame_count: number, task_hint: string | null = null): SessionInfo => ({
  frame_count,
  start_ts: 1,
  task_hint,
});
const replay = (current_step: number, total_steps: number): ReplayStatus => ({
  running: true,
  current_step,
  total_steps,
  current_action: "Click Save",
  error: null,
});

describe("countText", () => {
  it.each<[string, SessionInfo | null, ReplayStatus | null, string | null]>([
    ["no session, no replay", null, null, "0 frames"],
    ["recording", session(12), null, "12 frames"],
    ["recording, one frame", session(1), null, "1 frames"],
    ["replay, third of five", null, replay(3, 5), "Step 3 / 5"],
    ["replay wins over a session", session(12), replay(3, 5), "Step 3 / 5"],
    ["replay step past the total", null, replay(7, 5), "Step 5 / 5"],
    ["replay without a total", null, replay(2, 0), null],
    ["replay at step 0", null, replay(0, 4), "Step 0 / 4"],
  ])("%s", (_name, info, rep, text) => {
    expect(countText(info, rep)).toBe(text);
  });
});

describe("labelText and hintText", () => {
  it("labels the two modes", () => {
    expect(labelText("recording")).toBe("Recording");
    const status = (current_action: string) => ({ running: true, current_step: 1, total_steps: 3, current_action, error: null });
    expect(labelText("replay", status("Step 1/3: Opening Notes..."))).toBe("Replaying");
    expect(labelText("replay", status("⏸ Paused — you're in control. Resuming when you stop…"))).toBe("Paused");
    expect(labelText("replay")).toBe("Replaying");
  });
  it.each<[SessionInfo | null, string | null]>([
    [null, null],
    [session(3, null), null],
    [session(3, ""), null],
    [session(3, "Invoice the monthly clients"), "Invoice the monthly clients"],
  ])("hint of %j", (info, hint) => {
    expect(hintText(info)).toBe(hint);
  });
});
