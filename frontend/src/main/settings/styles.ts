// The settings panel's look, drawn from the main stylesheet's colour tokens.
import type { CSSProperties } from "react";

type S = CSSProperties;

export const panel: S = {
  width: "100%",
  height: "100%",
  display: "flex",
  background: "var(--canvas)",
  borderRadius: 12,
  border: "1px solid var(--border)",
  boxShadow: "var(--shadow-2)",
  overflow: "hidden",
};

export const nav: S = {
  width: 240,
  flexShrink: 0,
  display: "flex",
  flexDirection: "column",
  background: "var(--settings-nav-bg)",
  borderRight: "1px solid var(--border)",
  padding: "16px 0",
  overflowY: "auto",
};

export const navList: S = {
  display: "flex",
  flexDirection: "column",
  gap: 2,
  padding: "0 12px",
};

export const closeButton: S = {
  width: 28,
  height: 28,
  flexShrink: 0,
  borderRadius: 6,
  background: "var(--surface)",
  border: "1px solid var(--border)",
  color: "var(--ink-muted)",
  fontFamily: "var(--font-sans)",
  fontSize: 14,
  lineHeight: 1,
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
  margin: "0 16px 16px",
  cursor: "pointer",
};

export const navButton: S = {
  width: "100%",
  display: "flex",
  alignItems: "center",
  gap: 12,
  padding: "10px 14px",
  borderRadius: 7,
  background: "transparent",
  border: "none",
  color: "var(--ink-muted)",
  fontFamily: "var(--font-sans)",
  fontWeight: 400,
  fontSize: 14,
  lineHeight: 1.2,
  textAlign: "left",
  cursor: "pointer",
};

export const navButtonCurrent: S = {
  ...navButton,
  background: "var(--sidebar-item-active)",
  color: "var(--ink)",
  fontWeight: 500,
};

export const navIcon: S = { color: "var(--ink-muted)", display: "flex" };

export const supportHeading: S = {
  marginTop: 20,
  padding: "4px 14px 6px",
  fontSize: 11,
  fontWeight: 600,
  color: "var(--ink-muted)",
  letterSpacing: "0.05em",
};

export const hairline: S = { height: 1, background: "var(--hairline)", margin: 8, flexShrink: 0 };

export const content: S = {
  flex: 1,
  minWidth: 0,
  overflowY: "auto",
  padding: "32px 40px",
  background: "var(--content-bg)",
};

export const sectionTitle: S = {
  fontFamily: "var(--font-display)",
  fontSize: 22,
  fontWeight: 800,
  color: "var(--ink)",
  letterSpacing: "-0.02em",
  lineHeight: 1.2,
};

export const sectionDescription: S = {
  marginTop: 4,
  marginBottom: 28,
  fontSize: 13,
  lineHeight: 1.5,
  color: "var(--ink-muted)",
};

export const subTitle: S = {
  fontFamily: "var(--font-display)",
  fontSize: 16,
  fontWeight: 700,
  color: "var(--ink)",
  letterSpacing: "-0.02em",
  lineHeight: 1.2,
};

export const subDescription: S = {
  marginTop: 4,
  marginBottom: 14,
  fontSize: 13,
  lineHeight: 1.5,
  color: "var(--ink-muted)",
};

export const group: S = {
  background: "var(--surface)",
  borderRadius: 10,
  border: "1px solid var(--border)",
  marginBottom: 28,
  overflow: "hidden",
};

// A narrow panel moves a row's control under its text (at the right) instead of squeezing the text.
export const row: S = {
  display: "flex",
  flexWrap: "wrap",
  alignItems: "center",
  gap: 14,
  rowGap: 10,
  padding: 16,
};

export const divider: S = { height: 1, background: "var(--hairline)" };

export const rowIcon: S = {
  width: 34,
  height: 34,
  flexShrink: 0,
  borderRadius: 8,
  background: "var(--icon-square-bg)",
  color: "var(--ink-secondary)",
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
};

export const rowText: S = { flex: "1 1 170px", minWidth: 0 };

export const rowLabel: S = { fontSize: 14, fontWeight: 500, color: "var(--ink)", lineHeight: 1.3 };

export const rowDescription: S = { marginTop: 2, fontSize: 12, color: "var(--ink-muted)", lineHeight: 1.4 };

export const rowValue: S = { fontSize: 12, color: "var(--ink-faint)", whiteSpace: "nowrap", flexShrink: 0 };

export const chevron: S = { fontSize: 14, color: "var(--ink-faint)", flexShrink: 0, lineHeight: 1 };

export const pillStrip: S = {
  display: "flex",
  marginLeft: "auto",
  gap: 2,
  padding: 3,
  borderRadius: 8,
  background: "var(--surface-2)",
  flexShrink: 0,
};

export const pill: S = {
  padding: "5px 12px",
  borderRadius: 5,
  border: "none",
  background: "transparent",
  color: "var(--ink-muted)",
  fontFamily: "var(--font-sans)",
  fontSize: 12,
  fontWeight: 400,
  lineHeight: 1.4,
  cursor: "pointer",
};

export const pillCurrent: S = {
  ...pill,
  background: "var(--surface)",
  color: "var(--ink)",
  fontWeight: 600,
  boxShadow: "var(--shadow-1)",
};

export function switchTrack(on: boolean): S {
  return {
    position: "relative",
    width: 38,
    height: 22,
    flexShrink: 0,
    borderRadius: 99,
    border: "none",
    padding: 0,
    background: on ? "var(--primary)" : "var(--border-strong)",
    cursor: "pointer",
    transition: "background-color 0.15s ease-out",
  };
}

export function switchKnob(on: boolean): S {
  return {
    position: "absolute",
    top: 3,
    left: on ? 19 : 3,
    width: 16,
    height: 16,
    borderRadius: "50%",
    background: "#ffffff",
    boxShadow: "0 1px 2px rgba(0,0,0,0.2)",
    transition: "left 0.15s ease-out",
  };
}

export const warning: S = { color: "var(--warning)" };
