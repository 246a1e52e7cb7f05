// The shell's side of a recording: the start and stop wrappers around useRecordingSession, the
// idle question and the sensitive-data prompt after a recording.
import { useCallback } from "react";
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
  const { startRecording, stopRecording } = session;
  const { success, error } = toasts;

  const start = useCallback(
    (hint: string) => {
      openMain();
      startRecording(hint).catch((e) => error("Could not start: " + String(e)));
    },
    [openMain, startRecording, error],
  );

  const stop = useCallback(() => {
    stopRecording("", (box: Box) => {
      addBox(box);
      fetchGroups();
      success("Recording saved — brain is learning");
    }).catch((e) => error("Error stopping: " + String(e)));
  }, [stopRecording, addBox, fetchGroups, success, error]);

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
