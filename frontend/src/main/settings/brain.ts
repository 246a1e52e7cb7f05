// What the three brain sections of the settings panel show and do, apart from drawing it: the
// Personal Brain card's texts and its training start, the Brain Health rows, the export's default
// file name and the archive dialogs.
import type { Invoke } from "../../shell";

// The reply of get_adapter_status: `exists` alone when no checkpoint was saved yet.
export type AdapterStatus = {
  exists: boolean;
  saved_at?: string | null;
  status?: string | null;
  step?: number | null;
};

// A "training_progress" payload, as far as the page reads it (or a failure record the page makes).
export type TrainingProgress = {
  epoch: number;
  step: number;
  total_steps: number;
  loss: number | null;
  is_training: boolean;
  is_completed: boolean;
  error: string | null;
  status_message: string;
};

// The reply of get_diagnostic_report, as far as the page reads it.
export type DiagnosticReport = {
  app?: { status?: unknown; last_shutdown_clean?: unknown };
  replay?: { run_count?: unknown };
};

// Fewer formatted pairs than this and the training is not started.
export const MIN_TRAINING_PAIRS = 10;

// Texts longer than this from the native side are cut before they are shown.
const MAX_TEXT = 2000;

export const TRAINING_PROGRESS_EVENT = "training_progress";

export const NOTE_PERSONAL = "Preview · Simulated training for now · Your data stays on your PC";
export const NOTE_PORTABLE = "Your data never leaves your PC — export is a local file only";

// The text of a rejected command: the native side rejects with a text, the bridge with an Error.
export function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason.slice(0, MAX_TEXT);
  if (reason instanceof Error) return reason.message.slice(0, MAX_TEXT);
  return String(reason).slice(0, MAX_TEXT);
}

// What the page keeps when a training command fails: nothing runs, and the failure text shows as
// the card's error line.
export function failureRecord(text: string): TrainingProgress {
  return {
    epoch: 0,
    step: 0,
    total_steps: 0,
    loss: null,
    is_training: false,
    is_completed: false,
    error: text,
    status_message: text,
  };
}

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

function text(v: unknown): string | null {
  return typeof v === "string" ? v.slice(0, MAX_TEXT) : null;
}

// A payload of the event read field by field; anything ill-typed reads as its empty value.
export function readProgress(payload: unknown): TrainingProgress {
  const p = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  return {
    epoch: num(p.epoch),
    step: num(p.step),
    total_steps: num(p.total_steps),
    loss: typeof p.loss === "number" && Number.isFinite(p.loss) ? p.loss : null,
    is_training: p.is_training === true,
    is_completed: p.is_completed === true,
    error: text(p.error),
    status_message: text(p.status_message) ?? "",
  };
}

export function readAdapterStatus(reply: unknown): AdapterStatus {
  const r = (reply && typeof reply === "object" ? reply : {}) as Record<string, unknown>;
  if (r.exists !== true) return { exists: false };
  return {
    exists: true,
    saved_at: text(r.saved_at),
    status: text(r.status),
    step: typeof r.step === "number" ? r.step : null,
  };
}

export function adapterExists(a: AdapterStatus | null): boolean {
  return a?.exists === true;
}

export function isTraining(p: TrainingProgress | null): boolean {
  return p?.is_training === true;
}

// A checkpoint time "20250314_093000" reads "20250314 at 093000"; without one, "recently".
export function savedAtText(savedAt: string | null | undefined): string {
  if (typeof savedAt !== "string" || savedAt === "") return "recently";
  return savedAt.replace("_", " at ");
}

export function cardTitle(a: AdapterStatus | null): string {
  return adapterExists(a) ? "Personal brain trained ✓" : "Train your personal brain";
}

export function cardDescription(a: AdapterStatus | null): string {
  if (adapterExists(a)) return "Saved " + savedAtText(a?.saved_at) + " · Gets smarter with every recording.";
  return "Orvela learns your exact behavior — clicks, apps, patterns. Gets smarter every time you use it.";
}

export function primaryLabel(a: AdapterStatus | null): string {
  return adapterExists(a) ? "Retrain personal brain" : "Start training";
}

// The hint under the description while too few pairs were formatted (and nothing runs).
export function pairsHint(pairs: number, progress: TrainingProgress | null): string | null {
  if (pairs < 1 || pairs >= MIN_TRAINING_PAIRS || isTraining(progress)) return null;
  return `${pairs} actions recorded — need 10 to start. Keep using Orvela!`;
}

// The filled part of the progress bar, as a CSS width.
export function progressWidth(epoch: number): string {
  const pct = Number.isFinite(epoch) ? Math.round(epoch * 100) : 0;
  return `${Math.min(100, Math.max(0, pct))}%`;
}

export function stepLine(p: TrainingProgress): string {
  const base = `Step ${p.step}/${p.total_steps}`;
  return p.loss === null ? base : `${base} · Loss ${p.loss.toFixed(3)}`;
}

export function completionLine(p: TrainingProgress | null): string | null {
  return p?.is_completed ? "✓ " + p.status_message : null;
}

export function errorLine(p: TrainingProgress | null): string | null {
  return p?.error ? p.error : null;
}

// Whether a payload ends a run in a way that may have written a new checkpoint.
export function asksForAdapterStatus(p: TrainingProgress): boolean {
  return p.is_completed || Boolean(p.error);
}

// The primary button: formats the activity log, then starts the training when there are enough
// pairs. The pair count is shown as soon as it is known; a failure of either command becomes the
// failure record.
export async function startTraining(
  invoke: Invoke,
  show: { pairs(n: number): void; progress(p: TrainingProgress): void },
): Promise<void> {
  try {
    const reply = (await invoke("run_data_formatter")) as { training_pairs?: unknown } | null;
    const pairs = num(reply?.training_pairs);
    show.pairs(pairs);
    if (pairs < MIN_TRAINING_PAIRS) return;
    await invoke("start_training");
  } catch (reason) {
    show.progress(failureRecord(failureText(reason)));
  }
}

export async function stopTraining(invoke: Invoke): Promise<void> {
  try {
    await invoke("stop_training");
  } catch (reason) {
    console.error("stop_training failed:", reason);
  }
}

export async function fetchAdapterStatus(invoke: Invoke): Promise<AdapterStatus | null> {
  try {
    return readAdapterStatus(await invoke("get_adapter_status"));
  } catch (reason) {
    console.error("get_adapter_status failed:", reason);
    return null;
  }
}

// ---- Brain Health ----------------------------------------------------------------------------

export type Tone = "success" | "warning" | "plain";
export type HealthRow = { label: string; value: string; tone: Tone; strong: boolean };

export function healthRows(report: DiagnosticReport): HealthRow[] {
  const healthy = report.app?.status === "healthy";
  const clean = report.app?.last_shutdown_clean === true;
  const rows: HealthRow[] = [
    { label: "Status", value: healthy ? "✓ Healthy" : "⚠️ Needs setup", tone: healthy ? "success" : "warning", strong: true },
    {
      label: "Last shutdown",
      value: clean ? "✓ Clean" : "⚠ May have crashed",
      tone: clean ? "success" : "warning",
      strong: false,
    },
  ];
  const runs = report.replay?.run_count;
  if (typeof runs === "number" && runs > 0) {
    rows.push({ label: "Total replays", value: String(runs), tone: "plain", strong: false });
  }
  return rows;
}

export async function fetchDiagnosticReport(invoke: Invoke): Promise<DiagnosticReport | null> {
  try {
    const reply = await invoke("get_diagnostic_report", { patternId: "" });
    if (!reply || typeof reply !== "object") throw new Error("not an object: " + JSON.stringify(reply));
    return reply as DiagnosticReport;
  } catch (reason) {
    console.error("get_diagnostic_report failed:", reason);
    return null;
  }
}

// ---- Portable Brain --------------------------------------------------------------------------

export const BRAIN_FILTERS = [{ name: "Brain Export", extensions: ["zip"] }];

// The export's proposed file name carries today's date in UTC (not the local date).
export function defaultExportName(now: Date): string {
  return `orvela-brain-${now.toISOString().slice(0, 10)}.zip`;
}

export type Dialogs = {
  save(options: { defaultPath: string; filters: typeof BRAIN_FILTERS }): Promise<string | null>;
  open(options: { filters: typeof BRAIN_FILTERS; multiple: false }): Promise<string | string[] | null>;
};

// How an export or an import ended, for the page to say: `imported` follows a successful import
// (the task groups are listed again then).
export type BrainReport = {
  success(message: string): void;
  error(message: string): void;
  imported(): void;
};

export const EXPORTED = "Brain exported";
export const IMPORTED = "Brain imported";

// Asks for a place to save the archive and writes it there, then says how it ended: "Brain
// exported", or "Export failed: " and the reason. A cancelled dialog sends and says nothing.
export async function exportBrain(invoke: Invoke, dialogs: Dialogs, now: Date, report: BrainReport): Promise<void> {
  try {
    const path = await dialogs.save({ defaultPath: defaultExportName(now), filters: BRAIN_FILTERS });
    if (typeof path !== "string" || path === "") return;
    await invoke("export_brain", { exportPath: path });
  } catch (reason) {
    console.error("Brain export failed:", reason);
    report.error("Export failed: " + failureText(reason));
    return;
  }
  report.success(EXPORTED);
}

// Asks for an archive and reads it into the data folder, then says how it ended: "Brain imported"
// (and the groups are listed again), or "Import failed: " and the reason. A cancelled dialog sends
// and says nothing.
export async function importBrain(invoke: Invoke, dialogs: Dialogs, report: BrainReport): Promise<void> {
  try {
    const picked = await dialogs.open({ filters: BRAIN_FILTERS, multiple: false });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (typeof path !== "string" || path === "") return;
    await invoke("import_brain", { importPath: path });
  } catch (reason) {
    console.error("Brain import failed:", reason);
    report.error("Import failed: " + failureText(reason));
    return;
  }
  report.success(IMPORTED);
  report.imported();
}
