// The home view: the header, and below it the task groups learned from the recordings.
import { EmptyState, MainButton, ProcessingBar, RecordingBar, RecordingLine, ReplayCard } from "./HomeBanners";
import { HomeHeader } from "./HomeHeader";
import type { HomeViewProps } from "./homeProps";
import { TaskList } from "./TaskList";

export function HomeView(p: HomeViewProps) {
  const { taskGroups, recording } = p;
  const { replayStatus } = p.replay;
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
            onStart={() => recording.start("")}
            onStop={recording.stop}
          />
        }
        below={isRecording ? <RecordingLine recording={recording} /> : null}
      />
      <div style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: "24px 32px 64px" }}>
        {replayStatus && <ReplayCard status={replayStatus} onStop={p.replay.stop} />}
        {recording.processing && !isRecording && <ProcessingBar />}
        <TaskList {...p} />
        {showEmpty && <EmptyState onStart={() => recording.start("")} starting={recording.pending === "start"} />}
      </div>
      {isRecording && (
        <RecordingBar frameCount={recording.frameCount} onStop={recording.stop} stopping={recording.pending === "stop"} />
      )}
    </div>
  );
}
