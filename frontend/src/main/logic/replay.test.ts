import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  EndWatch,
  endNotice,
  fileName,
  fileQuestion,
  notify,
  PlayGate,
  ReplayRun,
  resumeLabel,
  resumeQuestion,
  runReplayFlow,
  type Variables,
} from "./replay";
import type { ReplayStatus } from "../types";

type Handler = (args: Record<string, unknown>) => unknown;

function fakeNative(handlers: Record<string, Handler>) {
  const calls: { cmd: string; args: Record<string, unknown>; at: number }[] = [];
  const t0 = Date.now();
  const invoke = (async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args, at: Date.now() - t0 });
    const h = handlers[cmd];
    return h ? h(args) : null;
  }) as <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  return { invoke, calls, of: (cmd: string) => calls.filter((c) => c.cmd === cmd) };
}

const status = (over: Partial<ReplayStatus> = {}): ReplayStatus => ({
  running: true,
  current_step: 1,
  total_steps: 3,
  current_action: "Step 1/3: click",
  error: null,
  ...over,
});

describe("the questions before a replay", () => {
  it.each([
    ["C:\\Reports\\q3.xlsx", "q3.xlsx"],
    ["/home/ann/q3.xlsx", "q3.xlsx"],
    ["D:\\mixed/dir\\a b.csv", "a b.csv"],
    ["C:\\Reports\\", "C:\\Reports\\"],
    ["plain.txt", "plain.txt"],
  ])("the file name of %s is %s", (path, name) => {
    expect(fileName(path)).toBe(name);
  });

  it("asks about the file by its name and about the step after the one the last run stopped at", () => {
    expect(fileQuestion("C:\\Reports\\q3.xlsx")).toBe('This task opens "q3.xlsx". Use the same file, or pick a different one?');
    expect(resumeQuestion(4)).toBe("Last run of this task stopped partway (step 5). Resume, or start over?");
    expect(resumeLabel(4)).toBe("Resume from step 5");
  });

  type Case = {
    name: string;
    native: Record<string, Handler>;
    answers: string[];
    picked?: unknown;
    start: [Variables, number | undefined] | null;
    asked: string[];
    errors?: string[];
  };
  const FILES = () => ["C:\\Reports\\q3.xlsx", "C:\\Reports\\other.xlsx"];
  const cases: Case[] = [
    { name: "no files and no resume point start at once", native: { get_file_variables: () => [], get_resume_point: () => null }, answers: [], start: [{}, undefined], asked: [] },
    {
      name: "failed queries start with the recorded files from the beginning",
      native: { get_file_variables: () => { throw "x"; }, get_resume_point: () => { throw "y"; } },
      answers: [],
      start: [{}, undefined],
      asked: [],
    },
    { name: "a resume point of 0 asks nothing", native: { get_resume_point: () => 0 }, answers: [], start: [{}, undefined], asked: [] },
    {
      name: "Same file keeps the map empty",
      native: { get_file_variables: FILES },
      answers: ["Same file"],
      start: [{}, undefined],
      asked: ['This task opens "q3.xlsx". Use the same file, or pick a different one?'],
    },
    {
      name: "Pick different… maps the first recorded path to the picked one",
      native: { get_file_variables: FILES },
      answers: ["Pick different…"],
      picked: "D:\\q4.xlsx",
      start: [{ "C:\\Reports\\q3.xlsx": "D:\\q4.xlsx" }, undefined],
      asked: ['This task opens "q3.xlsx". Use the same file, or pick a different one?'],
    },
    { name: "a cancelled dialog keeps the map empty", native: { get_file_variables: FILES }, answers: ["Pick different…"], picked: null, start: [{}, undefined], asked: ["*"] },
    {
      name: "a dialog that cannot open says so and keeps the map empty",
      native: { get_file_variables: FILES },
      answers: ["Pick different…"],
      picked: new Error("no dialog"),
      start: [{}, undefined],
      asked: ["*"],
      errors: ["Could not open file picker — using recorded file"],
    },
    {
      name: "Resume starts at the step the last run stopped at",
      native: { get_resume_point: () => 4 },
      answers: ["Resume from step 5"],
      start: [{}, 4],
      asked: ["Last run of this task stopped partway (step 5). Resume, or start over?"],
    },
    { name: "Start over starts at step 0", native: { get_resume_point: () => 4 }, answers: ["Start over"], start: [{}, 0], asked: ["*"] },
    { name: "closing the file question ends the flow", native: { get_file_variables: FILES, get_resume_point: () => 2 }, answers: [], start: null, asked: ["*"] },
    { name: "closing the resume question ends the flow", native: { get_resume_point: () => 2 }, answers: [], start: null, asked: ["*"] },
    { name: "a file question closed by its close mark ends the flow", native: { get_file_variables: FILES, get_resume_point: () => 2 }, answers: [""], start: null, asked: ["*"] },
    { name: "a resume question closed by its close mark ends the flow", native: { get_resume_point: () => 2 }, answers: [""], start: null, asked: ["*"] },
  ];

  it.each(cases)("$name", async (c) => {
    const native = fakeNative(c.native);
    const asked: { message: string; labels: string[] }[] = [];
    const answers = [...c.answers];
    const start = vi.fn(async () => {});
    const errors: string[] = [];
    const flow = runReplayFlow("p1", {
      invoke: native.invoke,
      ask: (message, labels) => {
        asked.push({ message, labels });
        const a = answers.shift();
        // No answer: the toast was closed, the promise never settles.
        return a === undefined ? new Promise<string>(() => {}) : Promise.resolve(a);
      },
      pickFile: async () => {
        if (c.picked instanceof Error) throw c.picked;
        return c.picked;
      },
      start,
      error: (m) => errors.push(m),
    });
    await Promise.race([flow, new Promise((r) => setTimeout(r, 20))]);
    expect(asked.map((a) => a.message)).toEqual(c.asked.map((m, i) => (m === "*" ? asked[i]?.message : m)));
    for (const a of asked) expect(a.labels).toEqual(a.message.startsWith("This task opens") ? ["Same file", "Pick different…"] : [expect.stringMatching(/^Resume from step \d+$/), "Start over"]);
    if (c.start) expect(start).toHaveBeenCalledExactlyOnceWith("p1", ...c.start);
    else expect(start).not.toHaveBeenCalled();
    expect(errors).toEqual(c.errors ?? []);
    for (const q of native.calls.filter((x) => x.cmd.startsWith("get_"))) expect(q.args).toEqual({ patternId: "p1" });
  });

  it("a failed start shows the native text", async () => {
    const errors: string[] = [];
    await runReplayFlow("gone", {
      invoke: fakeNative({ get_file_variables: () => [] }).invoke,
      ask: async () => "",
      pickFile: async () => null,
      start: async () => {
        throw "Pattern not found";
      },
      error: (m) => errors.push(m),
    });
    expect(errors).toEqual(["Replay failed: Pattern not found"]);
  });
});

describe("one press, one start", () => {
  function gate() {
    const held: boolean[] = [];
    return { g: new PlayGate((h) => held.push(h)), held };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it.each([
    ["a start", async () => {}],
    ["a refused start", async () => { throw "A replay is already running"; }],
  ])("a second press before %s is answered runs nothing; after the answer Play is free again", async (_name, outcome) => {
    const { g, held } = gate();
    let answer!: () => void;
    const answered = new Promise<void>((r) => (answer = r));
    const flows: number[] = [];
    expect(g.press(() => { flows.push(1); return answered.then(outcome); })).toBe(true);
    expect(g.press(async () => { flows.push(2); })).toBe(false);
    expect(held).toEqual([true]);
    answer();
    await settle();
    expect(held).toEqual([true, false]);
    expect(g.press(async () => { flows.push(3); })).toBe(true);
    await settle();
    expect(flows).toEqual([1, 3]);
  });

  it("a question closed without an answer lets Play go", async () => {
    const { g, held } = gate();
    const flow = runReplayFlow("p1", {
      invoke: fakeNative({ get_resume_point: () => 2 }).invoke,
      ask: async () => "",
      pickFile: async () => null,
      start: async () => {},
      error: () => {},
    });
    g.press(() => flow);
    await settle();
    expect(held).toEqual([true, false]);
  });
});

describe("the run", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function run(handlers: Record<string, Handler>) {
    const native = fakeNative(handlers);
    const seen: (ReplayStatus | null)[] = [];
    const following: boolean[] = [];
    const r = new ReplayRun({ invoke: native.invoke, onStatus: (s) => seen.push(s), onFollowing: (f) => following.push(f), log: () => {} });
    return { r, native, seen, following, held: () => (seen.length ? seen[seen.length - 1] : null) };
  }

  // Play stays held from the start's answer until the end is seen, also before the first status.
  it.each([
    ["its end is seen", () => status({ running: false }), null],
    ["a poll fails", () => { throw "gone"; }, null],
    ["the page stops it", () => status(), "stop"],
  ] as [string, Handler, string | null][])("a started run is followed until %s", async (_name, poll, stop) => {
    const t = run({ get_replay_status: poll });
    await t.r.start("p1");
    expect(t.following).toEqual([true]);
    await vi.advanceTimersByTimeAsync(500);
    expect(t.following).toEqual([true]);
    if (stop) await t.r.stop();
    else await vi.advanceTimersByTimeAsync(500);
    expect(t.following).toEqual([true, false]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.following).toEqual([true, false]);
  });

  it("a refused start is not followed", async () => {
    const t = run({ start_replay: () => { throw "A replay is already running"; } });
    await expect(t.r.start("p1")).rejects.toBe("A replay is already running");
    expect(t.following).toEqual([]);
  });

  it("sends the start's arguments, shows the pill, and takes the first status a second later", async () => {
    const t = run({ get_replay_status: () => status() });
    await t.r.start("p1");
    await t.r.start("p2", { a: "b" }, 4);
    expect(t.native.of("start_replay").map((c) => c.args)).toEqual([
      { patternId: "p1", variables: {}, resumeFromStep: null },
      { patternId: "p2", variables: { a: "b" }, resumeFromStep: 4 },
    ]);
    expect(t.native.of("show_recorder_window")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(999);
    expect(t.seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.native.of("get_replay_status")).toHaveLength(1);
    expect(t.held()).toEqual(status());
    t.r.dispose();
  });

  it("a failed start hides the pill again and passes the failure on", async () => {
    const t = run({ start_replay: () => { throw "Pattern not found"; } });
    await expect(t.r.start("x")).rejects.toBe("Pattern not found");
    expect(t.native.calls.map((c) => c.cmd)).toEqual(["start_replay", "hide_recorder_window"]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.native.of("get_replay_status")).toHaveLength(0);
  });

  it("queries every second without waiting for a slow answer, taking answers as they arrive", async () => {
    const pending: ((s: ReplayStatus) => void)[] = [];
    const t = run({ get_replay_status: () => new Promise<ReplayStatus>((r) => pending.push(r)) });
    await t.r.start("p1");
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.native.of("get_replay_status").map((c) => c.at)).toEqual([1000, 2000, 3000]);
    pending[1](status({ current_step: 2 }));
    pending[0](status({ current_step: 1 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(t.seen.map((s) => s?.current_step)).toEqual([2, 1]);
    t.r.dispose();
  });

  it("holds a finished status for 3,000 ms, hides the pill and stops polling", async () => {
    let n = 0;
    const t = run({ get_replay_status: () => (++n < 3 ? status({ current_step: n }) : status({ running: false, current_step: 3 })) });
    await t.r.start("p1");
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.held()).toMatchObject({ running: false, current_step: 3 });
    expect(t.native.calls.at(-1)?.cmd).toBe("hide_recorder_window");
    await vi.advanceTimersByTimeAsync(2999);
    expect(t.held()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(t.held()).toBeNull();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.native.of("get_replay_status")).toHaveLength(3);
  });

  it("a failed poll drops the status at once and stops polling; a late answer of that poll is not taken", async () => {
    const pending: ((s: ReplayStatus) => void)[] = [];
    let n = 0;
    const t = run({
      get_replay_status: () => {
        n++;
        if (n === 1) return new Promise<ReplayStatus>((r) => pending.push(r));
        throw "Replay worker gone";
      },
    });
    await t.r.start("p1");
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.seen).toEqual([null]);
    expect(t.native.of("hide_recorder_window")).toHaveLength(1);
    pending[0](status());
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.seen).toEqual([null]);
    expect(t.native.of("get_replay_status")).toHaveLength(2);
  });

  it.each([
    ["while running", 1000],
    ["in the three seconds after the end", 2500],
  ])("the stop %s sends stop_replay, hides the pill and drops the status at once", async (_name, at) => {
    const t = run({ get_replay_status: () => status({ running: false }), stop_replay: () => { throw "not running"; } });
    await t.r.start("p1");
    await vi.advanceTimersByTimeAsync(at);
    await t.r.stop();
    expect(t.native.calls.slice(-2).map((c) => c.cmd)).toEqual(["stop_replay", "hide_recorder_window"]);
    expect(t.held()).toBeNull();
    const count = t.seen.length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.seen.length).toBe(count);
  });
});

describe("the end notification", () => {
  const ended = (over: Partial<ReplayStatus>) => status({ running: false, ...over });
  it.each([
    ["an error", ended({ error: "⚠️ Dangerous action 'Delete' failed", total_steps: 5 }), { title: "Replay failed", body: "⚠️ Dangerous action 'Delete' failed" }],
    ["1 step", ended({ total_steps: 1 }), { title: "Replay complete", body: "1 step replayed — you didn't have to touch it" }],
    ["5 steps", ended({ total_steps: 5 }), { title: "Replay complete", body: "5 steps replayed — you didn't have to touch it" }],
    ["0 steps", ended({ total_steps: 0 }), { title: "Replay complete", body: "Task finished" }],
    ["1 step the person paused or took over", ended({ total_steps: 1, person_stepped_in: true }), { title: "Replay complete", body: "1 step replayed" }],
    ["5 steps the person paused or took over", ended({ total_steps: 5, person_stepped_in: true }), { title: "Replay complete", body: "5 steps replayed" }],
    ["5 steps the person left alone", ended({ total_steps: 5, person_stepped_in: false }), { title: "Replay complete", body: "5 steps replayed — you didn't have to touch it" }],
    ["a stop (from the pill, or a poll before the page's stop_replay)", ended({ current_action: "Stopped by user", current_step: 3, total_steps: 5 }), { title: "Replay stopped", body: "Stopped at step 3 of 5" }],
    ["a stop before the first step", ended({ current_action: "Stopped by user", current_step: 0, total_steps: 5 }), { title: "Replay stopped", body: "Stopped at step 1 of 5" }],
    ["steps that did not work", ended({ error: "Replay finished with problems — 2 of 5 steps did not work (run #4)", total_steps: 5 }), { title: "Replay finished with problems", body: "2 of 5 steps did not work" }],
    ["an end state not confirmed", ended({ error: "Replay finished with problems — its end state was not confirmed (run #1)", total_steps: 5 }), { title: "Replay finished with problems", body: "its end state was not confirmed" }],
  ])("after a running status, a replay ended with %s notifies", (_name, s, notice) => {
    expect(endNotice(true, s, true)).toEqual(notice);
  });

  it.each([
    ["notifications are off", true, ended({}), false],
    ["the previous status was not running", false, ended({}), true],
    ["the status still runs", true, status(), true],
    ["no status is held (a failed poll, the page's stop)", true, null, true],
  ])("nothing when %s", (_name, wasRunning, s, on) => {
    expect(endNotice(wasRunning, s, on)).toBeNull();
  });

  it.each([
    ["a run that ends", [[status(), true], [ended({}), true], [null, true]], [null, "Replay complete", null]],
    ["a failed poll", [[status(), true], [null, true]], [null, null]],
    ["a stop from the pill", [[status(), true], [ended({ current_action: "Stopped by user" }), true], [null, true]], [null, "Replay stopped", null]],
    ["the page's stop after the end was held", [[status(), true], [ended({ error: "x" }), true], [null, true]], [null, "Replay failed", null]],
    ["notifications switched on while the end is held", [[status(), true], [ended({}), false], [ended({}), true]], [null, null, null]],
    ["a first status that has already ended", [[ended({}), true]], [null]],
    ["a second run", [[status(), true], [ended({}), true], [null, true], [status(), true], [ended({}), true]], [null, "Replay complete", null, null, "Replay complete"]],
  ] as [string, [ReplayStatus | null, boolean][], (string | null)[]][])("over %s", (_name, steps, titles) => {
    const w = new EndWatch();
    expect(steps.map(([s, on]) => w.next(s, on)?.title ?? null)).toEqual(titles);
  });

  const N = { title: "Replay complete", body: "Task finished" };
  it.each([
    ["granted", true, "denied", true, false],
    ["asked and granted", false, "granted", true, true],
    ["asked and denied", false, "denied", false, true],
  ])("permission %s", async (_name, granted, answer, sent, asked) => {
    const send = vi.fn(async () => {});
    const requestPermission = vi.fn(async () => answer);
    expect(await notify(N, { isPermissionGranted: async () => granted, requestPermission, send })).toBe(sent);
    expect(send).toHaveBeenCalledTimes(sent ? 1 : 0);
    if (sent) expect(send).toHaveBeenCalledWith(N);
    expect(requestPermission).toHaveBeenCalledTimes(asked ? 1 : 0);
  });

  it("failures are ignored", async () => {
    const fail = async () => {
      throw "no notifications";
    };
    expect(await notify(N, { isPermissionGranted: fail, requestPermission: fail, send: fail })).toBe(false);
    expect(await notify(N, { isPermissionGranted: async () => true, requestPermission: fail, send: fail })).toBe(false);
  });
});
