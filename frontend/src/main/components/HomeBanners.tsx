// The parts of the home view that follow a recording or a replay: the main button with its count,
// the recording line under the header, the replay card, the bar shown while a recording is being
// learned, the empty state and the bar pinned to the bottom while recording.
import { recordingLine, tasksLearned } from "../logic/recording";
import { endSummary } from "../logic/replay";
import type { ReplayStatus } from "../types";
import type { HomeRecording } from "./homeProps";
import { HOME_COLUMN_WIDTH } from "./layout";
import { Tip } from "./Tooltip";


export type MainButtonProps = {
  recording: HomeRecording;
  groupCount: number;
  onStart(): void;
  onStop(): void;
};

// The red dot that pulses while a recording runs.
function RecDot({ size = 8 }: { size?: number }) {
  return (
    <span
      aria-hidden="true"
      style={{
        width: size,
        height: size,
        flexShrink: 0,
        borderRadius: "50%",
        background: "var(--danger)",
        animation: "pulse-rec 1.4s ease-in-out infinite",
      }}
    />
  );
}

// A white square: the stop mark.
function StopSquare({ size = 10 }: { size?: number }) {
  return <span aria-hidden="true" style={{ width: size, height: size, flexShrink: 0, borderRadius: 2, background: "#FFFFFF" }} />;
}

// The brand mark drawn in the button's text colour.
function BrandMark({ size = 16 }: { size?: number }) {
  const mask = "url(/orvela-mark.png) center / contain no-repeat";
  return (
    <span
      aria-hidden="true"
      style={{ width: size, height: size, flexShrink: 0, background: "currentColor", WebkitMask: mask, mask }}
    />
  );
}

function StartButton({ onStart, disabled = false }: { onStart(): void; disabled?: boolean }) {
  return (
    <button className="main-cta" onClick={onStart} disabled={disabled}>
      <BrandMark />
      Start Orvela
    </button>
  );
}

// Start and Stop are disabled from the press until the native side has answered it.
export function MainButton({ recording, groupCount, onStart, onStop }: MainButtonProps) {
  return (
    <div style={{ display: "flex", flexDirection: "column", alignItems: "flex-end", gap: 6 }}>
      {recording.status === "recording" ? (
        <button className="main-stop" onClick={onStop} disabled={recording.pending !== null}>
          <StopSquare />
          Stop Recording
        </button>
      ) : (
        <StartButton onStart={onStart} disabled={recording.processing || recording.pending !== null} />
      )}
      <span style={{ fontSize: 11, color: "var(--ink-muted)", whiteSpace: "nowrap" }}>{tasksLearned(groupCount)}</span>
    </div>
  );
}

export function RecordingLine({ recording }: { recording: HomeRecording }) {
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 8, marginTop: 12, fontSize: 12, color: "var(--ink-secondary)" }}>
      <RecDot />
      <span>{recordingLine(recording.durationMs, recording.frameCount)}</span>
    </div>
  );
}

// While the run goes on: its step and action, and Stop. Once it has ended (the status is held a
// moment before it goes) the card says how it ended, as the end notification does.
export function ReplayCard({ status, onStop }: { status: ReplayStatus; onStop(): void }) {
  const ended = status.running ? null : endSummary(status);
  const accent =
    !ended || ended.title === "Replay complete"
      ? "var(--primary)"
      : ended.title === "Replay stopped"
        ? "var(--ink-secondary)"
        : "var(--danger)";
  const line = ended ? ended.body : status.current_action;
  return (
    <section
      aria-label="Replay"
      style={{
        display: "flex",
        alignItems: "center",
        gap: 16,
        maxWidth: HOME_COLUMN_WIDTH,
        margin: "0 auto 20px",
        padding: "14px 16px 14px 18px",
        borderRadius: 12,
        background: "var(--surface)",
        border: `1px solid ${accent}`,
        boxShadow: "var(--shadow-1)",
      }}
    >
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 13, fontWeight: 700, color: accent }}>
          {ended ? ended.title : `▶ Replaying — step ${status.current_step}/${status.total_steps}`}
        </div>
        <div
          title={line}
          style={{
            marginTop: 3,
            fontSize: 12,
            color: "var(--ink-secondary)",
            overflow: "hidden",
            textOverflow: "ellipsis",
            whiteSpace: "nowrap",
          }}
        >
          {line}
        </div>
      </div>
      {!ended && (
        <button className="replay-stop" onClick={onStop}>
          Stop
        </button>
      )}
    </section>
  );
}

export function ProcessingBar() {
  return (
    <div
      role="status"
      style={{
        display: "flex",
        alignItems: "center",
        gap: 10,
        maxWidth: HOME_COLUMN_WIDTH,
        margin: "0 auto 20px",
        padding: "12px 16px",
        borderRadius: 12,
        background: "var(--primary-subtle)",
        color: "var(--ink)",
        fontSize: 13,
        fontWeight: 500,
      }}
    >
      <span aria-hidden="true" style={{ fontSize: 16, animation: "pulse-rec 1.6s ease-in-out infinite" }}>
        🧠
      </span>
      <span>Building brain — learning your patterns…</span>
    </div>
  );
}

function ScreenIcon() {
  return (
    <svg width={28} height={28} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <rect x="3" y="4" width="18" height="12" rx="2" />
      <path d="M8 20h8M12 16v4" />
    </svg>
  );
}

export function EmptyState({ onStart, starting }: { onStart(): void; starting: boolean }) {
  return (
    <div style={{ display: "flex", flexDirection: "column", alignItems: "center", textAlign: "center", padding: "56px 16px" }}>
      <div
        style={{
          width: 64,
          height: 64,
          borderRadius: 18,
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          background: "var(--icon-square-bg)",
          color: "var(--ink-secondary)",
        }}
      >
        <ScreenIcon />
      </div>
      <h2 style={{ marginTop: 20, fontFamily: "var(--font-display)", fontSize: 20 }}>Start your first recording</h2>
      <p style={{ marginTop: 8, fontSize: 13, color: "var(--ink-muted)" }}>
        Orvela records your screen once, learns the pattern,
        <br />
        and replays it automatically. Works 100% offline.
      </p>
      <div style={{ marginTop: 22 }}>
        <StartButton onStart={onStart} disabled={starting} />
      </div>
    </div>
  );
}

export function RecordingBar({ frameCount, onStop, stopping }: { frameCount: number; onStop(): void; stopping: boolean }) {
  return (
    <div style={{ flexShrink: 0, padding: "12px 32px", background: "var(--header-bg)", borderTop: "1px solid var(--hairline)" }}>
      {/* On the header's centred column in a wide window. */}
      <div style={{ display: "flex", alignItems: "center", gap: 12, maxWidth: HOME_COLUMN_WIDTH, margin: "0 auto" }}>
        <RecDot size={10} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontSize: 13, fontWeight: 600, color: "var(--ink)" }}>Recording in progress</div>
          <div style={{ fontSize: 11, color: "var(--ink-muted)" }}>Recording · {frameCount} frames</div>
        </div>
        <Tip text="Stop recording" align="end">
          <button className="rec-stop" aria-label="Stop recording" onClick={onStop} disabled={stopping}>
            <StopSquare size={11} />
          </button>
        </Tip>
      </div>
    </div>
  );
}
