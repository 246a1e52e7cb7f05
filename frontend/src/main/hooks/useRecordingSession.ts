// The main page's side of a recording session: starts and stops it on the native side, paces the
// frame captures, polls the status, and after the stop waits for the analysis before handing over
// the new recording. The timing lives in RecordingSession (logic/recording.ts).
import { useCallback, useEffect, useRef, useState } from "react";
import { getCurrentWindow, invoke } from "../../shell";
import { IDLE_STATE, RecordingSession, type OnLearned, type RecordingState } from "../logic/recording";
import type { Box, RecordingStatus } from "../types";

export type RecordingApi = {
  status: RecordingStatus;
  frameCount: number;
  processing: boolean;
  durationMs: number;
  idleMs: number;
  pending: RecordingState["pending"];
  startRecording(hint: string): Promise<void>;
  stopRecording(title: string, done: (box: Box) => void, learned?: OnLearned): Promise<void>;
};

export function useRecordingSession(): RecordingApi {
  const [state, setState] = useState<RecordingState>(IDLE_STATE);
  const session = useRef<RecordingSession | null>(null);
  if (session.current === null) {
    const main = getCurrentWindow();
    session.current = new RecordingSession({
      invoke,
      hideMain: () => main.hide(),
      showMain: async () => {
        await main.show();
        await main.setFocus();
      },
      onChange: setState,
    });
  }

  useEffect(() => {
    const s = session.current;
    return () => s?.dispose();
  }, []);

  const startRecording = useCallback((hint: string) => session.current!.start(hint), []);
  const stopRecording = useCallback(
    (title: string, done: (box: Box) => void, learned?: OnLearned) => session.current!.stop(title, done, learned),
    [],
  );

  return { ...state, startRecording, stopRecording };
}
