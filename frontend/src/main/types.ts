// Records the main page reads from the native side.

// One entry of the recording index (load_boxes, stop_session).
export type Box = {
  id: string;
  title: string;
  date: string;
  screenshots_count: number;
  session_dir: string;
};

// One element of the reply of get_task_groups.
export type TaskGroup = {
  task_type: string;
  task_name: string;
  dominant_app: string;
  confidence: number | null;
  pattern_id: string | null;
  total_duration_ms: number;
  boxes: Box[];
};

export type { ReplayStatus } from "../common/records";

export type RecordingStatus = "idle" | "recording" | "done";

export type View = "main" | "settings" | "whatsnew";
