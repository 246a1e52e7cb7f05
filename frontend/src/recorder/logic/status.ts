// The two replies the pill polls, read defensively: a reply of an unexpected shape counts as none.

import type { ReplayStatus, SessionInfo } from "../../common/records";

export type { ReplayStatus, SessionInfo };

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

// The reply of get_recording_session_info: the running session, or null when none runs.
export function readSessionInfo(reply: unknown): SessionInfo | null {
  if (!isObject(reply)) return null;
  return {
    frame_count: num(reply.frame_count),
    start_ts: num(reply.start_ts),
    task_hint: typeof reply.task_hint === "string" ? reply.task_hint : null,
  };
}

// The reply of get_replay_status, kept only while a replay runs.
export function readReplay(reply: unknown): ReplayStatus | null {
  if (!isObject(reply) || reply.running !== true) return null;
  return {
    running: true,
    current_step: num(reply.current_step),
    total_steps: num(reply.total_steps),
    current_action: typeof reply.current_action === "string" ? reply.current_action : "",
    error: typeof reply.error === "string" ? reply.error : null,
    steps_not_done: Array.isArray(reply.steps_not_done)
      ? reply.steps_not_done.filter((n): n is number => typeof n === "number" && Number.isInteger(n) && n > 0)
      : [],
  };
}

// The reply texts of the last poll that were read, one per poll: a poll whose text is unchanged has
// nothing new to read or draw.
export class PollTexts {
  private readonly texts = new Map<string, string>();

  changed(poll: string, text: string): boolean {
    return this.texts.get(poll) !== text;
  }

  keep(poll: string, text: string): void {
    this.texts.set(poll, text);
  }
}
