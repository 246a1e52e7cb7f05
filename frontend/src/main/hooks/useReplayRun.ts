// The main page's view of a replay: the start, the status poll that feeds the home view's replay
// card and the overlay, and the stop. The timing lives in ReplayRun (logic/replay.ts).
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../shell";
import { ReplayRun } from "../logic/replay";
import type { ReplayStatus } from "../types";

export type ReplayApi = {
  replayStatus: ReplayStatus | null;
  // A started run is being followed (from the start's answer until its end is seen).
  following: boolean;
  startReplay(patternId: string, variables?: Record<string, string>, resumeFromStep?: number): Promise<void>;
  stopReplay(): Promise<void>;
};

export function useReplayRun(): ReplayApi {
  const [replayStatus, setReplayStatus] = useState<ReplayStatus | null>(null);
  const [following, setFollowing] = useState(false);
  const run = useRef<ReplayRun | null>(null);
  if (run.current === null) run.current = new ReplayRun({ invoke, onStatus: setReplayStatus, onFollowing: setFollowing });

  useEffect(() => {
    const r = run.current;
    return () => r?.dispose();
  }, []);

  const startReplay = useCallback(
    (patternId: string, variables?: Record<string, string>, resumeFromStep?: number) =>
      run.current!.start(patternId, variables, resumeFromStep),
    [],
  );
  const stopReplay = useCallback(() => run.current!.stop(), []);

  return { replayStatus, following, startReplay, stopReplay };
}
