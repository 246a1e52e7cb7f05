// Replies of native commands that more than one page reads.

// The reply of get_replay_status.
export type ReplayStatus = {
  running: boolean;
  current_step: number;
  total_steps: number;
  current_action: string;
  error: string | null;
  // The 1-based numbers of this run's steps that did not work so far (absent from older programs).
  steps_not_done?: number[];
  // Whether the person paused the run or took it over (absent from older programs).
  person_stepped_in?: boolean;
};

// The reply of get_recording_session_info while a recording runs.
export type SessionInfo = { frame_count: number; start_ts: number; task_hint: string | null };
