// The shell's side of a recording: the start and stop wrappers around useRecordingSession, the
// idle question and the sensitive-data prompt after a recording.
import { useCallback, useEffect, useRef } from "react";
import { invoke } from "../../shell";
import { checkSensitive, errorText, HOLD_ON, IDLE_QUESTION, IdleWatch, RECORDING_SAVED, startDecision } from "../logic/recording";
import type { ToastsApi } from "./useToasts";
import { useRecordingSession, type RecordingApi } from "./useRecordingSession";
import type { Box } from "../types";

export type RecordingFlow = Omit<RecordingApi, "startRecording" | "stopRecording"> & {
  // Starts a recording with the task hint (empty for none).
  start(hint: string): void;
  // Stops the running recording (always with an empty title).
  stop(): void;
};

export type RecordingFlowDeps = {
  toasts: ToastsApi;
  addBox(box: Box): void;
  fetchGroups(): void;
  // Sets view "main" and closes the open group.
  openMain(): void;
};

export function useRecordingFlow({ toasts, addBox, fetchGroups, openMain }: RecordingFlowDeps): RecordingFlow {
  const session = useRecordingSession();
  const { startRecording, stopRecording, status, processing, idleMs } = session;
  const { success, error, info, confirm } = toasts;

  // The callbacks read the status as it is when they run.
  const now = useRef({ status, processing });
  now.current = { status, processing };
  const idle = useRef(new IdleWatch());

  const start = useCallback(
    (hint: string) => {
      const decision = startDecision(now.current.status, now.current.processing);
      if (decision === "ignore") return;
      if (decision === "hold") {
        info(HOLD_ON);
        return;
      }
      openMain();
      idle.current.reset();
      startRecording(hint).catch((e) => error("Could not start: " + errorText(e)));
    },
    [openMain, startRecording, info, error],
  );

  const stop = useCallback(() => {
    stopRecording("", (box: Box) => {
      addBox(box);
      fetchGroups();
      success(RECORDING_SAVED);
      void checkSensitive(box.session_dir, { invoke, confirm, success, error });
    }).catch((e) => error("Error stopping: " + errorText(e)));
  }, [stopRecording, addBox, fetchGroups, success, error, confirm]);

  useEffect(() => {
    if (!idle.current.check(status, idleMs)) return;
    confirm(IDLE_QUESTION, [
      { label: "Stop Recording", action: stop },
      { label: "Keep Recording", action: () => {} },
    ]);
  }, [status, idleMs, confirm, stop]);

  return {
    status: session.status,
    frameCount: session.frameCount,
    processing: session.processing,
    durationMs: session.durationMs,
    idleMs: session.idleMs,
    start,
    stop,
  };
}
