// What an expanded task row shows under it: the confidence bar and label, the recordings, and the
// buttons to replay the task and to open its detail view.
import { PlayTaskButton } from "./PlayTaskButton";
import { confidenceColor, confidenceOf, homeConfidenceLabel } from "../logic/groups";
import type { Box, TaskGroup } from "../types";
import { RecordingCards } from "./RecordingCards";

export type TaskExpansionProps = {
  group: TaskGroup;
  onOpenRecording(box: Box): void;
  onStartRecording(hint: string): void;
  onReplay(patternId: string | null): void;
  onOpenGroup(group: TaskGroup): void;
};

export function TaskExpansion({ group, onOpenRecording, onStartRecording, onReplay, onOpenGroup }: TaskExpansionProps) {
  const c = confidenceOf(group);
  const colour = confidenceColor(c);
  return (
    <div
      role="region"
      aria-label={`${group.task_name} details`}
      style={{
        background: "var(--surface)",
        border: "1px solid var(--border)",
        borderTop: "none",
        borderRadius: "0 0 10px 10px",
        padding: "12px 16px 16px",
        display: "flex",
        flexDirection: "column",
        gap: 14,
      }}
    >
      <div>
        <div style={{ height: 3, borderRadius: 2, background: "var(--surface-2)", overflow: "hidden" }}>
          <div data-testid="confidence-fill" style={{ width: `${Math.min(100, Math.max(0, c * 100))}%`, height: "100%", background: colour }} />
        </div>
        <div style={{ marginTop: 6, fontSize: 12, fontWeight: 600, color: colour }}>{homeConfidenceLabel(c)}</div>
      </div>
      <RecordingCards
        boxes={group.boxes}
        onOpenRecording={onOpenRecording}
        onRecordNew={() => onStartRecording(group.task_name)}
      />
      <div style={{ display: "flex", alignItems: "center", gap: 10, flexWrap: "wrap" }}>
        <PlayTaskButton group={group} onReplay={onReplay} />
        <button className="task-pill-button" onClick={() => onOpenGroup(group)} style={{ padding: "6px 12px", fontSize: 13 }}>
          View details →
        </button>
      </div>
    </div>
  );
}
