// The release notes: the fixed record of this version. Going back is the title bar's Back button.
import type { CSSProperties } from "react";
import { RELEASE } from "./model";

export type WhatsNewViewProps = { onBack: () => void };

export function WhatsNewView(_props: WhatsNewViewProps) {
  return (
    // Focusable so that the keyboard can scroll it; Back in the title bar leaves it.
    <div style={page} tabIndex={0} className="focus-inset" role="region" aria-label="What's new">
      <div style={column}>
        <span style={badge}>v{RELEASE.version}</span>
        <h1 style={heading}>What's new in Orvela v{RELEASE.version}</h1>
        <p style={summary}>{RELEASE.summary}</p>
        <ul style={list}>
          {RELEASE.notes.map((note) => (
            <li key={note} style={item}>
              <span style={bullet} aria-hidden="true">
                •
              </span>
              <span>{note}</span>
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}

const page: CSSProperties = {
  flex: 1,
  height: "100%",
  minHeight: 0,
  overflowY: "auto",
  background: "var(--canvas)",
  padding: "40px 60px",
  animation: "fadein 0.2s ease-out",
};

const column: CSSProperties = { maxWidth: 680, margin: "0 auto" };

const badge: CSSProperties = {
  display: "inline-block",
  marginBottom: 24,
  padding: "5px 14px",
  borderRadius: 99,
  background: "var(--success-subtle)",
  border: "1px solid var(--success-border)",
  fontFamily: "var(--font-mono)",
  fontSize: 12,
  fontWeight: 600,
  lineHeight: 1.4,
  color: "var(--success)",
};

const heading: CSSProperties = {
  fontFamily: "var(--font-display)",
  fontSize: 36,
  fontWeight: 800,
  lineHeight: 1.15,
  color: "var(--ink)",
  letterSpacing: "-0.03em",
  marginBottom: 16,
};

const summary: CSSProperties = {
  fontSize: 15,
  lineHeight: 1.7,
  color: "var(--ink-secondary)",
  marginBottom: 32,
};

const list: CSSProperties = {
  listStyle: "none",
  display: "flex",
  flexDirection: "column",
  gap: 10,
  marginBottom: 48,
};

const item: CSSProperties = {
  display: "flex",
  gap: 10,
  fontSize: 14,
  lineHeight: 1.6,
  color: "var(--ink-secondary)",
};

const bullet: CSSProperties = { color: "var(--success)", fontWeight: 700, flexShrink: 0 };
