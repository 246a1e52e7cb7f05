// The shell's side of a replay: the questions asked before a pattern is replayed (which file, and
// whether to resume), the start through useReplayRun, and the desktop notification at the end.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, isPermissionGranted, open, requestPermission, sendNotification } from "../../shell";
import { EndWatch, notify, PlayGate, runReplayFlow } from "../logic/replay";
import type { ToastsApi } from "./useToasts";
import { useReplayRun } from "./useReplayRun";
import type { ReplayStatus } from "../types";

export type ReplayFlow = {
  replayStatus: ReplayStatus | null;
  // Every Play button: the group's pattern id, whether or not it has one.
  play(patternId: string | null): void;
  // Play is disabled: a press is under way (its questions, its start) or its run is followed.
  playHeld: boolean;
  stop(): void;
};

export type ReplayFlowDeps = {
  toasts: ToastsApi;
  notificationsOn: boolean;
  // Called as Play is pressed, before the questions: the shell shows its main view there.
  openMain(): void;
};

export function useReplayFlow({ toasts, notificationsOn, openMain }: ReplayFlowDeps): ReplayFlow {
  const { replayStatus, following, startReplay, stopReplay } = useReplayRun();
  const { error, confirm } = toasts;
  const [pressed, setPressed] = useState(false);
  const [gate] = useState(() => new PlayGate(setPressed));

  const play = useCallback(
    (patternId: string | null) => {
      if (following) return;
      gate.press(() => {
        openMain();
        return runReplayFlow(patternId ?? "", {
          invoke,
          ask: (message, labels) =>
            new Promise<string>((resolve) => {
              confirm(
                message,
                labels.map((label) => ({ label, action: () => resolve(label) })),
                () => resolve(""),
              );
            }),
          pickFile: () => open({ multiple: false, directory: false }),
          start: startReplay,
          error,
        });
      });
    },
    [gate, following, openMain, confirm, startReplay, error],
  );

  const stop = useCallback(() => {
    void stopReplay();
  }, [stopReplay]);

  // The notification at the end of a replay that the page saw running.
  const watch = useRef(new EndWatch());
  useEffect(() => {
    const notice = watch.current.next(replayStatus, notificationsOn);
    if (notice) {
      void notify(notice, {
        isPermissionGranted,
        requestPermission,
        send: (n) => sendNotification(n),
      });
    }
  }, [replayStatus, notificationsOn]);

  return { replayStatus, play, playHeld: pressed || following, stop };
}
