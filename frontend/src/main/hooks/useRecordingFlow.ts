// The shell's side of a recording: the start and stop wrappers around useRecordingSession, the
// idle question and the sensitive-data prompt after a recording.
import { useCallback, useEffect, useRef } from "react";
import { invoke } from "../../shell";
import { checkSensitive, errorText, HOLD_ON, IdleQuestion, RECORDING_SAVED, startDecision } from "../logic/recording";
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
  const { startRecording, stopRecording, status, processing, idleMs, pending } = session;
  const { success, error, info, confirm, dismiss } = toasts;

  // The callbacks read the status as it is when they run.
  const now = useRef({ status, processing, pending });
  now.current = { status, processing, pending };

  // The idle question stops the recording through the current stop.
  const stopNow = useRef<() => void>(() => {});
  const idle = useRef<IdleQuestion | null>(null);
  if (idle.current === null) {
    idle.current = new IdleQuestion({ confirm, dismiss, stop: () => stopNow.current() });
  }

  const start = useCallback(
    (hint: string) => {
      const decision = startDecision(now.current.status, now.current.processing, now.current.pending);
      if (decision === "ignore") return;
      if (decision === "hold") {
        info(HOLD_ON);
        return;
      }
      openMain();
      idle.current!.reset();
      startRecording(hint).catch((e) => error("Could not start: " + errorText(e)));
    },
    [openMain, startRecording, info, error],
  );

  const stop = useCallback(() => {
    stopRecording(
      "",
      (box: Box) => {
        addBox(box);
        fetchGroups();
        success(RECORDING_SAVED);
      },
      // The question about sensitive data waits for the analysis, which writes the flags; one that
      // outlasted the wait has changed the groups since they were listed.
      (box: Box, late: boolean) => {
        if (late) fetchGroups();
        void checkSensitive(box.session_dir, { invoke, confirm, success, error });
      },
    ).catch((e) => error("Error stopping: " + errorText(e)));
  }, [stopRecording, addBox, fetchGroups, success, error, confirm]);

  stopNow.current = stop;

  useEffect(() => {
    idle.current!.update({ status, idleMs, pending });
  }, [status, idleMs, pending]);

  return {
    status: session.status,
    frameCount: session.frameCount,
    processing: session.processing,
    durationMs: session.durationMs,
    idleMs: session.idleMs,
    pending: session.pending,
    start,
    stop,
  };
}
