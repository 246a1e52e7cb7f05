// Rules of the task-group views kept apart from React: search, the texts and colours of a group,
// the order after a drop, and what the drop indicator shows while a row is dragged.
import type { TaskGroup } from "../types";

// ---- Search ---------------------------------------------------------------------------------

export function searchQuery(search: string): string {
  return search.trim().toLowerCase();
}

// The groups shown for a search text, in the list's order: all of them for a blank text, else
// those whose name, key or application contains it (case aside).
export function filterGroups(groups: TaskGroup[], search: string): TaskGroup[] {
  const q = searchQuery(search);
  if (!q) return groups;
  return groups.filter((g) =>
    [g.task_name, g.task_type, g.dominant_app].some((field) => (field ?? "").toLowerCase().includes(q)),
  );
}

// ---- Texts ----------------------------------------------------------------------------------

// "42s" under a minute, else "1m 5s"; to the nearest whole second.
export function formatDuration(ms: number): string {
  const seconds = Math.round((Number.isFinite(ms) ? Math.max(0, ms) : 0) / 1000);
  const minutes = Math.floor(seconds / 60);
  return minutes === 0 ? `${seconds}s` : `${minutes}m ${seconds % 60}s`;
}

// The day of a recording's date "14 Mar 2025, 09:30": the text before the first comma.
export function recordingDay(date: string): string {
  const comma = date.indexOf(",");
  return comma < 0 ? date : date.slice(0, comma);
}

// "1 recording", "2 recordings".
export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

// ---- Confidence -----------------------------------------------------------------------------

// A group's confidence as it was stored: the native side keeps it as a 32-bit float, which reads
// back a hair off its value (0.7 comes as 0.699999988, 0.9 as 0.8999999762); seven significant
// digits, what such a float holds, give the stored value back, so that it meets its thresholds.
export function confidenceOf(group: Pick<TaskGroup, "confidence">): number {
  const c = group.confidence;
  if (typeof c !== "number" || !Number.isFinite(c)) return 0;
  return Number(c.toPrecision(7));
}

export function confidenceColor(c: number): string {
  if (c >= 0.8) return "var(--conf-high)";
  if (c >= 0.5) return "var(--conf-med)";
  return "var(--conf-low)";
}

// The background of the detail view's percentage pill.
export function confidenceBackground(c: number): string {
  if (c >= 0.8) return "var(--success-subtle)";
  if (c >= 0.5) return "var(--warning-subtle)";
  return "var(--danger-subtle)";
}

export function homeConfidenceLabel(c: number): string {
  if (c >= 0.9) return "Ready to automate";
  if (c >= 0.6) return "Still learning";
  return "Needs more data";
}

export function detailConfidenceLabel(c: number): string {
  if (c >= 0.9) return "Ready to automate";
  if (c >= 0.7) return "Learning well";
  if (c >= 0.5) return "Still learning";
  return "Needs more data";
}

// What follows the detail view's label: a request for more recordings while the confidence is
// below 0.9, asking for as many as it takes to reach five (at least one).
export function moreRecordingsRequest(c: number, boxCount: number): string {
  if (c >= 0.9) return "";
  const k = Math.max(1, 5 - boxCount);
  return ` — record ${k} more time${k === 1 ? "" : "s"} to improve`;
}

// "85%": the confidence as a whole percentage.
export function percent(c: number): string {
  return `${Math.round(c * 100)}%`;
}

// ---- Drag and drop --------------------------------------------------------------------------

export type DropIndicator = "before" | "after" | "merge" | null;
export type Side = "above" | "below";

// Whether the dragged row's top lies above the target's vertical middle.
export function sideOf(draggedTop: number, targetMiddle: number): Side {
  return draggedTop < targetMiddle ? "above" : "below";
}

// The order of every group after dropping `dragged` before or after `target`: the keys in the
// current order without the dragged one, the dragged one put at the target's place ("before") or
// just after it ("after"). The order is unchanged when either key is unknown.
export function orderAfterDrop(
  order: string[],
  dragged: string,
  target: string,
  placement: "before" | "after",
): string[] {
  if (dragged === target || !order.includes(dragged) || !order.includes(target)) return order.slice();
  const rest = order.filter((k) => k !== dragged);
  const at = rest.indexOf(target) + (placement === "after" ? 1 : 0);
  return [...rest.slice(0, at), dragged, ...rest.slice(at)];
}

export type DropState = { target: string | null; indicator: DropIndicator };

export type DropResult =
  | { kind: "none" }
  | { kind: "merge"; source: string; target: string }
  | { kind: "move"; source: string; target: string; placement: "before" | "after" };

type Timers = {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
};

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export const MERGE_DELAY_MS = 600;

// What the drop indicator shows during one drag. over() runs each time the row under the dragged
// row changes; resting MERGE_DELAY_MS on the same target turns the indicator into "merge" (when
// merging is allowed: it is a pointer gesture); otherwise the side of the dragged row's top against
// the target's middle gives "before" or "after". A new target starts its wait afresh and drops a
// "merge" shown for the previous one, so that a merge always names the row rested on.
export class DropTracker {
  private dragged: string | null = null;
  private state: DropState = { target: null, indicator: null };
  private timer: unknown = null;
  private mergeAllowed = true;

  constructor(
    private readonly onChange: (state: DropState) => void,
    private readonly timers: Timers = realTimers,
    private readonly mergeDelayMs = MERGE_DELAY_MS,
  ) {}

  start(dragged: string, { merge = true }: { merge?: boolean } = {}): void {
    this.stopTimer();
    this.dragged = dragged;
    this.mergeAllowed = merge;
    this.set({ target: null, indicator: null });
  }

  over(target: string | null, side: Side): void {
    if (this.dragged === null) return;
    if (target === null || target === this.dragged) {
      this.stopTimer();
      this.set({ target: null, indicator: null });
      return;
    }
    let indicator = this.state.indicator;
    if (target !== this.state.target) {
      this.stopTimer();
      if (indicator === "merge") indicator = null;
      if (this.mergeAllowed) {
        this.timer = this.timers.set(() => {
          this.timer = null;
          if (this.state.target === target) this.set({ target, indicator: "merge" });
        }, this.mergeDelayMs);
      }
    }
    if (indicator !== "merge") indicator = side === "above" ? "before" : "after";
    this.set({ target, indicator });
  }

  // Ends the drag; answers what the drop asks for.
  drop(): DropResult {
    const source = this.dragged;
    const { target, indicator } = this.state;
    this.cancel();
    if (source === null || target === null || target === source || indicator === null) return { kind: "none" };
    if (indicator === "merge") return { kind: "merge", source, target };
    return { kind: "move", source, target, placement: indicator };
  }

  cancel(): void {
    this.stopTimer();
    this.dragged = null;
    this.set({ target: null, indicator: null });
  }

  get current(): DropState {
    return this.state;
  }

  private set(next: DropState): void {
    if (next.target === this.state.target && next.indicator === this.state.indicator) return;
    this.state = next;
    this.onChange(next);
  }

  private stopTimer(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }
}
