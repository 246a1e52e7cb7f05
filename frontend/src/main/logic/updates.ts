// Update checks: when they run, the check-and-download step, and the apply sequence. Timers and
// native calls are handed in, so the rules run the same in the page and in tests.

export const FIRST_CHECK_MS = 3000;
export const CHECK_EVERY_MS = 900_000;
export const WAKE_THROTTLE_MS = 2000;
export const SPINNER_MAX_MS = 1000;

// One throttle shared by window focus and the document becoming visible: the first such event
// always passes, later ones only when WAKE_THROTTLE_MS have gone by since the last one that passed.
export class WakeThrottle {
  private last: number | null = null;
  constructor(private readonly gapMs: number = WAKE_THROTTLE_MS) {}
  pass(now: number): boolean {
    if (this.last !== null && now - this.last < this.gapMs) return false;
    this.last = now;
    return true;
  }
}

// What starts a check. The refresh button bypasses the throttle.
export type CheckTrigger = "first" | "interval" | "wake" | "refresh";

export function triggerPasses(trigger: CheckTrigger, throttle: WakeThrottle, now: number): boolean {
  return trigger === "wake" ? throttle.pass(now) : true;
}

export type UpdateHandle = { version: string; download(): Promise<void>; install(): Promise<void> };

export type CheckDeps<U extends UpdateHandle> = {
  hasDownloaded(): boolean;
  check(): Promise<U | null>;
  setChecking(on: boolean): void;
  setDownloading(on: boolean): void;
  // The downloaded update, ready to apply.
  onReady(update: U): void;
  // Runs the callback after the given milliseconds (the spinner's upper bound).
  later(ms: number, fn: () => void): void;
};

// One check: nothing while an update waits to be applied; otherwise the spinner shows until the
// check ends or SPINNER_MAX_MS pass; an available update is downloaded at once. Failures leave
// only the cleared indicators behind.
export async function runUpdateCheck<U extends UpdateHandle>(d: CheckDeps<U>): Promise<void> {
  if (d.hasDownloaded()) return;
  d.setChecking(true);
  d.later(SPINNER_MAX_MS, () => d.setChecking(false));
  try {
    const update = await d.check();
    if (update) {
      d.setDownloading(true);
      await update.download();
      d.setDownloading(false);
      d.onReady(update);
    }
  } catch {
    d.setDownloading(false);
  } finally {
    d.setChecking(false);
  }
}

export type ApplyDeps = {
  stopLocalServer(): Promise<unknown>;
  install(): Promise<unknown>;
  relaunch(): Promise<unknown>;
};

// Stops the local model server, installs and relaunches, each awaited in turn; a failure skips
// the remaining steps. Resolves to whether every step succeeded.
export async function applyUpdate(d: ApplyDeps): Promise<boolean> {
  try {
    await d.stopLocalServer();
    await d.install();
    await d.relaunch();
    return true;
  } catch {
    return false;
  }
}
