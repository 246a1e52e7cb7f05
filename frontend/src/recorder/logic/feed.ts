// The replay feed: the actions a running replay has reported, oldest first.
import type { ReplayStatus } from "./status";

export const FEED_LIMIT = 60;

export type FeedEntry = { step: number; text: string };
export type FeedState = { readonly feed: readonly FeedEntry[]; readonly seen: ReadonlySet<string> };

export const EMPTY_FEED: FeedState = { feed: [], seen: new Set() };

export function feedKey(step: number, text: string): string {
  return `${step}:${text}`;
}

// One poll's effect on the feed. Returns the same state object when nothing changes, so a caller
// can tell a change by identity.
// - no replay: the feed and the keys seen are emptied;
// - a replay with an action not seen at this step: the action is appended, the oldest entries drop
//   out beyond the limit;
// - a replay with an empty action, or one already seen at this step: no change.
export function nextFeed(state: FeedState, replay: ReplayStatus | null): FeedState {
  if (!replay) {
    return state.feed.length === 0 && state.seen.size === 0 ? state : EMPTY_FEED;
  }
  const text = replay.current_action;
  if (text === "") return state;
  const key = feedKey(replay.current_step, text);
  if (state.seen.has(key)) return state;
  const seen = new Set(state.seen);
  seen.add(key);
  const feed = [...state.feed, { step: replay.current_step, text }];
  return { feed: feed.length > FEED_LIMIT ? feed.slice(feed.length - FEED_LIMIT) : feed, seen };
}

// The mark of a feed entry: a step that did not work (whatever came after it), the newest entry,
// or one that went by.
export type Marker = "not_done" | "current" | "done";

export function markerOf(step: number, newest: boolean, notDone: readonly number[] | undefined): Marker {
  if (notDone?.includes(step)) return "not_done";
  return newest ? "current" : "done";
}

export const MARKER_TEXT: Record<Marker, string> = { not_done: "✗", current: "▸", done: "✓" };
export const MARKER_LABEL: Record<Marker, string> = { not_done: "did not work", current: "now", done: "done" };
