// What the home view is given: the task groups and the search text, and one object for each part
// that acts (the header, the recording, the replay and the group actions). The home view hands the
// header its object and the task list the view's props.
import type { ResolvedTheme } from "../logic/theme";
import type { Box, RecordingStatus, ReplayStatus, TaskGroup } from "../types";

// The header: the update offered or under way and the check for one, the program's version with
// its tag, and the theme switch.
export type HomeHeaderProps = {
  updates: {
    updateReady: { version: string } | null;
    downloading: boolean;
    checking: boolean;
    apply(): void;
    checkNow(): void;
  };
  version: {
    app: string;
    // The tag of this version was dismissed.
    seen: boolean;
    openWhatsNew(): void;
    dismiss(): void;
  };
  theme: { resolvedTheme: ResolvedTheme; toggleTheme(): void };
};

export type HomeRecording = {
  status: RecordingStatus;
  frameCount: number;
  processing: boolean;
  durationMs: number;
  // A start or a stop asked for and not yet answered.
  pending: "start" | "stop" | null;
  // Starts a recording with the task hint (empty for none).
  start(hint: string): void;
  stop(): void;
};

export type HomeReplay = {
  replayStatus: ReplayStatus | null;
  play(patternId: string | null): void;
  stop(): void;
};

export type HomeGroupActions = {
  open(group: TaskGroup): void;
  openRecording(box: Box): void;
  remove(group: TaskGroup): void;
  rename(group: TaskGroup, newName: string): void;
  reorder(order: string[]): void;
  merge(sourceType: string, targetType: string, groupName: string): void;
};

export type HomeViewProps = {
  taskGroups: TaskGroup[];
  search: string;
  header: HomeHeaderProps;
  recording: HomeRecording;
  replay: HomeReplay;
  groups: HomeGroupActions;
};
