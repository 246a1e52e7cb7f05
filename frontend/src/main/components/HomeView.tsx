// The home view: the header, and below it the task groups learned from the recordings.
import type { ReplayStatus } from "../types";
import type { Box, RecordingStatus, TaskGroup } from "../types";
import { EmptyState, MainButton, ProcessingBar, RecordingBar, RecordingLine, ReplayCard } from "./HomeBanners";
import { HomeHeader, type HomeHeaderProps } from "./HomeHeader";
import { TaskList } from "./TaskList";

export type HomeRecording = {
  status: RecordingStatus;
  frameCount: number;
  processing: boolean;
  durationMs: number;
  // A start or a stop asked for and not yet answered.
  pending: "start" | "stop" | null;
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

export function HomeView(p: HomeViewProps) {
  const { taskGroups, recording, replayStatus } = p;
  const isRecording = recording.status === "recording";
  const showEmpty = taskGroups.length === 0 && recording.status === "idle" && !recording.processing;
  return (
    <div style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column", background: "var(--content-bg)" }}>
      <HomeHeader
        {...p.header}
        aside={
          <MainButton
            recording={recording}
            groupCount={taskGroups.length}
            onStart={() => p.onStartRecording("")}
            onStop={p.onStopRecording}
          />
        }
        below={isRecording ? <RecordingLine recording={recording} /> : null}
      />
      <div style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: "24px 32px 64px" }}>
        {replayStatus && <ReplayCard status={replayStatus} onStop={p.onStopReplay} />}
        {recording.processing && !isRecording && <ProcessingBar />}
        <TaskList {...p} />
        {showEmpty && <EmptyState onStart={() => p.onStartRecording("")} starting={recording.pending === "start"} />}
      </div>
      {isRecording && (
        <RecordingBar frameCount={recording.frameCount} onStop={p.onStopRecording} stopping={recording.pending === "stop"} />
      )}
    </div>
  );
}
