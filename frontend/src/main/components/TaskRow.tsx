// One task group in the home list: a draggable row (by its grip) that is also a drop target,
// showing the name and, while hovered or holding the keyboard focus, the "+" menu, Play and View;
// otherwise the duration. The row expands when pressed (or on Enter and Space while it has focus).
import { useDraggable, useDroppable } from "@dnd-kit/core";
import { memo, useCallback, useContext, useRef, useState, type CSSProperties, type KeyboardEvent, type MouseEvent, type ReactNode, type RefObject } from "react";
import { formatDuration, type DropIndicator } from "../logic/groups";
import type { TaskGroup } from "../types";
import { InlineName } from "./InlineName";
import { PlayHeld } from "./PlayTaskButton";
import { MoreMenu, PlusMenu } from "./TaskRowMenus";
import { onMenuButtonKey } from "./ui/Menu";

export type RowMenu = "plus" | "more" | null;

export type TaskRowProps = {
  group: TaskGroup;
  expanded: boolean;
  menu: RowMenu;
  renaming: boolean;
  dragged: boolean;
  indicator: DropIndicator;
  onToggle(taskType: string): void;
  onMenu(taskType: string, menu: RowMenu): void;
  onRenameStart(taskType: string): void;
  onRenameEnd(): void;
  onRename(group: TaskGroup, newName: string): void;
  onDelete(group: TaskGroup): void;
  onStartRecording(hint: string): void;
  onReplay(patternId: string | null): void;
  onOpenGroup(group: TaskGroup): void;
};

// Controls inside the row that take their own presses (the row does not expand for them).
const OWN_PRESS = 'button, input, [role="menu"]';

function Grip() {
  return (
    <svg width="10" height="16" viewBox="0 0 10 16" aria-hidden="true" style={{ display: "block" }}>
      {[3, 8, 13].flatMap((y) => [2, 8].map((x) => <circle key={`${x}-${y}`} cx={x} cy={y} r="1.4" fill="currentColor" />))}
    </svg>
  );
}

export const TaskRow = memo(function TaskRow(p: TaskRowProps) {
  const { group, expanded, menu, renaming, dragged, indicator } = p;
  const id = group.task_type;
  const drag = useDraggable({ id });
  const drop = useDroppable({ id });
  const [hovered, setHovered] = useState(false);
  const playHeld = useContext(PlayHeld);
  const [focusWithin, setFocusWithin] = useState(false);
  const row = useRef<HTMLDivElement | null>(null);
  const plusButton = useRef<HTMLButtonElement>(null);
  const moreButton = useRef<HTMLButtonElement>(null);

  const setRow = useCallback(
    (el: HTMLDivElement | null) => {
      row.current = el;
      drag.setNodeRef(el);
      drop.setNodeRef(el);
    },
    // the setters are stable for the row's id
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [drag.setNodeRef, drop.setNodeRef],
  );

  const active = hovered || focusWithin || menu !== null;
  const showActions = active && !expanded && !renaming;

  const onRowClick = (e: MouseEvent<HTMLDivElement>) => {
    const own = (e.target as HTMLElement).closest(OWN_PRESS);
    if (own && own !== e.currentTarget && e.currentTarget.contains(own)) return;
    p.onToggle(id);
  };
  const onRowKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      p.onToggle(id);
    }
  };

  const startRename = () => {
    p.onMenu(id, null);
    p.onRenameStart(id);
  };

  const style: CSSProperties = {
    position: "relative",
    display: "flex",
    alignItems: "center",
    gap: 8,
    minHeight: 46,
    padding: "6px 8px 6px 4px",
    borderRadius: expanded ? "10px 10px 0 0" : 10,
    border: indicator === "merge" ? "1.5px dashed var(--primary)" : "1px solid var(--border)",
    background: expanded ? "var(--surface)" : undefined,
    opacity: dragged ? 0.4 : 1,
    transform: drag.transform ? `translate3d(${drag.transform.x}px, ${drag.transform.y}px, 0)` : undefined,
    zIndex: dragged ? 50 : menu ? 60 : undefined,
    cursor: "pointer",
  };

  return (
    <div
      ref={setRow}
      role="group"
      aria-label={group.task_name}
      aria-expanded={expanded}
      tabIndex={0}
      className={expanded ? "task-row is-expanded" : "task-row"}
      data-task-type={id}
      data-drop={indicator ?? undefined}
      style={style}
      onClick={onRowClick}
      onKeyDown={onRowKey}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onFocus={() => setFocusWithin(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusWithin(false);
      }}
    >
      {indicator === "before" && <DropLine edge="top" />}
      {indicator === "after" && <DropLine edge="bottom" />}
      {indicator === "merge" && (
        <span
          style={{
            position: "absolute",
            top: -9,
            right: 10,
            padding: "1px 8px",
            borderRadius: "var(--radius-full)",
            background: "var(--primary)",
            color: "var(--on-primary)",
            fontSize: 10.5,
            fontWeight: 600,
          }}
        >
          Drop to group
        </span>
      )}
      <button
        ref={drag.setActivatorNodeRef}
        {...drag.attributes}
        {...drag.listeners}
        aria-label={`Move ${group.task_name}`}
        className="task-icon-button task-grip"
        style={{ width: 18, visibility: active || dragged ? "visible" : "hidden", color: "var(--ink-faint)" }}
      >
        <Grip />
      </button>
      {showActions && (
        <div style={{ position: "relative" }}>
          <RowMenuButton
            which="plus"
            label="Actions"
            open={menu}
            onMenu={(m) => p.onMenu(id, m)}
            buttonRef={plusButton}
            style={{ fontSize: 17 }}
          >
            +
          </RowMenuButton>
          {menu === "plus" && (
            <PlusMenu
              onClose={() => p.onMenu(id, null)}
              returnFocus={plusButton}
              onNewRecording={() => {
                p.onMenu(id, null);
                p.onStartRecording(group.task_name);
              }}
              onRename={startRename}
            />
          )}
        </div>
      )}
      <div style={{ flex: 1, minWidth: 0, paddingLeft: showActions ? 0 : 4 }}>
        {renaming ? (
          <InlineName
            name={group.task_name}
            label="Task name"
            onRename={(name) => p.onRename(group, name)}
            onDone={(byKey) => {
              p.onRenameEnd();
              if (byKey) row.current?.focus();
            }}
            style={{ padding: "4px 8px", fontSize: 14, fontWeight: 600 }}
          />
        ) : (
          <div
            style={{
              fontSize: 14,
              fontWeight: 600,
              color: "var(--ink)",
              whiteSpace: "nowrap",
              overflow: "hidden",
              textOverflow: "ellipsis",
            }}
          >
            {group.task_name}
          </div>
        )}
      </div>
      {showActions ? (
        <div style={{ display: "flex", gap: 6, flexShrink: 0 }}>
          <button
            className="task-action"
            disabled={playHeld}
            onClick={() => p.onReplay(group.pattern_id)}
            style={{
              padding: "4px 11px",
              borderRadius: 7,
              fontSize: 12,
              fontWeight: 600,
              background: "var(--play-fill)",
              color: "var(--on-play-fill)",
              whiteSpace: "nowrap",
            }}
          >
            <span aria-hidden="true" style={{ fontSize: 9, marginRight: 5 }}>
              ▶
            </span>
            Play
          </button>
          <button className="task-pill-button" onClick={() => p.onOpenGroup(group)}>
            View
          </button>
        </div>
      ) : (
        <span
          aria-label={`Duration ${formatDuration(group.total_duration_ms)}`}
          style={{
            flexShrink: 0,
            padding: "2px 8px",
            borderRadius: "var(--radius-full)",
            background: "var(--surface-2)",
            color: "var(--ink-muted)",
            fontFamily: "var(--font-mono)",
            fontSize: 11.5,
          }}
        >
          {formatDuration(group.total_duration_ms)}
        </span>
      )}
      <div style={{ position: "relative" }}>
        <RowMenuButton
          which="more"
          label="More"
          open={menu}
          onMenu={(m) => p.onMenu(id, m)}
          buttonRef={moreButton}
          style={{ fontSize: 15, letterSpacing: 1 }}
        >
          ···
        </RowMenuButton>
        {menu === "more" && (
          <MoreMenu
            onClose={() => p.onMenu(id, null)}
            returnFocus={moreButton}
            onRename={startRename}
            onDelete={() => {
              p.onMenu(id, null);
              p.onDelete(group);
            }}
          />
        )}
      </div>
    </div>
  );
});

// A button that opens one of the row's menus, and closes it when pressed again.
function RowMenuButton(b: {
  which: Exclude<RowMenu, null>;
  label: string;
  open: RowMenu;
  onMenu(menu: RowMenu): void;
  buttonRef: RefObject<HTMLButtonElement | null>;
  style: CSSProperties;
  children: ReactNode;
}) {
  return (
    <button
      ref={b.buttonRef}
      className="task-icon-button"
      aria-label={b.label}
      aria-haspopup="menu"
      aria-expanded={b.open === b.which}
      data-menu-button
      onClick={() => b.onMenu(b.open === b.which ? null : b.which)}
      onKeyDown={(e) => onMenuButtonKey(e, () => b.onMenu(b.which))}
      style={b.style}
    >
      {b.children}
    </button>
  );
}

function DropLine({ edge }: { edge: "top" | "bottom" }) {
  return (
    <span
      aria-hidden="true"
      style={{
        position: "absolute",
        left: 0,
        right: 0,
        [edge]: -5,
        height: 2,
        borderRadius: 1,
        background: "var(--primary)",
        pointerEvents: "none",
      }}
    />
  );
}
