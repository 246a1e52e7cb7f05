// What the replay-memory panel of a task shows and does, apart from drawing it: the risk levels, the
// failing-step rows built from the failure records, the summary line, and the diagnostic actions
// with their message line.
import type { Invoke } from "../../shell";
import { plural } from "./groups";

// Offered in this order.
export const RISK_LEVELS = ["Conservative", "Standard", "Wild"] as const;
export type RiskLevel = (typeof RISK_LEVELS)[number];
export const DEFAULT_RISK = "Standard";

export const DIAGNOSTIC_ACTIONS = ["Retry", "Skip", "Disable"] as const;
export type DiagnosticAction = (typeof DIAGNOSTIC_ACTIONS)[number];

// A successful action's message stays this long.
export const MESSAGE_MS = 4000;

// Texts from the native side longer than this are cut before they are shown.
const MAX_TEXT = 500;
// More failure records than this are not looked at (a memory file is small; this bounds a bad one).
const MAX_RECORDS = 10000;

// The reply of get_replay_memory, as far as the panel reads it.
export type ReplayMemory = {
  risk_level?: unknown;
  run_count?: unknown;
  failures?: unknown;
};

export type FailingStep = { stepIndex: number; count: number; label: string | null };

// One row per failing step: the records grouped by step index, counted, labelled with the first
// non-empty label among them, smallest step first. Anything but a list reads as no failures; a
// record without a whole, non-negative step index is left out.
export function failingSteps(failures: unknown): FailingStep[] {
  if (!Array.isArray(failures)) return [];
  const groups = new Map<number, FailingStep>();
  for (const record of failures.slice(0, MAX_RECORDS)) {
    if (!record || typeof record !== "object") continue;
    const { step_index: index, label } = record as { step_index?: unknown; label?: unknown };
    if (typeof index !== "number" || !Number.isSafeInteger(index) || index < 0) continue;
    let group = groups.get(index);
    if (!group) {
      group = { stepIndex: index, count: 0, label: null };
      groups.set(index, group);
    }
    group.count++;
    if (group.label === null && typeof label === "string" && label !== "") group.label = label.slice(0, MAX_TEXT);
  }
  return [...groups.values()].sort((a, b) => a.stepIndex - b.stepIndex);
}

export function summaryText(runCount: unknown, rows: number): string {
  const runs = typeof runCount === "number" && runCount > 0 ? plural(runCount, "run") + " · " : "";
  if (rows === 0) return runs + "No failing steps — nothing to fix.";
  return runs + plural(rows, "step") + " the brain has struggled with.";
}

export function stepTitle(step: FailingStep): string {
  return `Step ${step.stepIndex + 1}` + (step.label ? " — " + step.label : "");
}

export function failedText(step: FailingStep): string {
  return `failed ${step.count}×`;
}

// The selection after a reply: a non-empty risk level replaces it.
export function riskAfter(current: string, memory: ReplayMemory | null): string {
  const level = memory?.risk_level;
  return typeof level === "string" && level !== "" ? level.slice(0, MAX_TEXT) : current;
}

// The level an arrow key moves the selection to, as in a radio group: right and down go to the
// next, left and up to the previous, both wrapping; Home and End to the first and the last. Null
// for any other key. From a level that is none of the three, the arrows start at the ends.
export function riskMove(current: string, key: string): RiskLevel | null {
  const n = RISK_LEVELS.length;
  const i = RISK_LEVELS.indexOf(current as RiskLevel);
  switch (key) {
    case "ArrowRight":
    case "ArrowDown":
      return RISK_LEVELS[i < 0 ? 0 : (i + 1) % n];
    case "ArrowLeft":
    case "ArrowUp":
      return RISK_LEVELS[i < 0 ? n - 1 : (i - 1 + n) % n];
    case "Home":
      return RISK_LEVELS[0];
    case "End":
      return RISK_LEVELS[n - 1];
    default:
      return null;
  }
}

export async function fetchReplayMemory(invoke: Invoke, patternId: string): Promise<ReplayMemory | null> {
  try {
    const reply = await invoke("get_replay_memory", { patternId });
    return reply && typeof reply === "object" ? (reply as ReplayMemory) : null;
  } catch {
    return null;
  }
}

function replyText(reason: unknown): string {
  if (typeof reason === "string") return reason.slice(0, MAX_TEXT);
  if (reason instanceof Error) return reason.message.slice(0, MAX_TEXT);
  return String(reason).slice(0, MAX_TEXT);
}

// The risk level the panel shows, and the level last stored. A choice shows at once and is sent; a
// refused one hands its error on and the selection goes back to the stored level (unless a later
// choice was made meanwhile). A read of the memory, asked when no choice has been made since,
// gives the stored level and the selection.
export class RiskSetting {
  private stored: string = DEFAULT_RISK;
  private choices = 0;

  constructor(
    private readonly invoke: Invoke,
    private readonly patternId: string,
    private readonly show: (level: string) => void,
    private readonly refused: (text: string) => void,
  ) {}

  // Taken when a read of the memory is asked; handed back to read() with its reply.
  mark(): number {
    return this.choices;
  }

  read(memory: ReplayMemory | null, mark: number): void {
    if (mark !== this.choices) return;
    this.stored = riskAfter(this.stored, memory);
    this.show(this.stored);
  }

  async choose(level: RiskLevel): Promise<boolean> {
    const n = ++this.choices;
    this.show(level);
    try {
      await this.invoke("set_risk_level", { patternId: this.patternId, risk: level });
    } catch (reason) {
      this.refused(replyText(reason));
      if (n === this.choices) this.show(this.stored);
      return false;
    }
    this.stored = level;
    return true;
  }
}

export type Timers = {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
};

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

// The message line under the rows and the actions that write it. A successful action shows its
// reply, refetches the memory and clears the line 4,000 ms later; a failed one shows its error
// text, which stays until the next successful action replaces it (an earlier success's clearing
// no longer applies to it).
export class ActionLine {
  private timer: unknown = null;
  private disposed = false;

  constructor(
    private readonly invoke: Invoke,
    private readonly show: (message: string) => void,
    private readonly refetch: () => void,
    private readonly timers: Timers = realTimers,
  ) {}

  async apply(patternId: string, action: DiagnosticAction, stepIndex: number): Promise<boolean> {
    let reply: unknown;
    try {
      reply = await this.invoke("apply_diagnostic_action", { patternId, action, stepIndex });
    } catch (reason) {
      this.refused(replyText(reason));
      return false;
    }
    if (this.disposed) return true;
    this.cancel();
    this.show(typeof reply === "string" ? reply.slice(0, MAX_TEXT) : "");
    this.refetch();
    this.timer = this.timers.set(() => {
      this.timer = null;
      if (!this.disposed) this.show("");
    }, MESSAGE_MS);
    return true;
  }

  // A refusal's text, shown until the next successful action replaces it.
  refused(text: string): void {
    if (this.disposed) return;
    this.cancel();
    this.show(text);
  }

  // The panel is gone: nothing is shown any more.
  dispose(): void {
    this.disposed = true;
    this.cancel();
  }

  private cancel(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }
}
