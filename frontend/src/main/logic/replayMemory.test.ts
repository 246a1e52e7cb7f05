import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ActionLine,
  failedText,
  failingSteps,
  riskAfter,
  riskMove,
  RiskSetting,
  stepTitle,
  summaryText,
} from "./replayMemory";
import { standIn } from "../../shell/standIn";

const rec = (step_index: unknown, label: unknown = null) => ({
  step_index,
  action_type: "click",
  label,
  error: "no effect",
  ts: 1,
  retry_count: 0,
});

describe("failing-step rows", () => {
  // failures, expected rows as [title, failed text]
  const cases: Array<[string, unknown, Array<[string, string]>]> = [
    [
      "indexes 4, 1, 4 with the labels Save, none, none",
      [rec(4, "Save"), rec(1), rec(4)],
      [
        ["Step 2", "failed 1×"],
        ["Step 5 — Save", "failed 2×"],
      ],
    ],
    [
      "the first non-empty label of a step, in list order",
      [rec(0, ""), rec(0, null), rec(0, "Open"), rec(0, "Close")],
      [["Step 1 — Open", "failed 4×"]],
    ],
    [
      "three Skip entries of one step count three",
      [rec(7), rec(7), rec(7), rec(2, "OK")],
      [
        ["Step 3 — OK", "failed 1×"],
        ["Step 8", "failed 3×"],
      ],
    ],
    ["steps sort as numbers, not as text", [rec(10), rec(9)], [["Step 10", "failed 1×"], ["Step 11", "failed 1×"]]],
    ["no records", [], []],
    ["failures that are not a list", { 0: rec(1) }, []],
    ["failures missing", undefined, []],
    ["records without a usable index are left out", [rec("3"), rec(-1), rec(1.5), null, 5, rec(0)], [["Step 1", "failed 1×"]]],
  ];
  it.each(cases)("%s", (_name, failures, rows) => {
    expect(failingSteps(failures).map((s) => [stepTitle(s), failedText(s)])).toEqual(rows);
  });
});

describe("the summary line", () => {
  it.each([
    [undefined, 0, "No failing steps — nothing to fix."],
    [0, 0, "No failing steps — nothing to fix."],
    [1, 0, "1 run · No failing steps — nothing to fix."],
    [3, 0, "3 runs · No failing steps — nothing to fix."],
    [3, 2, "3 runs · 2 steps the brain has struggled with."],
    [1, 1, "1 run · 1 step the brain has struggled with."],
    [0, 1, "1 step the brain has struggled with."],
    ["3", 2, "2 steps the brain has struggled with."],
  ])("run_count %j with %i rows", (runCount, rows, text) => {
    expect(summaryText(runCount, rows)).toBe(text);
  });
});

describe("the risk selection", () => {
  it.each([
    ["Standard", null, "Standard"],
    ["Standard", { risk_level: "Wild" }, "Wild"],
    ["Wild", { risk_level: "" }, "Wild"],
    ["Standard", { risk_level: 3 }, "Standard"],
    ["Conservative", {}, "Conservative"],
  ])("from %s a reply %j selects %s", (current, reply, selected) => {
    expect(riskAfter(current, reply)).toBe(selected);
  });

  it.each([
    ["Standard", "ArrowRight", "Wild"],
    ["Standard", "ArrowDown", "Wild"],
    ["Wild", "ArrowRight", "Conservative"],
    ["Standard", "ArrowLeft", "Conservative"],
    ["Conservative", "ArrowUp", "Wild"],
    ["Wild", "Home", "Conservative"],
    ["Conservative", "End", "Wild"],
    ["Unknown", "ArrowRight", "Conservative"],
    ["Unknown", "ArrowLeft", "Wild"],
    ["Standard", "Enter", null],
    ["Standard", "Tab", null],
  ])("from %s, %s moves to %s", (current, key, next) => {
    expect(riskMove(current, key)).toBe(next);
  });
});

describe("the diagnostic actions' message line", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function harness(answers: Array<() => Promise<unknown>>) {
    const shown: string[] = [];
    const sent: unknown[] = [];
    let refetches = 0;
    const invoke = standIn((cmd, args) => {
      sent.push([cmd, args]);
      return answers.shift()!();
    });
    const line = new ActionLine(
      invoke,
      (m) => shown.push(m),
      () => refetches++,
    );
    return { line, shown, sent, refetches: () => refetches };
  }
  const ok = (text: string) => () => Promise.resolve(text);
  const no = (text: string) => () => Promise.reject(text);

  it("a success shows the reply, refetches, and clears the line after 4,000 ms", async () => {
    const h = harness([ok("Step failure cleared — will retry next run")]);
    expect(await h.line.apply("p1", "Retry", 4)).toBe(true);
    expect(h.sent).toEqual([["apply_diagnostic_action", { patternId: "p1", action: "Retry", stepIndex: 4 }]]);
    expect(h.shown).toEqual(["Step failure cleared — will retry next run"]);
    expect(h.refetches()).toBe(1);
    vi.advanceTimersByTime(3999);
    expect(h.shown).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(h.shown).toEqual(["Step failure cleared — will retry next run", ""]);
  });

  it("a failure shows the error text and keeps it, without a refetch", async () => {
    const h = harness([no("A replay of this task is running")]);
    expect(await h.line.apply("p1", "Skip", 1)).toBe(false);
    vi.advanceTimersByTime(60000);
    expect(h.shown).toEqual(["A replay of this task is running"]);
    expect(h.refetches()).toBe(0);
  });

  it("a failure right after a success is not cleared by the success's timer", async () => {
    const h = harness([ok("Step will be skipped in future replays"), no("Unknown action: x")]);
    await h.line.apply("p1", "Skip", 1);
    vi.advanceTimersByTime(2000);
    await h.line.apply("p1", "Retry", 1);
    vi.advanceTimersByTime(10000);
    expect(h.shown).toEqual(["Step will be skipped in future replays", "Unknown action: x"]);
  });

  it("a second success restarts the 4,000 ms", async () => {
    const h = harness([ok("first"), ok("second")]);
    await h.line.apply("p1", "Skip", 1);
    vi.advanceTimersByTime(3000);
    await h.line.apply("p1", "Disable", 1);
    vi.advanceTimersByTime(3000);
    expect(h.shown).toEqual(["first", "second"]);
    vi.advanceTimersByTime(1000);
    expect(h.shown).toEqual(["first", "second", ""]);
  });

  it("after the panel is gone nothing is shown", async () => {
    const h = harness([ok("first"), ok("late")]);
    await h.line.apply("p1", "Skip", 1);
    const late = h.line.apply("p1", "Skip", 2);
    h.line.dispose();
    await late;
    vi.advanceTimersByTime(10000);
    expect(h.shown).toEqual(["first"]);
    expect(h.refetches()).toBe(1);
  });
});

describe("the risk level's selection", () => {
  const RUNNING = "A replay of this task is running";
  type Step = ["read", string | null] | ["choose", string, boolean];
  type Case = { name: string; steps: Step[]; shown: string[]; errors: string[] };
  const cases: Case[] = [
    { name: "a refused choice goes back to the default when nothing was stored", steps: [["choose", "Wild", false]], shown: ["Wild", "Standard"], errors: [RUNNING] },
    { name: "a refused choice goes back to the level read", steps: [["read", "Conservative"], ["choose", "Wild", false]], shown: ["Conservative", "Wild", "Conservative"], errors: [RUNNING] },
    {
      name: "a refused choice goes back to the last level stored by a choice",
      steps: [["read", "Conservative"], ["choose", "Standard", true], ["choose", "Wild", false]],
      shown: ["Conservative", "Standard", "Wild", "Standard"],
      errors: [RUNNING],
    },
    { name: "a stored choice stays, silently", steps: [["read", null], ["choose", "Wild", true]], shown: ["Standard", "Wild"], errors: [] },
  ];

  it.each(cases)("$name", async (c) => {
    const shown: string[] = [];
    const errors: string[] = [];
    const sent: unknown[] = [];
    let refuse = false;
    const invoke = standIn(async (cmd, args) => {
      sent.push([cmd, args]);
      if (refuse) throw RUNNING;
      return null;
    });
    const s = new RiskSetting(invoke, "p1", (l) => shown.push(l), (e) => errors.push(e));
    for (const step of c.steps) {
      if (step[0] === "read") s.read({ risk_level: step[1] }, s.mark());
      else {
        refuse = !step[2];
        expect(await s.choose(step[1] as "Wild")).toBe(step[2]);
      }
    }
    expect(shown).toEqual(c.shown);
    expect(errors).toEqual(c.errors);
    expect(sent).toEqual(c.steps.filter((x) => x[0] === "choose").map((x) => ["set_risk_level", { patternId: "p1", risk: x[1] }]));
  });

  it("a refusal that comes after a later choice does not move the selection", async () => {
    const shown: string[] = [];
    const answers: Array<(ok: boolean) => void> = [];
    const invoke = standIn(() => new Promise((resolve, reject) => answers.push((ok) => (ok ? resolve(null) : reject(RUNNING)))));
    const s = new RiskSetting(invoke, "p1", (l) => shown.push(l), () => {});
    const first = s.choose("Wild");
    const second = s.choose("Conservative");
    answers[0](false);
    answers[1](true);
    await Promise.all([first, second]);
    expect(shown).toEqual(["Wild", "Conservative"]);
  });

  it("a read asked before a choice does not move the selection", () => {
    const shown: string[] = [];
    const s = new RiskSetting(standIn(async () => null), "p1", (l) => shown.push(l), () => {});
    const mark = s.mark();
    void s.choose("Wild");
    s.read({ risk_level: "Conservative" }, mark);
    expect(shown).toEqual(["Wild"]);
  });
});
