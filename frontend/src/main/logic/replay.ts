// The rules of a replay as the main page runs it: the questions asked before a pattern is replayed
// (which file to open, whether to resume), the status poll, the stop, and the desktop notification
// at the end.
import type { ReplayStatus } from "../types";
import type { Invoke } from "../../shell";
import { errorText } from "./recording";

export const REPLAY_POLL_MS = 1000;
export const FINISHED_HOLD_MS = 3000;

export type Variables = Record<string, string>;

// The file name of a recorded path: what follows the last "/" or "\" (the whole path when nothing
// follows).
export function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const name = path.slice(cut + 1);
  return name === "" ? path : name;
}

export function fileQuestion(path: string): string {
  return `This task opens "${fileName(path)}". Use the same file, or pick a different one?`;
}

export const SAME_FILE = "Same file";
export const PICK_DIFFERENT = "Pick different…";
export const START_OVER = "Start over";

// n is the step the last run stopped at, counted from 0; the user reads it counted from 1.
export function resumeQuestion(n: number): string {
  return `Last run of this task stopped partway (step ${n + 1}). Resume, or start over?`;
}

export function resumeLabel(n: number): string {
  return `Resume from step ${n + 1}`;
}

// The map sent with the start: the recorded path to the one picked, or nothing.
export function variablesFor(recorded: string, picked: unknown): Variables {
  const path = Array.isArray(picked) ? picked[0] : picked;
  return typeof path === "string" && path !== "" ? { [recorded]: path } : {};
}

export type FlowDeps = {
  invoke: Invoke;
  // Asks with a confirm toast; resolves to the label pressed, or to "" when the toast is closed,
  // which ends the flow there.
  ask(message: string, labels: string[]): Promise<string>;
  // The shell's open dialog for one file.
  pickFile(): Promise<unknown>;
  start(patternId: string, variables: Variables, resumeFromStep?: number): Promise<void>;
  error(message: string): void;
};

// The questions before a replay and its start. Failed queries fall back to the recorded files and
// to the beginning.
export async function runReplayFlow(patternId: string, d: FlowDeps): Promise<void> {
  let variables: Variables = {};
  let files: unknown = [];
  try {
    files = await d.invoke<unknown>("get_file_variables", { patternId });
  } catch {
    files = [];
  }
  if (Array.isArray(files) && files.length > 0 && typeof files[0] === "string") {
    const recorded = files[0];
    const answer = await d.ask(fileQuestion(recorded), [SAME_FILE, PICK_DIFFERENT]);
    if (answer !== SAME_FILE && answer !== PICK_DIFFERENT) return;
    if (answer === PICK_DIFFERENT) {
      try {
        variables = variablesFor(recorded, await d.pickFile());
      } catch {
        d.error("Could not open file picker — using recorded file");
      }
    }
  }

  let resume: number | undefined;
  let point: unknown = null;
  try {
    point = await d.invoke<unknown>("get_resume_point", { patternId });
  } catch {
    point = null;
  }
  if (typeof point === "number" && point > 0) {
    const label = resumeLabel(point);
    const answer = await d.ask(resumeQuestion(point), [label, START_OVER]);
    if (answer !== label && answer !== START_OVER) return;
    resume = answer === START_OVER ? 0 : point;
  }

  try {
    await d.start(patternId, variables, resume);
  } catch (e) {
    d.error("Replay failed: " + errorText(e));
  }
}

// One press, one start: Play is held from the press through the questions until the start's
// answer; a press while it is held starts nothing. The flow's end (a start, a refused start, a
// closed question) lets it go.
export class PlayGate {
  private held = false;

  constructor(private readonly onHeld: (held: boolean) => void) {}

  // Runs the flow unless an earlier press is still under way; answers whether it ran.
  press(flow: () => Promise<void>): boolean {
    if (this.held) return false;
    this.set(true);
    void flow()
      .catch(() => {})
      .finally(() => this.set(false));
    return true;
  }

  private set(held: boolean): void {
    this.held = held;
    this.onHeld(held);
  }
}

// ---- The run ------------------------------------------------------------------------------------

export type RunDeps = {
  invoke: Invoke;
  // Called with every status the page holds (null: none).
  onStatus(status: ReplayStatus | null): void;
  // Whether a started run is being followed: true once its start was answered, false when the
  // poll ends (its end seen, a failed poll, the page's stop). Play stays held meanwhile, so that a
  // press before the first status cannot start a second run.
  onFollowing?(following: boolean): void;
  log?(message: string, detail: unknown): void;
};

// One replay's view from the page: the start, the status poll (a query every second, whatever the
// previous one is doing), the hold of a finished status, and the stop.
export class ReplayRun {
  private poll: ReturnType<typeof setInterval> | null = null;
  private drop: ReturnType<typeof setTimeout> | null = null;
  // Each poll has its own number; answers of a poll that has ended are not taken.
  private pollId = 0;

  constructor(private readonly d: RunDeps) {}

  private log(message: string, detail: unknown): void {
    (this.d.log ?? ((m, x) => console.error(m, x)))(message, detail);
  }

  private endPoll(): void {
    if (this.poll !== null) {
      clearInterval(this.poll);
      this.d.onFollowing?.(false);
    }
    this.poll = null;
    this.pollId++;
  }

  private clearDrop(): void {
    if (this.drop !== null) clearTimeout(this.drop);
    this.drop = null;
  }

  private hidePill(): void {
    this.d.invoke("hide_recorder_window").catch(() => {});
  }

  async start(patternId: string, variables: Variables = {}, resumeFromStep?: number): Promise<void> {
    try {
      await this.d.invoke("start_replay", { patternId, variables, resumeFromStep: resumeFromStep ?? null });
    } catch (e) {
      this.log("Failed to start replay:", e);
      this.hidePill();
      throw e;
    }
    await this.d.invoke("show_recorder_window").catch(() => {});
    this.endPoll();
    this.clearDrop();
    const id = this.pollId;
    this.d.onFollowing?.(true);
    this.poll = setInterval(() => {
      this.d
        .invoke<ReplayStatus>("get_replay_status")
        .then((status) => {
          if (id !== this.pollId) return;
          this.d.onStatus(status);
          if (status && status.running === false) {
            this.endPoll();
            this.hidePill();
            this.drop = setTimeout(() => {
              this.drop = null;
              this.d.onStatus(null);
            }, FINISHED_HOLD_MS);
          }
        })
        .catch(() => {
          if (id !== this.pollId) return;
          this.endPoll();
          this.hidePill();
          this.d.onStatus(null);
        });
    }, REPLAY_POLL_MS);
  }

  async stop(): Promise<void> {
    try {
      await this.d.invoke("stop_replay");
    } catch (e) {
      this.log("Failed to stop replay:", e);
    }
    this.hidePill();
    this.endPoll();
    this.clearDrop();
    this.d.onStatus(null);
  }

  dispose(): void {
    this.endPoll();
    this.clearDrop();
  }
}

// ---- The end notification -------------------------------------------------------------------

export type Notice = { title: string; body: string };

// What the worker writes at the end of a run the person stopped, or that reached its end with steps
// that did not work.
export const STOPPED_TEXT = "Stopped by user";
export const PROBLEMS_PREFIX = "Replay finished with problems — ";
const RUN_NUMBER = / \(run #\d+\)$/;

// The notification for a status that follows a running one, or null. A status no longer held (a
// failed poll, the page's own stop) and a switched-off preference notify nothing. A stopped run is
// never announced as complete, nor is one whose steps did not all work.
export function endNotice(wasRunning: boolean, status: ReplayStatus | null, notificationsOn: boolean): Notice | null {
  if (!wasRunning || !status || status.running || !notificationsOn) return null;
  return endSummary(status);
}

// How a run that is no longer running ended, in the end notification's words: stopped, finished
// with problems, failed or complete (and, when complete, whether the person had to step in).
export function endSummary(status: ReplayStatus): Notice {
  const n = Number(status.total_steps) || 0;
  const step = Number(status.current_step) || 0;
  if (status.current_action === STOPPED_TEXT) {
    return { title: "Replay stopped", body: n > 0 ? `Stopped at step ${Math.min(Math.max(step, 1), n)} of ${n}` : "Stopped" };
  }
  if (status.error?.startsWith(PROBLEMS_PREFIX)) {
    return { title: "Replay finished with problems", body: status.error.slice(PROBLEMS_PREFIX.length).replace(RUN_NUMBER, "") };
  }
  if (status.error) return { title: "Replay failed", body: status.error };
  if (n > 0) {
    const replayed = `${n} step${n === 1 ? "" : "s"} replayed`;
    // A run the person paused or took over is not one they did not have to touch.
    return { title: "Replay complete", body: status.person_stepped_in === true ? replayed : `${replayed} — you didn't have to touch it` };
  }
  return { title: "Replay complete", body: "Task finished" };
}

// Follows the held status and the preference: each change answers the notice to send, if any, and
// remembers whether the status ran.
export class EndWatch {
  private wasRunning = false;

  next(status: ReplayStatus | null, notificationsOn: boolean): Notice | null {
    const notice = endNotice(this.wasRunning, status, notificationsOn);
    this.wasRunning = status?.running ?? false;
    return notice;
  }
}

export type NotifyDeps = {
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<string>;
  send(notice: Notice): Promise<unknown>;
};

// Sends the notice, asking for permission first when it is not granted; every failure is ignored.
export async function notify(notice: Notice, d: NotifyDeps): Promise<boolean> {
  try {
    let granted = await d.isPermissionGranted();
    if (!granted) granted = (await d.requestPermission()) === "granted";
    if (!granted) return false;
    await d.send(notice);
    return true;
  } catch {
    return false;
  }
}
