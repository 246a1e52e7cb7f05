import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  checkSensitive,
  IDLE_QUESTION_MS,
  IdleWatch,
  recordingLine,
  RecordingSession,
  sensitiveCategories,
  sensitivePrompt,
  startDecision,
  tasksLearned,
  type RecordingState,
} from "./recording";
import { formatDuration } from "./groups";
import type { Box } from "../types";

const BOX: Box = { id: "1", title: "t", date: "14 Mar 2025, 09:30", screenshots_count: 3, session_dir: "/h/Orvela/sessions/20250314_093000" };

type Handler = (args: Record<string, unknown>) => unknown;

// A native side: each command answers through its handler (a thrown value is a rejection); every
// call is logged with the fake clock's time.
function fakeNative(handlers: Record<string, Handler>) {
  const calls: { cmd: string; args: Record<string, unknown>; at: number }[] = [];
  const start = Date.now();
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args, at: Date.now() - start });
    const h = handlers[cmd];
    if (!h) return null;
    return h(args);
  }) as unknown as <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  const of = (cmd: string) => calls.filter((c) => c.cmd === cmd);
  return { invoke, calls, of };
}

function session(handlers: Record<string, Handler>) {
  const native = fakeNative(handlers);
  const states: RecordingState[] = [];
  const s = new RecordingSession({
    invoke: native.invoke,
    hideMain: async () => {},
    showMain: async () => {},
    onChange: (st) => states.push(st),
    log: () => {},
  });
  return { s, native, states, last: () => s.current };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the capture loop", () => {
  it("captures first at 1,000 ms, then at the interval after each pass; 4,000 ms when the interval query fails", async () => {
    let intervalFails = false;
    const { s, native, last } = session({
      capture_frame: () => "",
      get_capture_interval: () => {
        if (intervalFails) throw "no interval";
        return 1500;
      },
    });
    await s.start("  ");
    expect(native.of("start_session")[0].args).toEqual({ taskHint: null });
    expect(native.calls.map((c) => c.cmd)).toEqual(["start_session", "show_recorder_window"]);
    expect(last()).toMatchObject({ status: "recording", frameCount: 0 });

    await vi.advanceTimersByTimeAsync(999);
    expect(native.of("capture_frame")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(native.of("capture_frame").map((c) => c.at)).toEqual([1000]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(native.of("capture_frame").map((c) => c.at)).toEqual([1000, 2500]);
    expect(last().frameCount).toBe(2);

    intervalFails = true;
    await vi.advanceTimersByTimeAsync(1500 + 4000 + 4000);
    expect(native.of("capture_frame").map((c) => c.at)).toEqual([1000, 2500, 4000, 8000, 12000]);
    s.dispose();
  });

  it("waits for a slow capture before it schedules the next pass; failed captures count nothing and go on", async () => {
    let release: () => void = () => {};
    let captures = 0;
    const { s, native, last } = session({
      capture_frame: () => {
        captures++;
        if (captures === 1) return new Promise<string>((r) => (release = () => r("")));
        throw "No screen";
      },
      get_capture_interval: () => 1500,
    });
    await s.start("Pay invoices");
    expect(native.of("start_session")[0].args).toEqual({ taskHint: "Pay invoices" });
    await vi.advanceTimersByTimeAsync(1000 + 5000);
    expect(native.of("capture_frame")).toHaveLength(1);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(last().frameCount).toBe(1);
    await vi.advanceTimersByTimeAsync(1500 * 2);
    expect(native.of("capture_frame").map((c) => c.at)).toEqual([1000, 7500, 9000]);
    expect(last().frameCount).toBe(1);
    s.dispose();
  });

  it("a stop during a capture schedules no further pass", async () => {
    let release: () => void = () => {};
    const { s, native } = session({
      capture_frame: () => new Promise<string>((r) => (release = () => r(""))),
      get_capture_interval: () => 1500,
      stop_session: () => BOX,
      get_processing_status: () => true,
    });
    await s.start("");
    await vi.advanceTimersByTimeAsync(1000);
    const stopping = s.stop("", () => {});
    release();
    await stopping;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(native.of("capture_frame")).toHaveLength(1);
    expect(native.of("get_capture_interval")).toHaveLength(0);
    s.dispose();
  });

  it("polls the status every 10,000 ms; duration and idle time read 0 until the first answer", async () => {
    let polls = 0;
    const { s, last } = session({
      get_capture_interval: () => 60_000,
      get_recording_status: () => ({ duration_ms: ++polls * 10_000, idle_ms: 1234 }),
    });
    await s.start("");
    await vi.advanceTimersByTimeAsync(9_999);
    expect(last()).toMatchObject({ durationMs: 0, idleMs: 0 });
    await vi.advanceTimersByTimeAsync(1);
    expect(last()).toMatchObject({ durationMs: 10_000, idleMs: 1234 });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(last().durationMs).toBe(30_000);
    s.dispose();
  });

  it("a failed start changes nothing and passes the failure on", async () => {
    const { s, native, states } = session({
      start_session: () => {
        throw "Already recording";
      },
    });
    await expect(s.start("")).rejects.toBe("Already recording");
    await vi.advanceTimersByTimeAsync(20_000);
    expect(native.calls.map((c) => c.cmd)).toEqual(["start_session"]);
    expect(states).toEqual([]);
  });
});

describe("the stop", () => {
  async function recordingThen(handlers: Record<string, Handler>) {
    const t = session({ get_capture_interval: () => 60_000, ...handlers });
    await t.s.start("");
    return t;
  }

  it("hides the pill, sends one stop_session with a null title, and is done once the analysis reports finished", async () => {
    let busy = true;
    const { s, native, last } = await recordingThen({ stop_session: () => BOX, get_processing_status: () => busy });
    const done = vi.fn();
    await s.stop("", done);
    expect(native.calls.slice(-2).map((c) => c.cmd)).toEqual(["hide_recorder_window", "stop_session"]);
    expect(native.of("stop_session").map((c) => c.args)).toEqual([{ title: null }]);
    expect(last()).toMatchObject({ status: "done", processing: true });
    await vi.advanceTimersByTimeAsync(3000);
    expect(done).not.toHaveBeenCalled();
    busy = false;
    await vi.advanceTimersByTimeAsync(1000);
    expect(done).toHaveBeenCalledExactlyOnceWith(BOX);
    expect(last()).toMatchObject({ status: "idle", processing: false });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(done).toHaveBeenCalledTimes(1);
    expect(native.of("get_processing_status")).toHaveLength(4);
  });

  it.each([
    ["a false answer", () => false, 1000],
    ["a failed poll", () => { throw "gone"; }, 1000],
    ["the 60-second cap while the analysis still runs", () => true, 60_000],
  ])("finishes once on %s", async (_name, answer, at) => {
    const { s } = await recordingThen({ stop_session: () => BOX, get_processing_status: answer });
    const done = vi.fn();
    const t0 = Date.now();
    let doneAt = -1;
    await s.stop("", (b) => {
      doneAt = Date.now() - t0;
      done(b);
    });
    await vi.advanceTimersByTimeAsync(200_000);
    expect(done).toHaveBeenCalledExactlyOnceWith(BOX);
    expect(doneAt).toBe(at);
  });

  it("a poll answer that comes in after the 60-second cap does not finish a second time", async () => {
    let answer: (v: boolean) => void = () => {};
    const { s } = await recordingThen({
      stop_session: () => BOX,
      get_processing_status: () => new Promise<boolean>((r) => (answer = r)),
    });
    const done = vi.fn();
    await s.stop("", done);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(done).toHaveBeenCalledTimes(1);
    answer(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("a failed stop_session leaves the status idle and passes the failure on", async () => {
    const { s, last } = await recordingThen({ stop_session: () => { throw "No active session"; } });
    const done = vi.fn();
    await expect(s.stop("", done)).rejects.toBe("No active session");
    expect(last()).toMatchObject({ status: "idle", processing: false });
    await vi.advanceTimersByTimeAsync(70_000);
    expect(done).not.toHaveBeenCalled();
  });
});

describe("a press of Start", () => {
  it.each([
    ["idle", false, "start"],
    ["recording", false, "ignore"],
    ["recording", true, "ignore"],
    ["done", true, "hold"],
    ["idle", true, "hold"],
  ] as const)("while %s with processing %s: %s", (status, processing, decision) => {
    expect(startDecision(status, processing)).toBe(decision);
  });
});

describe("the idle question", () => {
  it("is asked once per recording when the idle time reaches four hours, and again in a later recording", () => {
    const w = new IdleWatch();
    expect(w.check("recording", IDLE_QUESTION_MS - 1)).toBe(false);
    expect(w.check("done", IDLE_QUESTION_MS)).toBe(false);
    expect(w.check("recording", IDLE_QUESTION_MS)).toBe(true);
    expect(w.check("recording", IDLE_QUESTION_MS + 10_000)).toBe(false);
    w.reset();
    expect(w.check("recording", IDLE_QUESTION_MS + 20_000)).toBe(true);
  });
});

describe("the sensitive-data prompt", () => {
  it("names the distinct categories in the order they first appear", () => {
    const flags = [{ category: "Password" }, { category: "Password" }, { category: "Card details" }, { category: "Password" }];
    expect(sensitiveCategories(flags)).toEqual(["Password", "Card details"]);
    expect(sensitivePrompt(sensitiveCategories(flags))).toBe(
      "The screen in this recording may show sensitive info (Password, Card details). Nothing you typed into a password box was recorded — Orvela never saves those keystrokes. Blur the picture, keep as-is, or review first?",
    );
  });

  const DIR = BOX.session_dir;

  async function prompt(handlers: Record<string, Handler>) {
    vi.useRealTimers();
    const native = fakeNative({ get_sensitive_flags: () => [{ category: "SSN" }], ...handlers });
    const toasts: string[] = [];
    let actions: { label: string; action: () => void }[] = [];
    const confirm = vi.fn((_m: string, a: typeof actions) => {
      actions = a;
    });
    await checkSensitive(DIR, {
      invoke: native.invoke,
      confirm,
      success: (m) => toasts.push("success: " + m),
      error: (m) => toasts.push("error: " + m),
    });
    const press = async (label: string) => {
      actions.find((a) => a.label === label)!.action();
      await new Promise((r) => setTimeout(r, 0));
    };
    return { native, toasts, confirm, labels: () => actions.map((a) => a.label), press };
  }

  it.each([
    ["Blur it", {}, ["blur_sensitive_areas"], ["success: Sensitive areas blurred"]],
    ["Blur it", { blur_sensitive_areas: () => { throw "disk full"; } }, ["blur_sensitive_areas"], ["error: Could not blur — recording kept as-is"]],
    ["Review", {}, ["dismiss_sensitive_flags"], []],
    ["Keep as-is", {}, ["dismiss_sensitive_flags"], []],
    ["Keep as-is", { dismiss_sensitive_flags: () => { throw "busy"; } }, ["dismiss_sensitive_flags"], []],
  ] as [string, Record<string, Handler>, string[], string[]][])("%s sends only its command (%#)", async (label, handlers, sent, shown) => {
    const t = await prompt(handlers);
    expect(t.labels()).toEqual(["Blur it", "Review", "Keep as-is"]);
    await t.press(label);
    expect(t.native.calls.map((c) => [c.cmd, c.args])).toEqual([["get_sensitive_flags", { sessionDir: DIR }], ...sent.map((c) => [c, { sessionDir: DIR }])]);
    expect(t.toasts).toEqual(shown);
  });

  it.each([
    ["no flags", () => []],
    ["a failed query", () => { throw "Invalid session folder: x"; }],
  ] as [string, Handler][])("asks nothing on %s", async (_name, flags) => {
    const t = await prompt({ get_sensitive_flags: flags });
    expect(t.confirm).not.toHaveBeenCalled();
  });
});

describe("texts of the home view", () => {
  it.each([
    [0, "0s"],
    [42_000, "42s"],
    [59_499, "59s"],
    [59_500, "1m 0s"],
    [65_400, "1m 5s"],
    [3_725_000, "62m 5s"],
  ])("a duration of %i ms reads %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    [0, "0 tasks learned"],
    [1, "1 task learned"],
    [2, "2 tasks learned"],
  ])("%i groups: %s", (n, text) => {
    expect(tasksLearned(n)).toBe(text);
  });

  it("the recording line", () => {
    expect(recordingLine(65_400, 12)).toBe("Recording: 1m 5s — 12 frames captured — work normally");
  });
});
