// A stand-in for the native side: an Invoke made of a function that answers each call with a value
// of whatever kind the caller expects (what the tests hand the page logic in place of `invoke`).
import type { Invoke } from "./index";

export type Answer = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export function standIn(answer: Answer): Invoke {
  return answer as Invoke;
}
