// The seam of the recording flow: the shell reads the recording status from here (the pending
// update waits for "recording" to end, the pill's stop event stops a running recording, and the
// overlay covers the page while one runs). Until the flow itself is in place nothing records, so
// the status stays "idle".
import { useCallback } from "react";
import type { Box, RecordingStatus } from "../types";

export type RecordingApi = {
  status: RecordingStatus;
  frameCount: number;
  processing: boolean;
  durationMs: number;
  idleMs: number;
  startRecording(hint: string): Promise<void>;
  stopRecording(title: string, done: (box: Box) => void): Promise<void>;
};

export function useRecordingSession(): RecordingApi {
  const startRecording = useCallback(async (_hint: string) => {
    throw "Recording is not available in this version";
  }, []);
  const stopRecording = useCallback(async (_title: string, _done: (box: Box) => void) => {
    throw "No active session";
  }, []);
  return { status: "idle", frameCount: 0, processing: false, durationMs: 0, idleMs: 0, startRecording, stopRecording };
}
