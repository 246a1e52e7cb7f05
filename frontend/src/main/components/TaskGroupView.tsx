// The task-detail view of one group: its name, confidence, recordings, replay memory and the
// actions on it. It shows the group it was opened with; a rename made here shows at once.
import { PlayTaskButton } from "./PlayTaskButton";
import { useEffect, useRef, useState } from "react";
import {
  confidenceBackground,
  confidenceColor,
  confidenceOf,
  detailConfidenceLabel,
  moreRecordingsRequest,
  percent,
  plural,
} from "../logic/groups";
import type { Box, TaskGroup } from "../types";
import { InlineName } from "./InlineName";
import { RecordingCards } from "./RecordingCards";
import { ReplayMemoryPanel } from "./ReplayMemoryPanel";
import { Tip } from "./Tooltip";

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

const sectionLabel = {
  fontSize: 11.5,
  fontWeight: 600,
  letterSpacing: ".06em",
  color: "var(--ink-muted)",
} as const;

export function TaskGroupView({ group, onReplay, onNewRecording, onBack, onDelete, onRename, onOpenRecording }: TaskGroupViewProps) {
  const [name, setName] = useState(group.task_name);
  const [renaming, setRenaming] = useState(false);
  const pencil = useRef<HTMLButtonElement>(null);
  // An edit ended by Enter or Escape gives the focus back to the pencil once it is drawn again.
  const refocus = useRef(false);
  useEffect(() => {
    if (!renaming && refocus.current) {
      refocus.current = false;
      pencil.current?.focus();
    }
  }, [renaming]);
  const c = confidenceOf(group);
  const colour = confidenceColor(c);
  const n = group.boxes.length;

  const rename = (newName: string) => {
    void onRename(newName).then((ok) => {
      if (ok) setName(newName);
    });
  };

  return (
    <div style={{ flex: 1, minHeight: 0, overflowY: "auto", background: "var(--content-bg)" }}>
      <div style={{ maxWidth: 800, margin: "0 auto", padding: "24px 32px 48px", display: "flex", flexDirection: "column", gap: 24 }}>
        <button className="task-pill-button" onClick={onBack} style={{ alignSelf: "flex-start", fontSize: 13, padding: "5px 12px" }}>
          ← Back
        </button>

        <div style={{ display: "flex", alignItems: "flex-start", gap: 16 }}>
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ display: "flex", alignItems: "center", gap: 8, minHeight: 36 }}>
              {renaming ? (
                <InlineName
                  name={name}
                  label="Task name"
                  onRename={rename}
                  onDone={(byKey) => {
                    refocus.current = byKey;
                    setRenaming(false);
                  }}
                  style={{ fontFamily: "var(--font-display)", fontSize: 22, fontWeight: 700, padding: "2px 8px" }}
                />
              ) : (
                <>
                  <h1
                    style={{
                      fontFamily: "var(--font-display)",
                      fontSize: 26,
                      fontWeight: 800,
                      overflowWrap: "anywhere",
                    }}
                  >
                    {name}
                  </h1>
                  <Tip text="Rename">
                    <button ref={pencil} className="task-icon-button" aria-label="Rename" onClick={() => setRenaming(true)}>
                      <span aria-hidden="true">✏️</span>
                    </button>
                  </Tip>
                </>
              )}
            </div>
            <p data-testid="group-meta" style={{ marginTop: 4, fontSize: 13, color: "var(--ink-muted)", overflowWrap: "anywhere" }}>
              {`${group.task_type} · ${group.dominant_app} · ${plural(n, "recording")}`}
            </p>
          </div>
          <span
            aria-label={`Confidence ${percent(c)}`}
            style={{
              flexShrink: 0,
              marginTop: 4,
              padding: "4px 12px",
              borderRadius: "var(--radius-full)",
              background: confidenceBackground(c),
              color: colour,
              fontWeight: 700,
              fontSize: 13,
            }}
          >
            {percent(c)}
          </span>
        </div>

        <div
          style={{
            background: "var(--surface)",
            border: "1px solid var(--border)",
            borderRadius: 12,
            padding: "16px 18px",
            display: "flex",
            flexDirection: "column",
            gap: 10,
          }}
        >
          <div style={{ display: "flex", justifyContent: "space-between", alignItems: "baseline" }}>
            <span style={{ fontSize: 13, fontWeight: 600, color: "var(--ink)" }}>Brain confidence</span>
            <span style={{ fontSize: 13, fontWeight: 700, color: colour }}>{percent(c)}</span>
          </div>
          <div style={{ height: 6, borderRadius: 3, background: "var(--surface-2)", overflow: "hidden" }}>
            <div data-testid="confidence-fill" style={{ width: `${Math.min(100, Math.max(0, c * 100))}%`, height: "100%", background: colour }} />
          </div>
          <p data-testid="confidence-label" style={{ fontSize: 12.5, color: "var(--ink-secondary)" }}>
            <span style={{ color: colour, fontWeight: 600 }}>{detailConfidenceLabel(c)}</span>
            {moreRecordingsRequest(c, n)}
          </p>
        </div>

        <div style={{ display: "flex", flexDirection: "column", gap: 10 }}>
          <h2 style={sectionLabel}>RECORDINGS</h2>
          <RecordingCards boxes={group.boxes} withView onOpenRecording={onOpenRecording} onRecordNew={onNewRecording} />
        </div>

        <ReplayMemoryPanel patternId={group.pattern_id} />

        <div
          style={{
            borderTop: "1px solid var(--hairline)",
            paddingTop: 18,
            display: "flex",
            alignItems: "center",
            justifyContent: "space-between",
            gap: 12,
            flexWrap: "wrap",
          }}
        >
          <PlayTaskButton group={group} onReplay={onReplay} large />
          <button
            className="task-danger"
            onClick={onDelete}
            style={{ padding: "8px 14px", borderRadius: 9, fontSize: 13, fontWeight: 600, color: "var(--danger)" }}
          >
            Delete task
          </button>
        </div>
      </div>
    </div>
  );
}
