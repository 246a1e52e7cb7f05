import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TaskGroup } from "../types";
import {
  DropTracker,
  confidenceBackground,
  confidenceColor,
  confidenceOf,
  detailConfidenceLabel,
  filterGroups,
  formatDuration,
  homeConfidenceLabel,
  moreRecordingsRequest,
  orderAfterDrop,
  percent,
  plural,
  recordingDay,
  sideOf,
  type DropState,
} from "./groups";

const group = (task_name: string, task_type: string, dominant_app: string): TaskGroup => ({
  task_name,
  task_type,
  dominant_app,
  confidence: 0.5,
  pattern_id: null,
  total_duration_ms: 0,
  boxes: [],
});

describe("search", () => {
  const groups = [
    group("Monthly Excel report", "Report", "Notes"),
    group("Invoices", "Invoices", "EXCEL.EXE"),
    group("Mail round", "excel-mail", "Mail"),
    group("Backup", "Backup", undefined as unknown as string),
  ];
  const names = (search: string) => filterGroups(groups, search).map((g) => g.task_name);

  it.each([
    ["", ["Monthly Excel report", "Invoices", "Mail round", "Backup"]],
    ["   ", ["Monthly Excel report", "Invoices", "Mail round", "Backup"]],
    ["excel", ["Monthly Excel report", "Invoices", "Mail round"]],
    ["  EXCEL.exe ", ["Invoices"]],
    ["backup", ["Backup"]],
    ["undefined", []],
    ["word", []],
  ])("%j shows %j in the list's order", (search, expected) => {
    expect(names(search)).toEqual(expected);
  });
});

describe("texts", () => {
  it.each([
    [0, "0s"],
    [499, "0s"],
    [500, "1s"],
    [42000, "42s"],
    [59499, "59s"],
    [59500, "1m 0s"],
    [65400, "1m 5s"],
    [3725000, "62m 5s"],
  ])("duration %d ms is %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    ["14 Mar 2025, 09:30", "14 Mar 2025"],
    ["14 Mar 2025, 09:30, late", "14 Mar 2025"],
    ["no comma", "no comma"],
    ["", ""],
  ])("the day of %j is %j", (date, day) => {
    expect(recordingDay(date)).toBe(day);
  });

  it.each([
    [0, "0 recordings"],
    [1, "1 recording"],
    [2, "2 recordings"],
  ])("%d counts as %s", (n, text) => {
    expect(plural(n, "recording")).toBe(text);
  });
});

describe("confidence", () => {
  it.each([
    // c, colour, pill background, home label, detail label, percentage
    [0, "--conf-low", "--danger-subtle", "Needs more data", "Needs more data", "0%"],
    [0.49, "--conf-low", "--danger-subtle", "Needs more data", "Needs more data", "49%"],
    [0.5, "--conf-med", "--warning-subtle", "Needs more data", "Still learning", "50%"],
    [0.6, "--conf-med", "--warning-subtle", "Still learning", "Still learning", "60%"],
    [0.7, "--conf-med", "--warning-subtle", "Still learning", "Learning well", "70%"],
    [0.8, "--conf-high", "--success-subtle", "Still learning", "Learning well", "80%"],
    [0.85, "--conf-high", "--success-subtle", "Still learning", "Learning well", "85%"],
    [0.9, "--conf-high", "--success-subtle", "Ready to automate", "Ready to automate", "90%"],
    [0.996, "--conf-high", "--success-subtle", "Ready to automate", "Ready to automate", "100%"],
  ])("%d: %s on %s, %s / %s, %s", (c, colour, background, home, detail, pct) => {
    expect(confidenceColor(c)).toBe(`var(${colour})`);
    expect(confidenceBackground(c)).toBe(`var(${background})`);
    expect(homeConfidenceLabel(c)).toBe(home);
    expect(detailConfidenceLabel(c)).toBe(detail);
    expect(percent(c)).toBe(pct);
  });

  it.each([
    [null, 0],
    [Number.NaN, 0],
    [0.42, 0.42],
    // Stored as 32-bit floats and sent as they read back: they meet their thresholds.
    [0.699999988, 0.7],
    [0.8999999762, 0.9],
    [Math.fround(0.5), 0.5],
    [0.6999999, 0.6999999],
  ])("a confidence of %s counts as %d", (confidence, c) => {
    expect(confidenceOf({ confidence })).toBe(c);
  });

  it("a stored 0.9 is ready to automate and asks for nothing more", () => {
    const c = confidenceOf({ confidence: 0.8999999762 });
    expect([homeConfidenceLabel(c), detailConfidenceLabel(c), moreRecordingsRequest(c, 4), percent(c)]).toEqual([
      "Ready to automate",
      "Ready to automate",
      "",
      "90%",
    ]);
    expect(detailConfidenceLabel(confidenceOf({ confidence: 0.699999988 }))).toBe("Learning well");
  });

  it.each([
    [0.85, 2, " — record 3 more times to improve"],
    [0.85, 4, " — record 1 more time to improve"],
    [0.85, 6, " — record 1 more time to improve"],
    [0, 0, " — record 5 more times to improve"],
    [0.9, 1, ""],
    [1, 0, ""],
  ])("confidence %d with %d recordings asks %j", (c, boxes, text) => {
    expect(moreRecordingsRequest(c, boxes)).toBe(text);
  });
});

describe("the order after a drop", () => {
  const order = ["a", "b", "c", "d"];
  it.each([
    ["a", "c", "before", ["b", "a", "c", "d"]],
    ["a", "c", "after", ["b", "c", "a", "d"]],
    ["d", "a", "before", ["d", "a", "b", "c"]],
    ["d", "a", "after", ["a", "d", "b", "c"]],
    ["b", "d", "after", ["a", "c", "d", "b"]],
    ["c", "b", "after", ["a", "b", "c", "d"]],
    ["a", "a", "after", ["a", "b", "c", "d"]],
    ["x", "a", "before", ["a", "b", "c", "d"]],
    ["a", "x", "before", ["a", "b", "c", "d"]],
  ] as const)("%s dropped %2$s %3$s gives %4$j", (dragged, target, placement, expected) => {
    expect(orderAfterDrop(order, dragged, target, placement)).toEqual(expected);
  });
});

describe("sides", () => {
  it.each([
    [10, 20, "above"],
    [20, 20, "below"],
    [30, 20, "below"],
  ] as const)("top %d against middle %d is %s", (top, middle, side) => {
    expect(sideOf(top, middle)).toBe(side);
  });
});

describe("the drop indicator", () => {
  let changes: DropState[];
  let tracker: DropTracker;
  beforeEach(() => {
    vi.useFakeTimers();
    changes = [];
    tracker = new DropTracker((s) => changes.push(s));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("shows before or after by the side until the row rests 600 ms on one target, then merge", () => {
    tracker.start("a");
    tracker.over("b", "above");
    expect(tracker.current).toEqual({ target: "b", indicator: "before" });
    vi.advanceTimersByTime(599);
    expect(tracker.current.indicator).toBe("before");
    vi.advanceTimersByTime(1);
    expect(tracker.current).toEqual({ target: "b", indicator: "merge" });
    // once merging, the side no longer matters
    tracker.over("b", "below");
    expect(tracker.current.indicator).toBe("merge");
    expect(tracker.drop()).toEqual({ kind: "merge", source: "a", target: "b" });
    expect(tracker.current).toEqual({ target: null, indicator: null });
  });

  it("starts the wait afresh on a new target and drops the merge of the old one", () => {
    tracker.start("a");
    tracker.over("b", "above");
    vi.advanceTimersByTime(400);
    tracker.over("c", "below");
    vi.advanceTimersByTime(400);
    expect(tracker.current).toEqual({ target: "c", indicator: "after" });
    vi.advanceTimersByTime(200);
    expect(tracker.current.indicator).toBe("merge");
    tracker.over("d", "above");
    expect(tracker.current).toEqual({ target: "d", indicator: "before" });
    expect(tracker.drop()).toEqual({ kind: "move", source: "a", target: "d", placement: "before" });
  });

  it.each([
    ["no target", null],
    ["its own row", "a"],
  ])("clears target, indicator and the wait over %s", (_what, target) => {
    tracker.start("a");
    tracker.over("b", "below");
    tracker.over(target, "below");
    expect(tracker.current).toEqual({ target: null, indicator: null });
    vi.advanceTimersByTime(1000);
    expect(tracker.current).toEqual({ target: null, indicator: null });
    expect(tracker.drop()).toEqual({ kind: "none" });
  });

  it("never merges when merging is off (a keyboard drag)", () => {
    tracker.start("a", { merge: false });
    tracker.over("b", "below");
    vi.advanceTimersByTime(5000);
    expect(tracker.drop()).toEqual({ kind: "move", source: "a", target: "b", placement: "after" });
  });

  it("forgets the wait on drop and on cancel", () => {
    tracker.start("a");
    tracker.over("b", "above");
    expect(tracker.drop().kind).toBe("move");
    tracker.start("a");
    tracker.over("b", "above");
    tracker.cancel();
    vi.advanceTimersByTime(1000);
    expect(tracker.current).toEqual({ target: null, indicator: null });
    expect(changes.at(-1)).toEqual({ target: null, indicator: null });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("ignores targets outside a drag", () => {
    tracker.over("b", "above");
    expect(tracker.current).toEqual({ target: null, indicator: null });
    expect(changes).toEqual([]);
  });
});
