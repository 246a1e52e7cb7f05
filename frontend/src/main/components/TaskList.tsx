// The list of task groups under the home view's header: the rows filtered by the search, their
// expansion, menus and inline rename, and reordering and merging by drag and drop.
import { HOME_COLUMN_WIDTH } from "./layout";
import {
  DndContext,
  KeyboardSensor,
  PointerSensor,
  rectIntersection,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragOverEvent,
  type DragStartEvent,
  type KeyboardCoordinateGetter,
} from "@dnd-kit/core";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { DropTracker, filterGroups, orderAfterDrop, searchQuery, sideOf, type DropState, type Side } from "../logic/groups";
import { layoutRows, rowsBetween, stepToNextRow } from "../logic/listWindow";
import type { TaskGroup } from "../types";
import type { HomeViewProps } from "./homeProps";
import { MergeGroupDialog } from "./MergeGroupDialog";
import { TaskExpansion } from "./TaskExpansion";
import { TaskRow, type RowMenu } from "./TaskRow";

type MergeQuestion = { source: string; target: string };
type OpenMenu = { taskType: string; menu: Exclude<RowMenu, null> } | null;

// Long lists draw only the rows near the visible part of the scrolling view: each row is placed
// at its offset, from its measured height (an estimate until it was drawn once).
const ROW_ESTIMATE = 46;
const ROW_GAP = 6;
const DRAW_MARGIN = 800;

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === "auto" || y === "scroll") return p;
  }
  return null;
}

// The keyboard moves a picked-up row one row at a time: the arrows put its top on the top of the
// next row below or above where it is now.
const rowByRow: KeyboardCoordinateGetter = (event, { context, currentCoordinates }) => {
  const { collisionRect, droppableRects } = context;
  if (!collisionRect) return undefined;
  const down = event.code === "ArrowDown";
  if (!down && event.code !== "ArrowUp") return undefined;
  event.preventDefault();
  const dy = stepToNextRow(Array.from(droppableRects.values(), (r) => r.top), collisionRect.top, down);
  return { x: currentCoordinates.x, y: currentCoordinates.y + dy };
};

export function TaskList(p: HomeViewProps) {
  const { taskGroups, search } = p;
  const shown = useMemo(() => filterGroups(taskGroups, search), [taskGroups, search]);
  const searching = searchQuery(search) !== "";

  const [expanded, setExpanded] = useState<string | null>(null);
  const [openMenu, setOpenMenu] = useState<OpenMenu>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const [drop, setDrop] = useState<DropState>({ target: null, indicator: null });
  const [merge, setMerge] = useState<MergeQuestion | null>(null);

  const tracker = useRef<DropTracker | null>(null);
  if (!tracker.current) tracker.current = new DropTracker(setDrop);
  useEffect(() => () => tracker.current?.cancel(), []);
  const keyboardDrag = useRef(false);

  // The latest props for the stable callbacks the rows get.
  const latest = useRef(p);
  latest.current = p;
  const shownRef = useRef(shown);
  shownRef.current = shown;

  // A press anywhere outside a menu and its button closes the open menu.
  useEffect(() => {
    if (!openMenu) return;
    const close = (e: globalThis.MouseEvent) => {
      const t = e.target as Element | null;
      if (t?.closest?.('[role="menu"], [data-menu-button]')) return;
      setOpenMenu(null);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [openMenu]);

  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 6 } }),
    useSensor(KeyboardSensor, { coordinateGetter: rowByRow }),
  );

  const onDragStart = useCallback((e: DragStartEvent) => {
    const id = String(e.active.id);
    keyboardDrag.current = e.activatorEvent instanceof KeyboardEvent;
    setOpenMenu(null);
    setDragged(id);
    // Merging needs the pointer to rest on a row; a keyboard drag only reorders.
    tracker.current!.start(id, { merge: !keyboardDrag.current });
  }, []);

  const onDragOver = useCallback((e: DragOverEvent) => {
    const target = e.over ? String(e.over.id) : null;
    let side: Side = "above";
    if (e.over) {
      if (keyboardDrag.current) {
        // From the keyboard: a row moved down goes after the row it reaches, moved up before it.
        const keys = shownRef.current.map((g) => g.task_type);
        side = keys.indexOf(String(e.over.id)) > keys.indexOf(String(e.active.id)) ? "below" : "above";
      } else {
        const rect = e.active.rect.current.translated ?? e.active.rect.current.initial;
        const middle = e.over.rect.top + e.over.rect.height / 2;
        side = rect ? sideOf(rect.top, middle) : "above";
      }
    }
    tracker.current!.over(target, side);
  }, []);

  const onDragEnd = useCallback((_e: DragEndEvent) => {
    const result = tracker.current!.drop();
    setDragged(null);
    if (result.kind === "merge") {
      setMerge({ source: result.source, target: result.target });
    } else if (result.kind === "move") {
      // Over every group, not only those the search shows.
      const order = latest.current.taskGroups.map((g) => g.task_type);
      latest.current.groups.reorder(orderAfterDrop(order, result.source, result.target, result.placement));
    }
  }, []);

  const onDragCancel = useCallback(() => {
    tracker.current!.cancel();
    setDragged(null);
  }, []);

  const onToggle = useCallback((taskType: string) => setExpanded((cur) => (cur === taskType ? null : taskType)), []);
  const onMenu = useCallback(
    (taskType: string, menu: RowMenu) => setOpenMenu(menu ? { taskType, menu } : null),
    [],
  );
  const onRenameStart = useCallback((taskType: string) => setRenaming(taskType), []);
  const onRenameEnd = useCallback(() => setRenaming(null), []);
  const onRename = useCallback((g: TaskGroup, name: string) => latest.current.groups.rename(g, name), []);
  const onDelete = useCallback((g: TaskGroup) => latest.current.groups.remove(g), []);
  const onStartRecording = useCallback((hint: string) => latest.current.recording.start(hint), []);
  const onReplay = useCallback((id: string | null) => latest.current.replay.play(id), []);
  const onOpenGroup = useCallback((g: TaskGroup) => latest.current.groups.open(g), []);

  // ---- Drawing only what is near the view ----
  const [listEl, setListEl] = useState<HTMLDivElement | null>(null);
  // The visible part of the scrolling view, in the list's coordinates.
  const [view, setView] = useState({ top: 0, height: typeof window === "undefined" ? 1000 : window.innerHeight });
  const [measured, setMeasured] = useState<ReadonlyMap<string, number>>(new Map());
  const items = useRef(new Map<string, HTMLElement>());
  const resizeObserver = useRef<ResizeObserver | null>(null);

  const updateView = useCallback(() => {
    if (!listEl) return;
    const scroller = scrollParent(listEl);
    const box = scroller ? scroller.getBoundingClientRect() : { top: 0, height: window.innerHeight };
    const top = box.top - listEl.getBoundingClientRect().top;
    setView((v) => (Math.abs(v.top - top) < 1 && v.height === box.height ? v : { top, height: box.height }));
  }, [listEl]);

  useEffect(() => {
    if (!listEl) return;
    const scroller = scrollParent(listEl);
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener("scroll", updateView, { passive: true });
    window.addEventListener("resize", updateView);
    const ro = new ResizeObserver(updateView);
    if (scroller) ro.observe(scroller);
    return () => {
      target.removeEventListener("scroll", updateView);
      window.removeEventListener("resize", updateView);
      ro.disconnect();
    };
  }, [listEl, updateView]);

  // Heights of drawn rows (with their expansion), read before the frame is painted.
  const measure = useCallback(() => {
    let changed: Map<string, number> | null = null;
    for (const [key, el] of items.current) {
      const h = el.offsetHeight;
      if (h > 0 && Math.abs((measured.get(key) ?? -1) - h) >= 0.5) {
        changed ??= new Map(measured);
        changed.set(key, h);
      }
    }
    if (changed) setMeasured(changed);
  }, [measured]);
  const measureRef = useRef(measure);
  measureRef.current = measure;

  useLayoutEffect(() => {
    updateView();
    measure();
  });

  useEffect(() => {
    const ro = new ResizeObserver(() => measureRef.current());
    resizeObserver.current = ro;
    for (const el of items.current.values()) ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // One ref callback per row key, kept, so that a row is not let go and taken again on each render.
  const itemRefs = useRef(new Map<string, (el: HTMLElement | null) => void>());
  const itemRef = (key: string) => {
    let ref = itemRefs.current.get(key);
    if (!ref) {
      ref = (el: HTMLElement | null) => {
        const old = items.current.get(key);
        if (old && old !== el) resizeObserver.current?.unobserve(old);
        if (el) {
          items.current.set(key, el);
          resizeObserver.current?.observe(el);
        } else {
          items.current.delete(key);
          itemRefs.current.delete(key);
        }
      };
      itemRefs.current.set(key, ref);
    }
    return ref;
  };

  const layout = useMemo(
    () => layoutRows(shown.map((g) => g.task_type), measured, ROW_ESTIMATE, ROW_GAP),
    [shown, measured],
  );
  const [first, last] = rowsBetween(layout, view.top - DRAW_MARGIN, view.top + view.height + DRAW_MARGIN);
  const drawn: number[] = [];
  for (let i = first; i <= last; i++) drawn.push(i);
  // The dragged row stays drawn wherever the view has scrolled to.
  const draggedIndex = dragged === null ? -1 : shown.findIndex((g) => g.task_type === dragged);
  if (draggedIndex >= 0 && (draggedIndex < first || draggedIndex > last)) drawn.push(draggedIndex);

  if (taskGroups.length === 0) return null;

  if (shown.length === 0) {
    return (
      <p style={{ padding: "32px 0", textAlign: "center", fontSize: 13, color: "var(--ink-muted)" }}>
        {`No behaviours match “${search.trim()}”`}
      </p>
    );
  }

  return (
    <section aria-label="Task groups" style={{ maxWidth: HOME_COLUMN_WIDTH, margin: "0 auto" }}>
      <h2
        style={{
          fontSize: 11.5,
          fontWeight: 600,
          letterSpacing: ".06em",
          textTransform: "uppercase",
          color: "var(--ink-muted)",
          marginBottom: 10,
        }}
      >
        {searching ? `Results (${shown.length})` : "Today"}
      </h2>
      <DndContext
        sensors={sensors}
        collisionDetection={rectIntersection}
        onDragStart={onDragStart}
        onDragOver={onDragOver}
        onDragEnd={onDragEnd}
        onDragCancel={onDragCancel}
      >
        <div ref={setListEl} role="list" style={{ position: "relative", height: layout.total }}>
          {drawn.map((i) => {
            const g = shown[i];
            const id = g.task_type;
            const isExpanded = expanded === id;
            return (
              <div
                role="listitem"
                key={id}
                aria-setsize={shown.length}
                aria-posinset={i + 1}
                ref={itemRef(id)}
                style={{ position: "absolute", left: 0, right: 0, top: layout.tops[i] }}
              >
                <TaskRow
                  group={g}
                  expanded={isExpanded}
                  menu={openMenu?.taskType === id ? openMenu.menu : null}
                  renaming={renaming === id}
                  dragged={dragged === id}
                  indicator={drop.target === id ? drop.indicator : null}
                  onToggle={onToggle}
                  onMenu={onMenu}
                  onRenameStart={onRenameStart}
                  onRenameEnd={onRenameEnd}
                  onRename={onRename}
                  onDelete={onDelete}
                  onStartRecording={onStartRecording}
                  onReplay={onReplay}
                  onOpenGroup={onOpenGroup}
                />
                {isExpanded && (
                  <TaskExpansion
                    group={g}
                    onOpenRecording={p.groups.openRecording}
                    onStartRecording={onStartRecording}
                    onReplay={onReplay}
                    onOpenGroup={onOpenGroup}
                  />
                )}
              </div>
            );
          })}
        </div>
      </DndContext>
      {merge && (
        <MergeGroupDialog
          onClose={() => setMerge(null)}
          onConfirm={(name) => {
            setMerge(null);
            p.groups.merge(merge.source, merge.target, name);
          }}
        />
      )}
    </section>
  );
}
