import { describe, expect, it } from "vitest";
import { EMPTY_FEED, FEED_LIMIT, markerOf, nextFeed, type FeedState } from "./feed";
import type { ReplayStatus } from "./status";

const at = (current_step: number, current_action: string): ReplayStatus => ({
  running: true,
  current_step,
  total_steps: 100,
  current_action,
  error: null,
});

function run(polls: (ReplayStatus | null)[], from: FeedState = EMPTY_FEED): FeedState {
  return polls.reduce<FeedState>((s, r) => nextFeed(s, r), from);
}

describe("nextFeed", () => {
  it.each<[string, (ReplayStatus | null)[], [number, string][]]>([
    ["first action", [at(1, "Open Excel")], [[1, "Open Excel"]]],
    ["a repeated report is one entry", [at(1, "Open Excel"), at(1, "Open Excel")], [[1, "Open Excel"]]],
    [
      "the same text at a new step is a new entry",
      [at(1, "Click Save"), at(2, "Click Save")],
      [
        [1, "Click Save"],
        [2, "Click Save"],
      ],
    ],
    ["an empty action changes nothing", [at(1, "Open Excel"), at(2, "")], [[1, "Open Excel"]]],
    [
      "a key seen earlier in the replay is not added again",
      [at(1, "A"), at(2, "B"), at(1, "A")],
      [
        [1, "A"],
        [2, "B"],
      ],
    ],
    ["no replay empties the feed", [at(1, "A"), at(2, "B"), null], []],
    ["a new replay after an empty poll starts afresh", [at(1, "A"), null, at(1, "A")], [[1, "A"]]],
  ])("%s", (_name, polls, entries) => {
    expect(run(polls).feed).toEqual(entries.map(([step, text]) => ({ step, text })));
  });

  it("keeps the last 60 entries: the 61st drops the oldest", () => {
    const polls = Array.from({ length: FEED_LIMIT + 1 }, (_, i) => at(i + 1, `Action ${i + 1}`));
    const s = run(polls);
    expect(s.feed).toHaveLength(60);
    expect(s.feed[0]).toEqual({ step: 2, text: "Action 2" });
    expect(s.feed[59]).toEqual({ step: 61, text: "Action 61" });
  });

  it("does not bring back a dropped entry that is reported again", () => {
    const polls = Array.from({ length: FEED_LIMIT + 1 }, (_, i) => at(i + 1, `Action ${i + 1}`));
    const s = run([...polls, at(1, "Action 1")]);
    expect(s.feed).toHaveLength(60);
    expect(s.feed[0]).toEqual({ step: 2, text: "Action 2" });
  });

  it("returns the same state when nothing changes", () => {
    const s = run([at(1, "A")]);
    expect(nextFeed(s, at(1, "A"))).toBe(s);
    expect(nextFeed(s, at(2, ""))).toBe(s);
    expect(nextFeed(EMPTY_FEED, null)).toBe(EMPTY_FEED);
  });

  it("leaves the state it was given untouched", () => {
    const s = run([at(1, "A")]);
    nextFeed(s, at(2, "B"));
    expect(s.feed).toEqual([{ step: 1, text: "A" }]);
    expect([...s.seen]).toEqual(["1:A"]);
  });
});

describe("the marks of the feed", () => {
  it.each([
    ["a step that went by", 2, false, [], "done"],
    ["the newest step", 3, true, [], "current"],
    ["a step that did not work", 2, false, [2], "not_done"],
    ["the newest step, which did not work", 3, true, [1, 3], "not_done"],
    ["a status of an older program", 2, false, undefined, "done"],
  ] as [string, number, boolean, number[] | undefined, string][])("%s", (_name, step, newest, notDone, marker) => {
    expect(markerOf(step, newest, notDone)).toBe(marker);
  });
});
