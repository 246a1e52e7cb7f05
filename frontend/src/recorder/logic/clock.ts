// The pill's running clock: whole seconds since the start time, shown as minutes and seconds.

// Whole seconds from startMs to nowMs; a clock that would run backwards (a start time from the
// future) shows zero.
export function elapsedSeconds(nowMs: number, startMs: number): number {
  const secs = Math.floor((nowMs - startMs) / 1000);
  return Number.isFinite(secs) && secs > 0 ? secs : 0;
}

function pad2(n: number): string {
  return n < 10 ? "0" + n : String(n);
}

// "MM:SS", each part at least two digits; minutes are not capped (125:00).
export function formatClock(elapsed: number): string {
  const whole = Number.isFinite(elapsed) && elapsed > 0 ? Math.floor(elapsed) : 0;
  return pad2(Math.floor(whole / 60)) + ":" + pad2(whole % 60);
}

// The payload of "recorder-start": a time in Unix milliseconds. Anything else is not a start time.
export function startTimeFromPayload(payload: unknown): number | null {
  return typeof payload === "number" && Number.isFinite(payload) ? payload : null;
}
