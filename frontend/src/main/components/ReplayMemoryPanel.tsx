// The replay memory of a task's pattern: the automation risk level and the steps that failed, each
// with Retry, Skip and Disable.
import { useCallback, useEffect, useId, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { invoke } from "../../shell";
import {
  ActionLine,
  DEFAULT_RISK,
  DIAGNOSTIC_ACTIONS,
  failedText,
  failingSteps,
  fetchReplayMemory,
  RISK_LEVELS,
  riskMove,
  RiskSetting,
  stepTitle,
  summaryText,
  type DiagnosticAction,
  type FailingStep,
  type ReplayMemory,
  type RiskLevel,
} from "../logic/replayMemory";

export type ReplayMemoryPanelProps = { patternId: string | null };

export function ReplayMemoryPanel({ patternId }: ReplayMemoryPanelProps) {
  if (!patternId) return null;
  // A new pattern starts a fresh panel: its own memory, selection and message.
  return <Panel key={patternId} patternId={patternId} />;
}

function Panel({ patternId }: { patternId: string }) {
  const [memory, setMemory] = useState<ReplayMemory | null>(null);
  const [risk, setRisk] = useState<string>(DEFAULT_RISK);
  const [message, setMessage] = useState("");
  const alive = useRef(true);
  // Only the newest question's answer is taken; an answer asked before the user's latest choice
  // of a risk level does not move the selection (RiskSetting).
  const asked = useRef(0);
  const line = useRef<ActionLine | null>(null);
  const [setting] = useState(() => new RiskSetting(invoke, patternId, setRisk, (text) => line.current?.refused(text)));
  const radios = useRef<Array<HTMLButtonElement | null>>([]);
  const titleId = useId();

  const refetch = useCallback(() => {
    const n = ++asked.current;
    const mark = setting.mark();
    void fetchReplayMemory(invoke, patternId).then((m) => {
      if (!alive.current || n !== asked.current || !m) return;
      setMemory(m);
      setting.read(m, mark);
    });
  }, [patternId, setting]);

  useEffect(() => {
    alive.current = true;
    const l = new ActionLine(invoke, setMessage, refetch);
    line.current = l;
    refetch();
    return () => {
      alive.current = false;
      l.dispose();
    };
  }, [refetch]);

  const choose = (level: RiskLevel) => {
    void setting.choose(level);
  };

  const onRiskKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    const next = riskMove(risk, e.key);
    if (!next) return;
    e.preventDefault();
    choose(next);
    radios.current[RISK_LEVELS.indexOf(next)]?.focus();
  };

  const act = (action: DiagnosticAction, step: FailingStep) => {
    void line.current?.apply(patternId, action, step.stepIndex);
  };

  const rows = failingSteps(memory?.failures);
  const focusable = (RISK_LEVELS as readonly string[]).includes(risk) ? risk : RISK_LEVELS[0];

  return (
    <section style={card} aria-labelledby={titleId}>
      <h2 id={titleId} style={title}>
        Automation risk
      </h2>
      <p style={description}>How boldly the brain falls back when a step is uncertain.</p>
      <div role="radiogroup" aria-label="Automation risk" style={segments}>
        {RISK_LEVELS.map((level, i) => (
          <button
            key={level}
            ref={(el) => {
              radios.current[i] = el;
            }}
            type="button"
            role="radio"
            aria-checked={level === risk}
            tabIndex={level === focusable ? 0 : -1}
            className={level === risk ? undefined : "hover-surface"}
            style={level === risk ? segmentOn : segment}
            onClick={() => choose(level)}
            onKeyDown={onRiskKey}
          >
            {level}
          </button>
        ))}
      </div>

      <h2 style={{ ...title, marginTop: 20 }}>Replay memory</h2>
      <p style={description}>{summaryText(memory?.run_count, rows.length)}</p>
      {rows.length > 0 && (
        <ul style={list} aria-label="Failing steps">
          {rows.map((step) => (
            <StepRow key={step.stepIndex} step={step} onAction={act} />
          ))}
        </ul>
      )}
      <p role="status" style={message ? messageLine : undefined}>
        {message}
      </p>
    </section>
  );
}

function StepRow({ step, onAction }: { step: FailingStep; onAction: (a: DiagnosticAction, s: FailingStep) => void }) {
  const id = useId();
  return (
    <li style={row}>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div id={id} style={rowTitle}>
          {stepTitle(step)}
        </div>
        <div style={rowCount}>{failedText(step)}</div>
      </div>
      <div style={actions}>
        {DIAGNOSTIC_ACTIONS.map((a) => (
          <button key={a} type="button" className="hover-surface" style={smallButton} aria-describedby={id} onClick={() => onAction(a, step)}>
            {a}
          </button>
        ))}
      </div>
    </li>
  );
}

const card: CSSProperties = {
  background: "var(--canvas-soft)",
  border: "1px solid var(--border)",
  borderRadius: 12,
  padding: 20,
};

const title: CSSProperties = {
  fontFamily: "var(--font-display)",
  fontSize: 15,
  fontWeight: 700,
  color: "var(--ink)",
  letterSpacing: "-0.01em",
};

const description: CSSProperties = { marginTop: 2, fontSize: 12, lineHeight: 1.5, color: "var(--ink-muted)" };

const segments: CSSProperties = { display: "flex", gap: 6, marginTop: 12 };

const segment: CSSProperties = {
  flex: "1 1 0",
  minWidth: 0,
  padding: "8px 10px",
  borderRadius: 8,
  border: "1px solid var(--border)",
  background: "var(--surface)",
  color: "var(--ink-muted)",
  fontSize: 13,
  fontWeight: 500,
  whiteSpace: "nowrap",
  overflow: "hidden",
  textOverflow: "ellipsis",
};

const segmentOn: CSSProperties = {
  ...segment,
  border: "1px solid var(--primary)",
  background: "var(--primary-subtle)",
  color: "var(--primary)",
  fontWeight: 600,
};

const list: CSSProperties = { listStyle: "none", marginTop: 10 };

const row: CSSProperties = {
  display: "flex",
  alignItems: "center",
  gap: 12,
  padding: "10px 0",
  borderTop: "1px solid var(--hairline)",
};

const rowTitle: CSSProperties = {
  fontSize: 13,
  fontWeight: 500,
  color: "var(--ink)",
  overflowWrap: "anywhere",
};

const rowCount: CSSProperties = { marginTop: 1, fontSize: 11, color: "var(--ink-faint)" };

const actions: CSSProperties = { display: "flex", gap: 6, flexShrink: 0 };

const smallButton: CSSProperties = {
  padding: "4px 10px",
  borderRadius: 6,
  border: "1px solid var(--border-strong)",
  background: "var(--surface)",
  color: "var(--ink-secondary)",
  fontSize: 12,
  fontWeight: 500,
};

const messageLine: CSSProperties = { marginTop: 10, fontSize: 12, fontWeight: 500, color: "var(--primary)" };
