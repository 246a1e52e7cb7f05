// Which of its two faces the pill shows, and the window size that goes with it.
import type { ReplayStatus, SessionInfo } from "./status";

export type PillMode = "recording" | "replay";

export const WINDOW_WIDTH = 720;
export const HEIGHT_RECORDING = 96;
export const HEIGHT_REPLAY = 246;

// The face after a poll: a running replay shows the replay, a running recording the recording;
// with neither (a replay that has just ended, while the pill is being hidden) the pill keeps the
// face it had, so that a replay's end never shows the recording mode.
export function nextPillMode(previous: PillMode, replay: ReplayStatus | null, session: SessionInfo | null): PillMode {
  if (replay) return "replay";
  if (session) return "recording";
  return previous;
}

export function windowSize(mode: PillMode): { width: number; height: number } {
  return { width: WINDOW_WIDTH, height: mode === "replay" ? HEIGHT_REPLAY : HEIGHT_RECORDING };
}

// The green of a replay, the rose of a recording.
export function accentOf(mode: PillMode): { accent: string; tint: string; glow: string } {
  return mode === "replay"
    ? { accent: "#22c55e", tint: "rgba(34,197,94,0.16)", glow: "rgba(34,197,94,0.4)" }
    : { accent: "#f43f5e", tint: "rgba(244,63,94,0.16)", glow: "rgba(244,63,94,0.4)" };
}
