// When the pill asks for the status. While its window shows, a round every 400 ms from the start of
// the one before (a round that takes longer is followed at once by the next; rounds never overlap).
// While the window is hidden nobody reads the pill, so a round comes only every 30 s; showing the
// window (or a "recorder-start") asks for a round at once, so what shows is never older than that
// round.

export const STATUS_POLL_MS = 400;
export const HIDDEN_POLL_MS = 30000;

export type PollTimers = {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
  now(): number;
};

export const realPollTimers: PollTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

export class StatusPoller {
  private timer: unknown = null;
  private running = false;
  private again = false;
  private stopped = false;
  private startedAt = 0;

  constructor(
    private readonly round: () => Promise<void>,
    private readonly hidden: () => boolean,
    private readonly timers: PollTimers = realPollTimers,
  ) {}

  // The first round, at once.
  start(): void {
    this.now();
  }

  // A round at once (the window was shown, or the status is known to have changed); one that asks
  // while a round runs gets one more round right after it.
  now(): void {
    if (this.stopped) return;
    if (this.running) {
      this.again = true;
      return;
    }
    if (this.timer !== null) {
      this.timers.clear(this.timer);
      this.timer = null;
    }
    this.running = true;
    this.startedAt = this.timers.now();
    let done: Promise<void>;
    try {
      done = this.round();
    } catch {
      done = Promise.resolve();
    }
    void done.catch(() => {}).finally(() => this.after());
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private after(): void {
    this.running = false;
    if (this.stopped) return;
    if (this.again) {
      this.again = false;
      this.now();
      return;
    }
    const period = this.hidden() ? HIDDEN_POLL_MS : STATUS_POLL_MS;
    const wait = Math.max(0, this.startedAt + period - this.timers.now());
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.now();
    }, wait);
  }
}
