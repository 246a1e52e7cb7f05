// The shell's side of a replay: the questions asked before a pattern is replayed (which file, and
// whether to resume), the start through useReplayRun, and the desktop notification at the end.
import { useCallback } from "react";
import type { ToastsApi } from "./useToasts";
import { useReplayRun } from "./useReplayRun";
import type { ReplayStatus } from "../types";

export type ReplayFlow = {
  replayStatus: ReplayStatus | null;
  // Every Play button: the group's pattern id, whether or not it has one.
  play(patternId: string | null): void;
  stop(): void;
};

export type ReplayFlowDeps = {
  toasts: ToastsApi;
  notificationsOn: boolean;
  // Sets view "main" and closes the open group.
  openMain(): void;
};

export function useReplayFlow({ toasts, openMain }: ReplayFlowDeps): ReplayFlow {
  const run = useReplayRun();
  const { startReplay, stopReplay } = run;
  const { error } = toasts;

  const play = useCallback(
    (patternId: string | null) => {
      openMain();
      startReplay(patternId ?? "").catch((e) => error("Replay failed: " + String(e)));
    },
    [openMain, startReplay, error],
  );

  const stop = useCallback(() => {
    void stopReplay();
  }, [stopReplay]);

  return { replayStatus: run.replayStatus, play, stop };
}
