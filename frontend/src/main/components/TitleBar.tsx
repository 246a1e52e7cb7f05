// The main window's own title bar: Back and Forward, the search field, the profile menu and the
// window controls. Its empty areas drag the window; a double-click there toggles maximize.
import { useEffect, useMemo, useRef, useState, type MouseEvent, type RefObject } from "react";
import { getCurrentWindow, invoke, type UnlistenFn } from "../../shell";
import { Tip } from "./Tooltip";
import { Menu, menuSurface, onMenuButtonKey } from "./ui/Menu";
import {
  ChevronLeft,
  ChevronRight,
  CloseGlyph,
  MaximizeGlyph,
  MinimizeGlyph,
  RestoreGlyph,
  SearchIcon,
  UserIcon,
} from "./icons";

export const TITLEBAR_HEIGHT = 46;

// The profile menu's contact line.
const CONTACT_LINE = "hello@orvela.app";

// Anything interactive, and everything marked data-no-drag, is not part of the drag region.
const NOT_DRAG = "button, input, textarea, a, [data-no-drag]";

export type TitleBarProps = {
  showBack: boolean;
  onBack(): void;
  onOpenSettings(): void;
  search: string;
  onSearchChange(value: string): void;
};

export function TitleBar({ showBack, onBack, onOpenSettings, search, onSearchChange }: TitleBarProps) {
  const win = useMemo(() => getCurrentWindow(), []);
  const [maximized, setMaximized] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const profileButton = useRef<HTMLButtonElement>(null);

  // The maximize state: read at mount and after every resize.
  useEffect(() => {
    let live = true;
    let unlisten: UnlistenFn | null = null;
    const read = () => {
      win
        .isMaximized()
        .then((m) => {
          if (live) setMaximized(m);
        })
        .catch(() => {});
    };
    read();
    win
      .onResized(read)
      .then((u) => {
        if (live) unlisten = u;
        else u();
      })
      .catch(() => {});
    return () => {
      live = false;
      unlisten?.();
    };
  }, [win]);

  const onBarMouseDown = (e: MouseEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const target = e.target as Element;
    if (target.closest(NOT_DRAG)) return;
    if (e.detail === 2) {
      invoke("plugin:window|internal_toggle_maximize", { label: win.label }).catch(() => {});
    } else {
      win.startDragging().catch(() => {});
    }
  };

  return (
    <div
      onMouseDown={onBarMouseDown}
      style={{
        height: TITLEBAR_HEIGHT,
        flexShrink: 0,
        display: "grid",
        gridTemplateColumns: "minmax(190px, 1fr) minmax(220px, 460px) minmax(190px, 1fr)",
        alignItems: "center",
        background: "var(--titlebar-bg)",
        borderBottom: "1px solid var(--hairline)",
        position: "relative",
        zIndex: 50,
      }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 2, paddingLeft: 10, justifySelf: "start" }}>
        <Tip text="Back">
          <button className="tb-nav" disabled={!showBack} onClick={onBack} aria-label="Back">
            <ChevronLeft size={17} />
          </button>
        </Tip>
        <Tip text="Forward">
          <button className="tb-nav" disabled aria-label="Forward">
            <ChevronRight size={17} />
          </button>
        </Tip>
      </div>

      <SearchField value={search} onChange={onSearchChange} />

      <div style={{ display: "flex", alignItems: "center", justifySelf: "end", height: "100%" }}>
        <div data-no-drag style={{ position: "relative", marginRight: 10 }}>
          <Tip text="Profile" enabled={!menuOpen}>
            <button
              ref={profileButton}
              className="tb-profile"
              aria-label="Profile"
              aria-haspopup="menu"
              aria-expanded={menuOpen}
              onClick={() => setMenuOpen((o) => !o)}
              onKeyDown={(e) => onMenuButtonKey(e, () => setMenuOpen(true))}
            >
              <UserIcon size={15} />
            </button>
          </Tip>
          {menuOpen && (
            <ProfileMenu
              returnFocus={profileButton}
              onClose={() => setMenuOpen(false)}
              onOpenSettings={() => {
                setMenuOpen(false);
                // The settings dialog gives focus back to what had it when it opened: the button
                // that opened the menu, not the menu item that goes away with it.
                profileButton.current?.focus();
                onOpenSettings();
              }}
            />
          )}
        </div>
        <Tip text="Minimize">
          <button className="tb-win" aria-label="Minimize" onClick={() => win.minimize().catch(() => {})}>
            <MinimizeGlyph />
          </button>
        </Tip>
        <Tip text={maximized ? "Restore" : "Maximize"}>
          <button
            className="tb-win"
            aria-label={maximized ? "Restore" : "Maximize"}
            onClick={() => win.toggleMaximize().catch(() => {})}
          >
            {maximized ? <RestoreGlyph /> : <MaximizeGlyph />}
          </button>
        </Tip>
        <Tip text="Close">
          <button className="tb-win tb-close" aria-label="Close" onClick={() => win.close().catch(() => {})}>
            <CloseGlyph />
          </button>
        </Tip>
      </div>
    </div>
  );
}

function SearchField({ value, onChange }: { value: string; onChange(value: string): void }) {
  const input = useRef<HTMLInputElement>(null);
  const [focused, setFocused] = useState(false);
  return (
    <Tip text="Find your behaviours & patterns" enabled={value === "" && !focused} style={{ width: "100%", justifySelf: "center" }}>
      <div
        data-no-drag
        className="hover-search"
        onMouseDown={(e) => {
          // a press anywhere on the field lands in the input
          if (e.target !== input.current) {
            e.preventDefault();
            input.current?.focus();
          }
        }}
        style={{
          width: "100%",
          height: 30,
          display: "flex",
          alignItems: "center",
          gap: 8,
          padding: "0 6px 0 11px",
          background: "var(--surface)",
          border: `1px solid ${focused ? "var(--border-strong)" : "var(--border)"}`,
          borderRadius: 8,
          cursor: "text",
          color: "var(--ink-muted)",
        }}
      >
        <SearchIcon size={14} />
        <input
          ref={input}
          className="header-search-input"
          aria-label="Search"
          value={value}
          placeholder="Search or ask anything…"
          spellCheck={false}
          onChange={(e) => onChange(e.target.value)}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          style={{ flex: 1, minWidth: 0, height: "100%", border: "none", background: "transparent", padding: 0, borderRadius: 0 }}
        />
        {value !== "" && (
          <Tip text="Clear">
            <button
              className="tb-clear"
              aria-label="Clear"
              onClick={() => {
                onChange("");
                input.current?.focus();
              }}
            >
              ×
            </button>
          </Tip>
        )}
      </div>
    </Tip>
  );
}

function ProfileMenu({
  onClose,
  onOpenSettings,
  returnFocus,
}: {
  onClose(): void;
  onOpenSettings(): void;
  returnFocus: RefObject<HTMLButtonElement | null>;
}) {
  return (
    <>
      <div data-no-drag onClick={onClose} style={{ position: "fixed", inset: 0, zIndex: 1000, background: "transparent" }} />
      <Menu
        label="Profile"
        onClose={onClose}
        returnFocus={returnFocus}
        style={{
          position: "absolute",
          top: "calc(100% + 10px)",
          right: -4,
          width: 224,
          zIndex: 1001,
          ...menuSurface,
        }}
      >
        <div data-no-drag role="presentation" style={{ padding: "8px 10px 10px" }}>
          <div style={{ fontSize: 11, fontWeight: 600, color: "var(--ink-muted)" }}>
            Signed in
          </div>
          <div style={{ marginTop: 3, fontSize: 13, fontWeight: 500, color: "var(--ink)", overflow: "hidden", textOverflow: "ellipsis" }}>
            {CONTACT_LINE}
          </div>
        </div>
        <div role="separator" style={{ height: 1, background: "var(--hairline)", margin: "0 4px 4px" }} />
        <button type="button" role="menuitem" className="tb-menu-item" onClick={onOpenSettings}>
          ⚙ Settings
        </button>
      </Menu>
    </>
  );
}
