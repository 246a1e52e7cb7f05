// Which of its two faces the pill shows, and the window size that goes with it.
import type { ReplayStatus } from "./status";

export type PillMode = "recording" | "replay";

export const WINDOW_WIDTH = 720;
export const HEIGHT_RECORDING = 96;
export const HEIGHT_REPLAY = 246;

// Replay mode exactly while a running replay is known; recording mode otherwise.
export function pillMode(replay: ReplayStatus | null): PillMode {
  return replay ? "replay" : "recording";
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
