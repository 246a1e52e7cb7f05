// The words of the pill.
import type { PillMode } from "./mode";
import type { ReplayStatus, SessionInfo } from "./status";

// What a replay says while it waits for the person to leave mouse and keyboard alone.
export const PAUSED_ACTION = "⏸ Paused — you're in control. Resuming when you stop…";

export function labelText(mode: PillMode, replay: ReplayStatus | null = null): string {
  if (mode !== "replay") return "Recording";
  return replay?.current_action === PAUSED_ACTION ? "Paused" : "Replaying";
}

// "12 frames" while recording; "Step 3 / 5" while replaying (the step never shown past the total);
// null when a replay does not know its number of steps.
export function countText(sessionInfo: SessionInfo | null, replay: ReplayStatus | null): string | null {
  if (replay) {
    if (replay.total_steps === 0) return null;
    const k = Math.min(replay.current_step, replay.total_steps);
    return `Step ${k} / ${replay.total_steps}`;
  }
  return `${sessionInfo ? sessionInfo.frame_count : 0} frames`;
}

// The hint chip under the recording pill: only for a session with a non-empty hint.
export function hintText(sessionInfo: SessionInfo | null): string | null {
  const hint = sessionInfo?.task_hint;
  return hint ? hint : null;
}

export const FEED_EMPTY_TEXT = "Starting replay…";
export const STOP_TOOLTIP = "Stop";
