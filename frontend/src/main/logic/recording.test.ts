import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  checkSensitive,
  IDLE_QUESTION,
  IDLE_QUESTION_MS,
  IdleQuestion,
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
    const { s, native, last } = session({
      start_session: () => {
        throw "Already recording";
      },
    });
    await expect(s.start("")).rejects.toBe("Already recording");
    await vi.advanceTimersByTimeAsync(20_000);
    expect(native.calls.map((c) => c.cmd)).toEqual(["start_session"]);
    expect(last()).toEqual({ status: "idle", frameCount: 0, processing: false, durationMs: 0, idleMs: 0, pending: null });
  });
});

// A command whose answer the test gives: `answer` settles the call made last.
function heldAnswer<T>() {
  let settle: { ok(v: T): void; fail(e: unknown): void } = { ok: () => {}, fail: () => {} };
  const handler = () =>
    new Promise<T>((ok, fail) => {
      settle = { ok, fail };
    });
  return { handler, answer: (v: T) => settle.ok(v), fail: (e: unknown) => settle.fail(e) };
}

describe("one press, one command", () => {
  it.each([
    ["answered", (h: ReturnType<typeof heldAnswer<null>>) => h.answer(null), "recording"],
    ["refused", (h: ReturnType<typeof heldAnswer<null>>) => h.fail("Already recording"), "idle"],
  ] as const)("a start pressed again before the first is %s sends nothing more", async (_name, settle, after) => {
    const held = heldAnswer<null>();
    const { s, native, last } = session({ start_session: held.handler, get_capture_interval: () => 60_000 });
    const first = s.start("").catch(() => {});
    expect(last().pending).toBe("start");
    await s.start("");
    await s.start("Pay invoices");
    expect(native.of("start_session")).toHaveLength(1);
    settle(held);
    await first;
    expect(last()).toMatchObject({ status: after, pending: null });
    void s.start("").catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(native.of("start_session")).toHaveLength(after === "recording" ? 1 : 2);
    s.dispose();
  });

  it.each([
    ["answered", (h: ReturnType<typeof heldAnswer<Box>>) => h.answer(BOX), "done"],
    ["refused", (h: ReturnType<typeof heldAnswer<Box>>) => h.fail("No active session"), "idle"],
  ] as const)("a stop pressed again before the first is %s sends nothing more", async (_name, settle, after) => {
    const held = heldAnswer<Box>();
    const { s, native, last } = session({
      stop_session: held.handler,
      get_capture_interval: () => 60_000,
      get_processing_status: () => true,
    });
    await s.start("");
    const done = vi.fn();
    const first = s.stop("", done).catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(last()).toMatchObject({ status: "recording", pending: "stop" });
    await s.stop("", done);
    await s.stop("", done);
    expect(native.of("stop_session")).toHaveLength(1);
    expect(native.of("hide_recorder_window")).toHaveLength(1);
    settle(held);
    await first;
    expect(last()).toMatchObject({ status: after, pending: null });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(done).toHaveBeenCalledTimes(after === "done" ? 1 : 0);
    s.dispose();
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
    ["a false answer", () => false, 1000, [[BOX, false]]],
    ["a failed poll", () => { throw "gone"; }, 1000, [[BOX, false]]],
    ["the 60-second cap while the analysis still runs", () => true, 60_000, []],
  ] as [string, Handler, number, unknown[]][])("finishes once on %s", async (_name, answer, at, learnedWith) => {
    const { s } = await recordingThen({ stop_session: () => BOX, get_processing_status: answer });
    const done = vi.fn();
    const learned = vi.fn();
    const t0 = Date.now();
    let doneAt = -1;
    await s.stop(
      "",
      (b) => {
        doneAt = Date.now() - t0;
        done(b);
      },
      learned,
    );
    await vi.advanceTimersByTimeAsync(200_000);
    expect(done).toHaveBeenCalledExactlyOnceWith(BOX);
    expect(doneAt).toBe(at);
    expect(learned.mock.calls).toEqual(learnedWith);
    s.dispose();
  });

  it.each([
    ["ends", () => false],
    ["can no longer be asked about", () => { throw "gone"; }],
  ] as [string, () => boolean][])(
    "after the 60-second cap, the recording is learned once its analysis %s",
    async (_name, afterwards) => {
      let answer: () => boolean = () => true;
      const { s, native, last } = await recordingThen({ stop_session: () => BOX, get_processing_status: () => answer() });
      const done = vi.fn();
      const learned = vi.fn();
      await s.stop("", done, learned);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(done).toHaveBeenCalledExactlyOnceWith(BOX);
      expect(last()).toMatchObject({ status: "idle", processing: false });
      await vi.advanceTimersByTimeAsync(90_000);
      expect(learned).not.toHaveBeenCalled();
      answer = afterwards;
      await vi.advanceTimersByTimeAsync(1000);
      expect(learned).toHaveBeenCalledExactlyOnceWith(BOX, true);
      const polls = native.of("get_processing_status").length;
      await vi.advanceTimersByTimeAsync(10_000);
      expect(native.of("get_processing_status")).toHaveLength(polls);
      expect(done).toHaveBeenCalledTimes(1);
    },
  );

  it("a page that goes away during the longer wait asks no more", async () => {
    const { s, native } = await recordingThen({ stop_session: () => BOX, get_processing_status: () => true });
    const learned = vi.fn();
    await s.stop("", () => {}, learned);
    await vi.advanceTimersByTimeAsync(65_000);
    s.dispose();
    const polls = native.of("get_processing_status").length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.of("get_processing_status")).toHaveLength(polls);
    expect(learned).not.toHaveBeenCalled();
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

  it.each([
    ["idle", false, "start", "ignore"],
    ["recording", false, "stop", "ignore"],
    ["done", true, "start", "ignore"],
  ] as const)("while %s with processing %s and a %s out: %s", (status, processing, pending, decision) => {
    expect(startDecision(status, processing, pending)).toBe(decision);
  });
});

describe("the idle question", () => {
  function watched() {
    const shown: { id: string; actions: { label: string; action: () => void }[] }[] = [];
    const dismissed: string[] = [];
    const stop = vi.fn();
    const q = new IdleQuestion({
      confirm: (message, actions) => {
        expect(message).toBe(IDLE_QUESTION);
        shown.push({ id: "t" + shown.length, actions });
        return "t" + (shown.length - 1);
      },
      dismiss: (id) => dismissed.push(id),
      stop,
    });
    const at = (status: "idle" | "recording" | "done", idleMs: number, pending: "start" | "stop" | null = null) =>
      q.update({ status, idleMs, pending });
    return { q, shown, dismissed, stop, at };
  }

  it("is asked once per recording when the idle time reaches four hours, and again in a later recording", () => {
    const w = watched();
    w.at("recording", IDLE_QUESTION_MS - 1);
    w.at("done", IDLE_QUESTION_MS);
    expect(w.shown).toHaveLength(0);
    w.at("recording", IDLE_QUESTION_MS);
    expect(w.shown.map((t) => t.actions.map((a) => a.label))).toEqual([["Stop Recording", "Keep Recording"]]);
    w.at("recording", IDLE_QUESTION_MS + 10_000);
    expect(w.shown).toHaveLength(1);
    w.shown[0].actions[1].action();
    w.at("done", 0);
    w.at("idle", 0);
    w.q.reset();
    w.at("recording", IDLE_QUESTION_MS + 20_000);
    expect(w.shown).toHaveLength(2);
    expect(w.dismissed).toEqual([]);
    expect(w.stop).not.toHaveBeenCalled();
  });

  it.each([
    ["a stop is asked for (pill, page or question)", ["recording", IDLE_QUESTION_MS, "stop"]],
    ["the recording is being learned", ["done", 0, null]],
    ["the stop failed and nothing records", ["idle", 0, null]],
  ] as const)("is withdrawn once %s", (_name, [status, idleMs, pending]) => {
    const w = watched();
    w.at("recording", IDLE_QUESTION_MS);
    w.at(status, idleMs, pending);
    expect(w.dismissed).toEqual(["t0"]);
    w.at("idle", 0);
    w.at("done", 0);
    expect(w.dismissed).toEqual(["t0"]);
  });

  it("its Stop Recording stops the recording", () => {
    const w = watched();
    w.at("recording", IDLE_QUESTION_MS);
    w.shown[0].actions[0].action();
    expect(w.stop).toHaveBeenCalledOnce();
    w.at("recording", IDLE_QUESTION_MS, "stop");
    expect(w.dismissed).toEqual([]);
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
