// The home view: the header, and below it the task groups learned from the recordings.
import type { ReplayStatus } from "../types";
import type { Box, RecordingStatus, TaskGroup } from "../types";
import { HomeHeader, type HomeHeaderProps } from "./HomeHeader";

export type HomeRecording = {
  status: RecordingStatus;
  frameCount: number;
  processing: boolean;
  durationMs: number;
};

export type HomeViewProps = {
  taskGroups: TaskGroup[];
  search: string;
  header: HomeHeaderProps;
  recording: HomeRecording;
  replayStatus: ReplayStatus | null;
  onStopReplay(): void;
  onStartRecording(hint: string): void;
  onStopRecording(): void;
  onOpenGroup(group: TaskGroup): void;
  onOpenRecording(box: Box): void;
  onDeleteGroup(group: TaskGroup): void;
  onRenameGroup(group: TaskGroup, newName: string): void;
  onReorder(order: string[]): void;
  onMerge(sourceType: string, targetType: string, groupName: string): void;
  onReplay(patternId: string | null): void;
};

export function HomeView({ taskGroups, header }: HomeViewProps) {
  const n = taskGroups.length;
  return (
    <div style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column", background: "var(--content-bg)" }}>
      <HomeHeader {...header} />
      <div
        style={{
          flex: 1,
          minHeight: 0,
          overflowY: "auto",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          padding: "32px 32px 64px",
        }}
      >
        <p style={{ fontSize: 13, color: "var(--ink-muted)" }}>
          {n === 0 ? "No recordings yet" : `${n} task${n === 1 ? "" : "s"} learned`}
        </p>
      </div>
    </div>
  );
}
