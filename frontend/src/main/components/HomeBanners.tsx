// The parts of the home view that follow a recording or a replay: the main button with its count,
// the recording line under the header, the replay card, the bar shown while a recording is being
// learned, the empty state and the bar pinned to the bottom while recording.
import type { ReplayStatus } from "../types";
import type { HomeRecording } from "./HomeView";

export type MainButtonProps = {
  recording: HomeRecording;
  groupCount: number;
  onStart(): void;
  onStop(): void;
};

export function MainButton(_p: MainButtonProps) {
  return null;
}

export function RecordingLine(_p: { recording: HomeRecording }) {
  return null;
}

export function ReplayCard(_p: { status: ReplayStatus; onStop(): void }) {
  return null;
}

export function ProcessingBar() {
  return null;
}

export function EmptyState({ onStart }: { onStart(): void }) {
  return (
    <div style={{ textAlign: "center", padding: "48px 0" }}>
      <p style={{ fontSize: 13, color: "var(--ink-muted)" }}>No recordings yet</p>
      <button hidden onClick={onStart} />
    </div>
  );
}

export function RecordingBar(_p: { frameCount: number; onStop(): void }) {
  return null;
}
