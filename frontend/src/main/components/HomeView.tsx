// The home view: the header, and below it the task groups (the list itself comes with the task
// groups view; until then the body says how many tasks are known).
import type { TaskGroup } from "../types";
import { HomeHeader, type HomeHeaderProps } from "./HomeHeader";

export type HomeViewProps = {
  taskGroups: TaskGroup[];
  search: string;
  header: HomeHeaderProps;
};

export function HomeView({ taskGroups, header }: HomeViewProps) {
  const n = taskGroups.length;
  return (
    <div style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column", background: "var(--content-bg)" }}>
      <HomeHeader {...header} />
      <div
        style={{
          flex: 1,
          minHeight: 0,
          overflowY: "auto",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          padding: "32px 32px 64px",
        }}
      >
        <p style={{ fontSize: 13, color: "var(--ink-muted)" }}>
          {n === 0 ? "No recordings yet" : `${n} task${n === 1 ? "" : "s"} learned`}
        </p>
      </div>
    </div>
  );
}
