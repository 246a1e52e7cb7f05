// A data folder that the native side reads as task groups: for each group a pattern file in
// "patterns" (unless pattern is false), its recordings in the index boxes.json with a session
// folder each under "sessions", optionally the pattern's replay memory in brain1/replay_memory, and
// the group order in group_meta.json (the order given, unless order is false).
//
// How the native side joins them: a recording belongs to the pattern whose id starts with the
// 14 digits of its session folder's name (the name without "_"), or whose automatic name is the
// recording's title. Each group's first recording has the folder the pattern's id is made from,
// and every recording of a group carries the group's name as its title, so all of them join it.
// Recordings of groups without a pattern join the native side's "General Task" group (one group
// for all of them, named after the first such recording).
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const pad = (n, w = 2) => String(n).padStart(w, "0");

// "20250314_093000" for a time (UTC).
function folderName(t) {
  const d = new Date(t);
  return (
    `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}_` +
    `${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}${pad(d.getUTCSeconds())}`
  );
}

// The index's date text, "%d %b %Y, %H:%M".
export function boxDate(t) {
  const d = new Date(t);
  return (
    `${pad(d.getUTCDate())} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()}, ` +
    `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}`
  );
}

function readStep(ts, title) {
  return {
    ts, duration_ms: 1500, window_title: title, url: null, action_type: "read", typed_text: null, typed_keys: [],
    click_count: 0, middle_click_count: 0, right_click_count: 0, scroll_count: 0, click_labels: [], click_x: null,
    click_y: null, drag_to_x: null, drag_to_y: null, drag_path: [],
  };
}

/**
 * Writes the groups into the data folder of `target` (a Host of lib.mjs, or a home folder path:
 * the data folder is then <home>/Orvela), so it may run before or after the host starts.
 *
 * Each group: {
 *   name,                 // the pattern's automatic name and every recording's title
 *   type = name,          // the pattern's task type (the group's key)
 *   app = "Notes",        // the pattern's dominant application
 *   confidence = 0.5,     // the pattern's confidence
 *   boxes = 1,            // the number of recordings
 *   frames = 12,          // screenshots_count of each recording (a number, or a list per recording)
 *   durationMs = 42000,   // the pattern's total_duration_ms
 *   steps = 1,            // the pattern's number of (read) steps
 *   pattern = true,       // false: recordings only (they join "General Task")
 *   memory,               // optional replay memory object (fields of ReplayMemory, merged over a fresh one)
 * }
 * Options: { start = 2025-03-14T09:30:00Z as ms, order = true }. Every recording gets its own minute
 * from `start` on, in the order given. A call describes the whole folder: it replaces boxes.json
 * (and group_meta.json when order is true); pattern files of an earlier call stay.
 *
 * Answers, per group: { taskType, name, patternId (null without pattern), patternFile,
 * boxIds, sessionDirs, memoryFile }.
 */
export function seedGroups(target, groups, { start = Date.UTC(2025, 2, 14, 9, 30), order = true } = {}) {
  const data = typeof target === "string" ? path.join(target, "Orvela") : target.dataPath();
  for (const dir of ["patterns", "sessions", path.join("brain1", "replay_memory")]) {
    mkdirSync(path.join(data, dir), { recursive: true });
  }
  const index = [];
  const seeded = [];
  let minute = 0;
  for (const g of groups) {
    const {
      name,
      type = name,
      app = "Notes",
      confidence = 0.5,
      boxes = 1,
      frames = 12,
      durationMs = 42000,
      steps = 1,
      pattern = true,
      memory,
    } = g;
    const times = Array.from({ length: boxes }, () => start + 60000 * minute++);
    const folders = times.map(folderName);
    const sessionDirs = folders.map((f) => path.join(data, "sessions", f));
    const boxIds = folders.slice();
    sessionDirs.forEach((dir, i) => {
      mkdirSync(dir, { recursive: true });
      writeFileSync(path.join(dir, "frame_0001.jpg"), "a stand-in frame\n");
      index.push({
        id: boxIds[i],
        title: name,
        date: boxDate(times[i]),
        screenshots_count: Array.isArray(frames) ? frames[i] : frames,
        session_dir: dir,
      });
    });
    let patternId = null;
    let patternFile = null;
    let memoryFile = null;
    if (pattern) {
      patternId = folders[0].replace("_", "") + "000";
      patternFile = path.join(data, "patterns", `${patternId}.json`);
      const stepList = Array.from({ length: steps }, (_, k) => readStep(times[0] + 1500 * k, `${name} - ${app}`));
      writeFileSync(
        patternFile,
        JSON.stringify({
          id: patternId, task_hint: name, auto_name: name, recorded_at: boxDate(times[0]), time_of_day: "Morning",
          steps: stepList, variables: [], total_duration_ms: durationMs, confidence, app_sequence: [app],
          dominant_app: app, task_type: type, recording_count: boxes, stability_score: 1.0,
        }),
      );
      if (memory) {
        memoryFile = path.join(data, "brain1", "replay_memory", `${patternId}.json`);
        writeFileSync(
          memoryFile,
          JSON.stringify({
            pattern_id: patternId, run_count: 0, failures: [], successes: [], last_run: "", risk_level: "Standard",
            last_incomplete_step: null, ...memory,
          }),
        );
      }
    }
    seeded.push({ taskType: pattern ? type : "General Task", name, patternId, patternFile, boxIds, sessionDirs, memoryFile });
  }
  // The index in the order given, so each group lists its recordings in that order.
  writeFileSync(path.join(data, "boxes.json"), JSON.stringify(index, null, 2));
  if (order) {
    const keys = [...new Set(seeded.map((s) => s.taskType))];
    writeFileSync(path.join(data, "group_meta.json"), JSON.stringify({ order: keys, renames: {}, merges: {} }));
  }
  return seeded;
}

const typeStep = (ts, window, text) => ({
  ts, duration_ms: 1500, window_title: window, url: null, action_type: "type", typed_text: text,
  typed_keys: [], click_count: 0, middle_click_count: 0, right_click_count: 0, scroll_count: 0,
  click_labels: [], click_x: null, click_y: null, drag_to_x: null, drag_to_y: null, drag_path: [],
});

// The notes window the file task types into (a scene for the simulated desktop's load_scene).
export const NOTES = "Untitled - Notes";
export const NOTES_SCENE = {
  windows: [
    {
      title: NOTES,
      exe: "C:\\Program Files\\Notes\\notes.exe",
      rect: [100, 100, 800, 600],
      controls: [{ type: "Edit", id: "body", name: "Text editor", multiline: true, rect: [10, 10, 760, 400] }],
    },
  ],
};

/**
 * Two learned tasks: "Quarterly report" types a greeting and then the file path `recorded` into
 * the notes window, and its last run stopped at its second step (so its replay asks which file to
 * use and whether to resume); "Old invoices", a plain task. Answers { report, old } as seedGroups.
 */
export function seedFileTasks(target, recorded = "C:\\Reports\\q3.xlsx") {
  const [report, old] = seedGroups(target, [
    { name: "Quarterly report", confidence: 0.9, memory: { run_count: 1, last_incomplete_step: 1 } },
    { name: "Old invoices" },
  ]);
  const file = JSON.parse(readFileSync(report.patternFile, "utf8"));
  file.steps = [typeStep(file.steps[0].ts, NOTES, "Dear team "), typeStep(file.steps[0].ts + 1500, NOTES, recorded)];
  writeFileSync(report.patternFile, JSON.stringify(file));
  return { report, old };
}
