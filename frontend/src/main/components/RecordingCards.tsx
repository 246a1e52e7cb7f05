// A group's recordings as a flow of cards joined by arrows, ending in a dashed "Record new" card.
// The row's expansion presses a card to open it; the detail view gives each card a "View" button.
import { Fragment } from "react";
import { recordingDay } from "../logic/groups";
import type { Box } from "../types";

export type RecordingCardsProps = {
  boxes: Box[];
  // The detail view: a "View" button on each card instead of the whole card.
  withView?: boolean;
  onOpenRecording(box: Box): void;
  onRecordNew(): void;
};

const arrow = (
  <span aria-hidden="true" style={{ color: "var(--ink-faint)", fontSize: 14, alignSelf: "center" }}>
    →
  </span>
);

const cardStyle = {
  minWidth: 112,
  padding: "10px 12px",
  borderRadius: 10,
  display: "flex",
  flexDirection: "column" as const,
  alignItems: "flex-start",
  gap: 2,
  textAlign: "left" as const,
};

function CardBody({ box, i }: { box: Box; i: number }) {
  return (
    <>
      <span aria-hidden="true" style={{ fontSize: 14, color: "var(--ink-muted)" }}>
        ▦
      </span>
      <span style={{ fontSize: 12.5, fontWeight: 600, color: "var(--ink)" }}>{`Recording ${i + 1}`}</span>
      <span style={{ fontSize: 11.5, color: "var(--ink-muted)" }}>{recordingDay(box.date)}</span>
      <span style={{ fontSize: 11.5, color: "var(--ink-muted)" }}>{`${box.screenshots_count} frames`}</span>
    </>
  );
}

export function RecordingCards({ boxes, withView = false, onOpenRecording, onRecordNew }: RecordingCardsProps) {
  return (
    <div role="list" aria-label="Recordings" style={{ display: "flex", flexWrap: "wrap", gap: 8, alignItems: "stretch" }}>
      {boxes.map((box, i) => (
        <Fragment key={`${box.id}-${i}`}>
          {i > 0 && arrow}
          <div role="listitem" style={{ display: "flex" }}>
            {withView ? (
              <div className="recording-card" style={cardStyle}>
                <CardBody box={box} i={i} />
                <button
                  className="task-pill-button"
                  aria-label={`View recording ${i + 1}`}
                  onClick={() => onOpenRecording(box)}
                  style={{ marginTop: 6, padding: "2px 8px", fontSize: 11.5 }}
                >
                  View
                </button>
              </div>
            ) : (
              <button
                className="recording-card"
                aria-label={`Recording ${i + 1}, ${recordingDay(box.date)}, ${box.screenshots_count} frames`}
                onClick={() => onOpenRecording(box)}
                style={cardStyle}
              >
                <CardBody box={box} i={i} />
              </button>
            )}
          </div>
        </Fragment>
      ))}
      {boxes.length > 0 && arrow}
      <div role="listitem" style={{ display: "flex" }}>
        <button
          className="record-new-card"
          onClick={onRecordNew}
          style={{ ...cardStyle, minWidth: 96, alignItems: "center", justifyContent: "center", background: "transparent" }}
        >
          <span aria-hidden="true" style={{ fontSize: 16, lineHeight: 1 }}>
            +
          </span>
          <span style={{ fontSize: 12.5, fontWeight: 600 }}>Record new</span>
        </button>
      </div>
    </div>
  );
}
