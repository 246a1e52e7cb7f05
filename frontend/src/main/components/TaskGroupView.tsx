// The task-detail view of one group: its name, confidence, recordings, replay memory and the
// actions on it.
import type { Box, TaskGroup } from "../types";
import { ReplayMemoryPanel } from "./ReplayMemoryPanel";

export type TaskGroupViewProps = {
  group: TaskGroup;
  onReplay(patternId: string | null): void;
  onNewRecording(): void;
  onBack(): void;
  onDelete(): void;
  // Answers whether the rename went through.
  onRename(newName: string): Promise<boolean>;
  onOpenRecording(box: Box): void;
};

export function TaskGroupView({ group, onBack }: TaskGroupViewProps) {
  return (
    <div style={{ flex: 1, minHeight: 0, overflowY: "auto", background: "var(--content-bg)" }}>
      <div style={{ maxWidth: 800, margin: "0 auto", padding: "24px 32px", display: "flex", flexDirection: "column", gap: 24 }}>
        <button onClick={onBack} style={{ alignSelf: "flex-start", color: "var(--ink-muted)", fontSize: 13 }}>
          ← Back
        </button>
        <h1 style={{ fontFamily: "var(--font-display)", fontSize: 26, fontWeight: 800 }}>{group.task_name}</h1>
        <ReplayMemoryPanel patternId={group.pattern_id} />
      </div>
    </div>
  );
}
