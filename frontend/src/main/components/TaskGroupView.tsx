// The task-detail view of one group (its recordings and replay memory come with the task groups
// view; until then it shows the group's name and the way back).
import type { TaskGroup } from "../types";

export type TaskGroupViewProps = { group: TaskGroup; onBack(): void };

export function TaskGroupView({ group, onBack }: TaskGroupViewProps) {
  return (
    <div style={{ flex: 1, minHeight: 0, overflowY: "auto", background: "var(--content-bg)" }}>
      <div style={{ maxWidth: 800, margin: "0 auto", padding: "24px 32px", display: "flex", flexDirection: "column", gap: 24 }}>
        <button onClick={onBack} style={{ alignSelf: "flex-start", color: "var(--ink-muted)", fontSize: 13 }}>
          ← Back
        </button>
        <h1 style={{ fontFamily: "var(--font-display)", fontSize: 26, fontWeight: 800 }}>{group.task_name}</h1>
      </div>
    </div>
  );
}
