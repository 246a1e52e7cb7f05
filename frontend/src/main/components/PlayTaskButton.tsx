// "Play this task" of an expanded row and of the detail view: disabled and faded when the group
// has no pattern to replay, and disabled while a press of Play is under way.
import { createContext, useContext } from "react";
import type { TaskGroup } from "../types";

// Every Play button is disabled while this holds: from a press until its start is answered, and
// while the run it started is followed.
export const PlayHeld = createContext(false);

export function PlayTaskButton({ group, onReplay, large = false }: { group: TaskGroup; onReplay(patternId: string | null): void; large?: boolean }) {
  const playable = !!group.pattern_id;
  const held = useContext(PlayHeld);
  return (
    <button
      className="task-action"
      disabled={!playable || held}
      onClick={() => onReplay(group.pattern_id)}
      style={{
        padding: large ? "8px 18px" : "7px 14px",
        borderRadius: large ? 9 : 8,
        fontSize: large ? 13.5 : 13,
        fontWeight: 600,
        background: "var(--play-fill)",
        color: "var(--on-play-fill)",
        opacity: playable ? 1 : 0.4,
      }}
    >
      <span aria-hidden="true">▶ </span>
      Play this task
    </button>
  );
}
