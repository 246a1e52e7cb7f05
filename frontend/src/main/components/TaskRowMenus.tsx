// The two menus of a task row: "+" (actions and the keybind reminders) and "···" (rename, delete).
import type { CSSProperties, RefObject } from "react";
import { Menu, menuSurface } from "./ui/Menu";

const menuStyle: CSSProperties = {
  position: "absolute",
  top: "calc(100% + 4px)",
  zIndex: 200,
  minWidth: 220,
  ...menuSurface,
  cursor: "default",
};

const labelStyle: CSSProperties = {
  padding: "6px 10px 4px",
  fontSize: 11,
  fontWeight: 600,
  color: "var(--ink-muted)",
  letterSpacing: ".02em",
};

const KEYBINDS: [string, string][] = [
  ["Ask", "Ctrl+↵"],
  ["Clear", "Ctrl+R"],
  ["Stop", "Ctrl+Shift+\\"],
  ["Show/hide", "Ctrl+\\"],
];

type MenuBase = {
  onClose(): void;
  returnFocus: RefObject<HTMLElement | null>;
  style?: CSSProperties;
};

export function PlusMenu({ onClose, returnFocus, style, onNewRecording, onRename }: MenuBase & {
  onNewRecording(): void;
  onRename(): void;
}) {
  return (
    <Menu label="Actions" onClose={onClose} returnFocus={returnFocus} style={{ ...menuStyle, left: 0, ...style }}>
      <div style={labelStyle}>Actions</div>
      <button role="menuitem" className="task-menu-item" onClick={onNewRecording}>
        New recording below
      </button>
      <button role="menuitem" className="task-menu-item" disabled aria-disabled="true">
        Duplicate
        <span
          style={{
            marginLeft: "auto",
            fontSize: 10.5,
            fontWeight: 600,
            padding: "1px 7px",
            borderRadius: "var(--radius-full)",
            background: "var(--surface-2)",
            color: "var(--ink-muted)",
          }}
        >
          Coming soon
        </span>
      </button>
      <button role="menuitem" className="task-menu-item" onClick={onRename}>
        Rename
      </button>
      <div role="separator" style={{ height: 1, background: "var(--hairline)", margin: "4px 4px" }} />
      <div style={labelStyle}>Keybinds</div>
      {KEYBINDS.map(([what, keys]) => (
        <div
          key={what}
          style={{ display: "flex", justifyContent: "space-between", gap: 16, padding: "5px 10px", fontSize: 12.5, color: "var(--ink-secondary)" }}
        >
          <span>{what}</span>
          <kbd style={{ fontFamily: "var(--font-mono)", fontSize: 11.5, color: "var(--ink-muted)" }}>{keys}</kbd>
        </div>
      ))}
    </Menu>
  );
}

export function MoreMenu({ onClose, returnFocus, style, onRename, onDelete }: MenuBase & {
  onRename(): void;
  onDelete(): void;
}) {
  return (
    <Menu label="More actions" onClose={onClose} returnFocus={returnFocus} style={{ ...menuStyle, right: 0, minWidth: 160, ...style }}>
      <button role="menuitem" className="task-menu-item" onClick={onRename}>
        Rename
      </button>
      <button role="menuitem" className="task-menu-item" onClick={onDelete} style={{ color: "var(--danger)" }}>
        Delete
      </button>
    </Menu>
  );
}
