// The rules of a recording as the main page runs it: the session's timing (the capture loop, the
// status poll, the stop and the wait for the analysis), the four-hour idle question, the prompt
// about sensitive data after a recording, and the texts the home view shows.
import type { Invoke } from "../../shell";
import type { Box, RecordingStatus } from "../types";
import { formatDuration, plural } from "./groups";

export const FIRST_CAPTURE_MS = 1000;
export const FALLBACK_CAPTURE_INTERVAL_MS = 4000;
export const STATUS_POLL_MS = 10_000;
export const PROCESSING_POLL_MS = 1000;
export const PROCESSING_WAIT_MS = 60_000;
export const IDLE_QUESTION_MS = 14_400_000;


// A start or a stop that has been asked for and not yet answered: while one is out, the Start and
// Stop buttons are disabled and further presses send nothing.
export type RecordingPending = "start" | "stop" | null;

export type RecordingState = {
  status: RecordingStatus;
  frameCount: number;
  processing: boolean;
  durationMs: number;
  idleMs: number;
  pending: RecordingPending;
};

export const IDLE_STATE: RecordingState = {
  status: "idle",
  frameCount: 0,
  processing: false,
  durationMs: 0,
  idleMs: 0,
  pending: null,
};

// Called with a stopped recording once its analysis is over: at once after the stop's `done` when
// the wait saw the analysis end, and `late` when the 60 seconds cut the wait short and the page went
// on asking until the analysis ended.
export type OnLearned = (box: Box, late: boolean) => void;

export type SessionDeps = {
  invoke: Invoke;
  // The main window: hidden while recording, shown and focused again at the stop.
  hideMain(): Promise<unknown>;
  showMain(): Promise<unknown>;
  // Called with every new state.
  onChange(state: RecordingState): void;
  log?(message: string, detail: unknown): void;
};

type Timer = ReturnType<typeof setTimeout>;

// The text of a failure as the user reads it: native failures arrive as their text.
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}

function optionalText(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}

// One recording session at a time. The page paces the frame captures (one pass in flight, the next
// one scheduled after the previous has ended), polls the recording status, and after the stop
// waits for the native analysis before handing over the new recording.
export class RecordingSession {
  private state: RecordingState = IDLE_STATE;
  private active = false;
  private captureTimer: Timer | null = null;
  private statusTimer: ReturnType<typeof setInterval> | null = null;
  private processingTimer: ReturnType<typeof setInterval> | null = null;
  private capTimer: Timer | null = null;
  private finish: (() => void) | null = null;
  // The polls that go on after a wait was cut short, each until its recording's analysis has ended.
  private readonly lateWaits = new Set<ReturnType<typeof setInterval>>();

  constructor(private readonly d: SessionDeps) {}

  get current(): RecordingState {
    return this.state;
  }

  private set(patch: Partial<RecordingState>): void {
    this.state = { ...this.state, ...patch };
    this.d.onChange(this.state);
  }

  private log(message: string, detail: unknown): void {
    (this.d.log ?? ((m, x) => console.error(m, x)))(message, detail);
  }

  // Starts a recording. While a start or a stop is out, or a recording runs, it sends nothing.
  async start(hint: string): Promise<void> {
    if (this.state.pending !== null || this.active) return;
    this.set({ pending: "start" });
    try {
      await this.d.invoke("start_session", { taskHint: optionalText(hint) });
    } catch (e) {
      this.log("Failed to start recording:", e);
      this.set({ pending: null });
      throw e;
    }
    await this.d.invoke("show_recorder_window").catch(() => {});
    await this.d.hideMain().catch(() => {});

    this.clearRecordingTimers();
    this.active = true;
    this.set({ status: "recording", frameCount: 0, durationMs: 0, idleMs: 0, pending: null });
    this.statusTimer = setInterval(() => {
      this.d
        .invoke<{ duration_ms?: number; idle_ms?: number }>("get_recording_status")
        .then((s) => {
          if (!this.active || !s) return;
          this.set({ durationMs: Number(s.duration_ms) || 0, idleMs: Number(s.idle_ms) || 0 });
        })
        .catch(() => {});
    }, STATUS_POLL_MS);
    this.captureTimer = setTimeout(() => void this.capturePass(), FIRST_CAPTURE_MS);
  }

  private async capturePass(): Promise<void> {
    this.captureTimer = null;
    if (!this.active) return;
    try {
      await this.d.invoke("capture_frame");
      if (this.active) this.set({ frameCount: this.state.frameCount + 1 });
    } catch (e) {
      this.log("Frame capture failed:", e);
    }
    if (!this.active) return;
    let interval = FALLBACK_CAPTURE_INTERVAL_MS;
    try {
      const ms = await this.d.invoke<number>("get_capture_interval");
      if (typeof ms === "number" && Number.isFinite(ms) && ms >= 0) interval = ms;
    } catch {
      // a failed query slows the loop down to the fallback
    }
    if (!this.active) return;
    this.captureTimer = setTimeout(() => void this.capturePass(), interval);
  }

  private clearRecordingTimers(): void {
    if (this.captureTimer !== null) clearTimeout(this.captureTimer);
    if (this.statusTimer !== null) clearInterval(this.statusTimer);
    this.captureTimer = null;
    this.statusTimer = null;
  }

  private clearProcessingTimers(): void {
    if (this.processingTimer !== null) clearInterval(this.processingTimer);
    if (this.capTimer !== null) clearTimeout(this.capTimer);
    this.processingTimer = null;
    this.capTimer = null;
  }

  // Stops the recording. `done` gets the new recording once the analysis has ended (or has had
  // its 60 seconds), `learned` once the analysis is known to be over (see OnLearned); a failure of
  // the stop itself is passed on. While a start or a stop is out, it sends nothing.
  async stop(title: string, done: (box: Box) => void, learned?: OnLearned): Promise<void> {
    if (this.state.pending !== null) return;
    this.active = false;
    this.clearRecordingTimers();
    this.set({ pending: "stop" });
    await this.d.invoke("hide_recorder_window").catch(() => {});
    await this.d.showMain().catch(() => {});

    let box: Box;
    try {
      box = await this.d.invoke<Box>("stop_session", { title: optionalText(title) });
    } catch (e) {
      this.log("Failed to stop recording:", e);
      // (A second stop while the first one's recording is being processed leaves that one be.)
      this.set(this.state.processing ? { pending: null } : { status: "idle", pending: null });
      throw e;
    }

    // A stop while an earlier recording is still being waited for hands that one over now.
    this.finish?.();
    this.set({ status: "done", processing: true, pending: null });
    let finished = false;
    // `analysed`: the wait saw the analysis end (or could no longer ask about it).
    const finishWait = (analysed: boolean) => {
      if (finished) return;
      finished = true;
      if (this.finish === handOver) this.finish = null;
      this.clearProcessingTimers();
      this.set({ processing: false, status: this.active ? this.state.status : "idle" });
      done(box);
      if (analysed) learned?.(box, false);
      else if (learned) this.untilAnalysed(() => learned(box, true));
    };
    const handOver = () => finishWait(false);
    this.finish = handOver;
    this.processingTimer = setInterval(() => {
      this.d
        .invoke<boolean>("get_processing_status")
        .then((busy) => {
          if (busy === false) finishWait(true);
        })
        .catch(() => finishWait(true));
    }, PROCESSING_POLL_MS);
    this.capTimer = setTimeout(handOver, PROCESSING_WAIT_MS);
  }

  // Goes on asking every second whether the analysis still runs, after the wait has been cut
  // short, and calls `then` once it has ended (or the question fails).
  private untilAnalysed(then: () => void): void {
    let ended = false;
    const timer = setInterval(() => {
      this.d
        .invoke<boolean>("get_processing_status")
        .then((busy) => busy === false)
        .catch(() => true)
        .then((over) => {
          if (!over || ended || !this.lateWaits.has(timer)) return;
          ended = true;
          clearInterval(timer);
          this.lateWaits.delete(timer);
          then();
        });
    }, PROCESSING_POLL_MS);
    this.lateWaits.add(timer);
  }

  // The page goes away: no timer outlives it.
  dispose(): void {
    this.active = false;
    this.finish = null;
    this.clearRecordingTimers();
    this.clearProcessingTimers();
    for (const timer of this.lateWaits) clearInterval(timer);
    this.lateWaits.clear();
  }
}

export type IdleQuestionDeps = {
  // Shows the confirm toast; answers its id.
  confirm(message: string, actions: { label: string; action: () => void }[]): string;
  // Takes a toast off the screen.
  dismiss(id: string): void;
  // Stops the running recording.
  stop(): void;
};

// The four-hour idle question: asked once per recording, when the recording has seen no input for
// four hours; a new recording asks again. It belongs to its recording: once that recording is being
// stopped (from the pill, the page or the question itself) or is over, a question still on screen
// is taken away, so that no answer of it can reach a recording that is gone.
export class IdleQuestion {
  private asked = false;
  private shown: string | null = null;

  constructor(private readonly d: IdleQuestionDeps) {}

  // A new recording starts.
  reset(): void {
    this.asked = false;
  }

  // Follows the recording's state: asks when it is time, withdraws the question when its
  // recording stops.
  update(state: Pick<RecordingState, "status" | "idleMs" | "pending">): void {
    const running = state.status === "recording" && state.pending !== "stop";
    if (!running) {
      this.withdraw();
      return;
    }
    if (this.asked || state.idleMs < IDLE_QUESTION_MS) return;
    this.asked = true;
    const answered = () => {
      this.shown = null;
    };
    this.shown = this.d.confirm(IDLE_QUESTION, [
      {
        label: "Stop Recording",
        action: () => {
          answered();
          this.d.stop();
        },
      },
      { label: "Keep Recording", action: answered },
    ]);
  }

  private withdraw(): void {
    if (this.shown === null) return;
    const id = this.shown;
    this.shown = null;
    this.d.dismiss(id);
  }
}

// What a press of a Start button does: nothing while recording, the "Hold on" toast while the last
// recording is still being processed, otherwise a start.
// A start or a stop that is still out ignores the press as well.
export function startDecision(
  status: RecordingStatus,
  processing: boolean,
  pending: RecordingPending = null,
): "ignore" | "hold" | "start" {
  if (status === "recording" || pending !== null) return "ignore";
  if (processing) return "hold";
  return "start";
}

export const IDLE_QUESTION = "Still recording — no activity for 4 hours. Keep going, or stop now?";
export const HOLD_ON = "Hold on — still saving your last recording…";
export const RECORDING_SAVED = "Recording saved — brain is learning";

// ---- Sensitive data ---------------------------------------------------------------------------

export type SensitiveFlag = { category?: unknown };

// The distinct categories in the order they first appear.
export function sensitiveCategories(flags: readonly SensitiveFlag[]): string[] {
  const seen: string[] = [];
  for (const f of flags) {
    const c = typeof f?.category === "string" ? f.category : "";
    if (c !== "" && !seen.includes(c)) seen.push(c);
  }
  return seen;
}

export function sensitivePrompt(categories: readonly string[]): string {
  return (
    "The screen in this recording may show sensitive info (" +
    categories.join(", ") +
    "). Nothing you typed into a password box was recorded — Orvela never saves those keystrokes. Blur the picture, keep as-is, or review first?"
  );
}

export type SensitiveDeps = {
  invoke: Invoke;
  confirm(message: string, actions: { label: string; action: () => void }[]): void;
  success(message: string): void;
  error(message: string): void;
};

// After a recording: when the analysis flagged frames, asks whether to blur them. A failed query or
// no flags asks nothing.
export async function checkSensitive(sessionDir: string, d: SensitiveDeps): Promise<void> {
  let flags: SensitiveFlag[];
  try {
    flags = await d.invoke<SensitiveFlag[]>("get_sensitive_flags", { sessionDir });
  } catch {
    return;
  }
  if (!Array.isArray(flags) || flags.length === 0) return;
  const keep = () => {
    d.invoke("dismiss_sensitive_flags", { sessionDir }).catch(() => {});
  };
  d.confirm(sensitivePrompt(sensitiveCategories(flags)), [
    {
      label: "Blur it",
      action: () => {
        d.invoke("blur_sensitive_areas", { sessionDir })
          .then(() => d.success("Sensitive areas blurred"))
          .catch(() => d.error("Could not blur — recording kept as-is"));
      },
    },
    // No view of this version shows a single recording: reviewing keeps the pictures as they are.
    { label: "Review", action: keep },
    { label: "Keep as-is", action: keep },
  ]);
}

// ---- Texts of the home view ---------------------------------------------------------------------

// 42s, or 1m 5s.
export function tasksLearned(n: number): string {
  return `${plural(n, "task")} learned`;
}

export function recordingLine(durationMs: number, frameCount: number): string {
  return `Recording: ${formatDuration(durationMs)} — ${frameCount} frames captured — work normally`;
}
