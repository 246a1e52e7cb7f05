// The list of task groups under the home view's header: search, rows, expansion, menus, inline
// rename, and reordering and merging by drag and drop.
import type { HomeViewProps } from "./HomeView";

export function TaskList({ taskGroups }: HomeViewProps) {
  if (taskGroups.length === 0) return null;
  const n = taskGroups.length;
  return (
    <p style={{ fontSize: 13, color: "var(--ink-muted)", textAlign: "center" }}>{`${n} task${n === 1 ? "" : "s"} learned`}</p>
  );
}
