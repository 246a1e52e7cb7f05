// The seam of the replay flow: the shell reads the replay status from here (the pill's stop event
// stops a replay while a status is held, and the overlay covers the page). Until the flow itself
// is in place no replay runs, so no status is ever held.
import { useCallback } from "react";
import type { ReplayStatus } from "../types";

export type ReplayApi = {
  replayStatus: ReplayStatus | null;
  startReplay(patternId: string, variables?: Record<string, string>, resumeFromStep?: number): Promise<void>;
  stopReplay(): Promise<void>;
};

export function useReplayRun(): ReplayApi {
  const startReplay = useCallback(async (_patternId: string, _variables?: Record<string, string>, _resume?: number) => {
    throw "Replay is not available in this version";
  }, []);
  const stopReplay = useCallback(async () => {}, []);
  return { replayStatus: null, startReplay, stopReplay };
}
