// The look of the brain sections' cards, buttons, notes, progress bar and health rows, in the
// settings panel's style and colour tokens.
import type { CSSProperties } from "react";
import type { Tone } from "./brain";

type S = CSSProperties;

export const card: S = {
  background: "var(--surface)",
  borderRadius: 10,
  border: "1px solid var(--border)",
  padding: 20,
  marginBottom: 28,
  display: "flex",
  flexDirection: "column",
  gap: 12,
};

export const cardTitle: S = {
  fontFamily: "var(--font-display)",
  fontSize: 16,
  fontWeight: 700,
  color: "var(--ink)",
  letterSpacing: "-0.02em",
  lineHeight: 1.3,
};

export const cardDescription: S = { marginTop: -6, fontSize: 13, lineHeight: 1.5, color: "var(--ink-muted)" };

export const primaryButton: S = {
  width: "100%",
  padding: 12,
  borderRadius: 8,
  border: "none",
  background: "var(--gradient-cta)",
  color: "var(--on-primary)",
  fontFamily: "var(--font-sans)",
  fontSize: 14,
  fontWeight: 700,
  lineHeight: 1.3,
  boxShadow: "var(--shadow-cta)",
  cursor: "pointer",
};

export const outlinedButton: S = {
  ...primaryButton,
  background: "transparent",
  color: "var(--ink)",
  fontWeight: 600,
  border: "1px solid var(--border-strong)",
  boxShadow: "none",
};

export const buttonPair: S = { display: "flex", gap: 10 };

export const note: S = { fontSize: 11, color: "var(--ink-faint)", textAlign: "center", lineHeight: 1.4 };

export const pairsHint: S = { fontSize: 12, color: "var(--ink-faint)", lineHeight: 1.4 };

export const progressBlock: S = { display: "flex", flexDirection: "column", gap: 6 };

export const progressHead: S = { display: "flex", alignItems: "center", justifyContent: "space-between", gap: 12 };

export const progressTitle: S = { fontSize: 13, fontWeight: 500, color: "var(--ink)" };

export const stopButton: S = {
  padding: "3px 10px",
  borderRadius: 6,
  border: "none",
  background: "var(--danger)",
  color: "#ffffff",
  fontFamily: "var(--font-sans)",
  fontSize: 12,
  fontWeight: 600,
  lineHeight: 1.4,
  cursor: "pointer",
};

export const statusMessage: S = { fontSize: 12, color: "var(--ink-muted)", lineHeight: 1.4 };

export const track: S = {
  height: 4,
  borderRadius: 99,
  background: "var(--surface-2)",
  overflow: "hidden",
};

export function fill(width: string): S {
  return {
    height: "100%",
    width,
    borderRadius: 99,
    background: "var(--primary)",
    transition: "width 0.5s ease",
  };
}

export const stepLine: S = { fontSize: 11, color: "var(--ink-faint)", lineHeight: 1.4 };

export const completion: S = { fontSize: 13, fontWeight: 500, color: "var(--success)", lineHeight: 1.4 };

export const error: S = { fontSize: 12, color: "var(--danger)", lineHeight: 1.4 };

export const checking: S = { margin: "16px 0", fontSize: 13, color: "var(--ink-faint)" };

export const healthRow: S = {
  display: "flex",
  alignItems: "center",
  justifyContent: "space-between",
  gap: 14,
  padding: "14px 16px",
};

export const healthLabelStrong: S = { fontSize: 14, fontWeight: 600, color: "var(--ink)" };

export const healthLabel: S = { fontSize: 13, color: "var(--ink-secondary)" };

const TONES: Record<Tone, string> = {
  success: "var(--success)",
  warning: "var(--warning)",
  plain: "var(--ink-secondary)",
};

export function healthValue(tone: Tone): S {
  return { fontSize: 13, fontWeight: 500, color: TONES[tone], whiteSpace: "nowrap", flexShrink: 0 };
}
