// The home view's header: the update and version line, the application name with the update
// check and the theme switch.
import type { ReactNode } from "react";
import { themeName, type ResolvedTheme } from "../logic/theme";
import { headerLine } from "../logic/version";
import type { HomeHeaderProps } from "./homeProps";
import { HOME_COLUMN_WIDTH } from "./layout";
import { Tip } from "./Tooltip";
import { MoonIcon, RefreshIcon, SpinnerArc, SunIcon } from "./icons";

// What the home view adds: the main button at the right of the name line, and the line under it.
export type HomeHeaderSlots = { aside?: ReactNode; below?: ReactNode };

export function HomeHeader(p: HomeHeaderProps & HomeHeaderSlots) {
  return (
    <header
      style={{
        flexShrink: 0,
        padding: "18px 32px 22px",
        background: "var(--header-bg)",
        borderBottom: "1px solid var(--hairline)",
      }}
    >
      <div style={{ maxWidth: HOME_COLUMN_WIDTH, margin: "0 auto" }}>
        <FirstLine {...p} />
        <div style={{ display: "flex", alignItems: "center", gap: 12, marginTop: 10 }}>
          <h1
            style={{
              fontFamily: "var(--font-display)",
              fontSize: 30,
              fontWeight: 800,
              letterSpacing: "-.03em",
              lineHeight: 1.1,
            }}
          >
            Orvela
          </h1>
          <Tip text={p.updates.checking ? "Checking…" : "Check for updates"}>
            <button className="home-refresh" aria-label="Check for updates" onClick={p.updates.checkNow}>
              <RefreshIcon size={14} style={p.updates.checking ? { animation: "spin 1s linear infinite" } : undefined} />
            </button>
          </Tip>
          <ThemePill resolvedTheme={p.theme.resolvedTheme} onToggle={p.theme.toggleTheme} />
          {p.aside && <div style={{ marginLeft: "auto" }}>{p.aside}</div>}
        </div>
        {p.below}
      </div>
    </header>
  );
}

function FirstLine(p: HomeHeaderProps & HomeHeaderSlots) {
  switch (
    headerLine({
      updateReady: p.updates.updateReady,
      downloading: p.updates.downloading,
      appVersion: p.version.app,
      versionSeen: p.version.seen,
    })
  ) {
    case "update":
      return (
        <button
          onClick={p.updates.apply}
          style={{
            display: "inline-flex",
            alignItems: "center",
            gap: 12,
            padding: "8px 14px 8px 12px",
            borderRadius: 10,
            background: "var(--primary-subtle)",
            border: "1px solid var(--primary)",
            color: "var(--primary)",
            textAlign: "left",
          }}
        >
          <RefreshIcon size={16} />
          <span style={{ display: "flex", flexDirection: "column", gap: 1 }}>
            <span style={{ fontSize: 13, fontWeight: 700, color: "var(--ink)" }}>Install & update · v{p.updates.updateReady?.version}</span>
            <span style={{ fontSize: 11, fontWeight: 400, color: "var(--ink-muted)" }}>Click to restart & install</span>
          </span>
          <span aria-hidden="true" style={{ fontSize: 15, marginLeft: 6 }}>
            →
          </span>
        </button>
      );
    case "downloading":
      return (
        <div
          style={{
            display: "inline-flex",
            alignItems: "center",
            gap: 8,
            height: 26,
            padding: "0 12px 0 10px",
            borderRadius: "var(--radius-full)",
            background: "var(--surface-2)",
            color: "var(--ink-muted)",
            fontSize: 12,
            fontWeight: 500,
          }}
        >
          <SpinnerArc size={12} style={{ color: "var(--primary)", animation: "spin 1s linear infinite" }} />
          Downloading update…
        </div>
      );
    case "version":
      return (
        <div
          style={{
            display: "inline-flex",
            alignItems: "center",
            height: 26,
            borderRadius: "var(--radius-full)",
            background: "var(--success-subtle)",
            border: "1px solid var(--success-border)",
            color: "var(--success)",
            fontSize: 12,
          }}
        >
          <button onClick={p.version.openWhatsNew} style={{ fontSize: 12, fontWeight: 600, color: "inherit", padding: "0 4px 0 12px", height: "100%" }}>
            Orvela v{p.version.app} · What's new →
          </button>
          <button
            aria-label="Dismiss"
            onClick={p.version.dismiss}
            style={{ fontSize: 14, lineHeight: 1, color: "inherit", opacity: 0.7, padding: "0 10px 0 6px", height: "100%" }}
          >
            ×
          </button>
        </div>
      );
    default:
      return <div style={{ height: 14 }} />;
  }
}

function ThemePill({ resolvedTheme, onToggle }: { resolvedTheme: ResolvedTheme; onToggle(): void }) {
  const dark = resolvedTheme === "dark";
  return (
    <button className="theme-pill" onClick={onToggle} aria-pressed={dark}>
      {dark ? <MoonIcon size={14} /> : <SunIcon size={14} />}
      <span style={{ fontWeight: 500 }}>{themeName(resolvedTheme)}</span>
      <span
        aria-hidden="true"
        style={{
          position: "relative",
          width: 28,
          height: 16,
          borderRadius: "var(--radius-full)",
          background: dark ? "var(--primary)" : "var(--border-strong)",
          transition: "background-color .15s var(--ease-default)",
        }}
      >
        <span
          style={{
            position: "absolute",
            top: 2,
            left: dark ? 14 : 2,
            width: 12,
            height: 12,
            borderRadius: "50%",
            background: "#FFFFFF",
            boxShadow: "0 1px 2px rgba(0,0,0,0.2)",
            transition: "left .15s var(--ease-default)",
          }}
        />
      </span>
    </button>
  );
}
