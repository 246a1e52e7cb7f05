import { describe, expect, it, vi } from "vitest";
import { standIn } from "../../shell/standIn";
import {
  cardDescription,
  cardTitle,
  completionLine,
  defaultExportName,
  errorLine,
  exportBrain,
  failureRecord,
  healthRows,
  importBrain,
  pairsHint,
  primaryLabel,
  progressWidth,
  readProgress,
  savedAtText,
  startTraining,
  stepLine,
  type AdapterStatus,
  type BrainReport,
  type Dialogs,
  type TrainingProgress,
} from "./brain";

const progress = (over: Partial<TrainingProgress>): TrainingProgress => ({
  ...readProgress({}),
  ...over,
});

describe("the Personal Brain card's texts", () => {
  const trained: AdapterStatus = { exists: true, saved_at: "20250314_093000", status: "checkpoint", step: 40 };
  // adapter status, title, description, button
  const cases: Array<[string, AdapterStatus | null, string, string, string]> = [
    [
      "before the status arrived",
      null,
      "Train your personal brain",
      "Orvela learns your exact behavior — clicks, apps, patterns. Gets smarter every time you use it.",
      "Start training",
    ],
    [
      "no adapter yet",
      { exists: false },
      "Train your personal brain",
      "Orvela learns your exact behavior — clicks, apps, patterns. Gets smarter every time you use it.",
      "Start training",
    ],
    [
      "a saved checkpoint",
      trained,
      "Personal brain trained ✓",
      "Saved 20250314 at 093000 · Gets smarter with every recording.",
      "Retrain personal brain",
    ],
    [
      "a checkpoint without its time",
      { exists: true, saved_at: null, status: null, step: null },
      "Personal brain trained ✓",
      "Saved recently · Gets smarter with every recording.",
      "Retrain personal brain",
    ],
  ];
  it.each(cases)("%s", (_name, adapter, title, description, button) => {
    expect(cardTitle(adapter)).toBe(title);
    expect(cardDescription(adapter)).toBe(description);
    expect(primaryLabel(adapter)).toBe(button);
  });

  it.each([
    ["20250314_093000", "20250314 at 093000"],
    ["a_b_c", "a at b_c"],
    ["no underscore", "no underscore"],
    ["", "recently"],
    [null, "recently"],
    [undefined, "recently"],
  ])("saved_at %j reads %j", (savedAt, shown) => {
    expect(savedAtText(savedAt)).toBe(shown);
  });
});

describe("the pairs hint", () => {
  const running = progress({ is_training: true });
  it.each([
    [0, null, null],
    [1, null, "1 actions recorded — need 10 to start. Keep using Orvela!"],
    [7, null, "7 actions recorded — need 10 to start. Keep using Orvela!"],
    [9, failureRecord("x"), "9 actions recorded — need 10 to start. Keep using Orvela!"],
    [10, null, null],
    [7, running, null],
  ])("%i pairs with progress %j", (pairs, p, hint) => {
    expect(pairsHint(pairs, p)).toBe(hint);
  });
});

describe("the progress block", () => {
  it.each([
    [0, "0%"],
    [0.025, "3%"],
    [0.5, "50%"],
    [20 / 40, "50%"],
    [1, "100%"],
    [1.7, "100%"],
    [-0.2, "0%"],
    [Number.NaN, "0%"],
  ])("epoch %f fills %s of the bar", (epoch, width) => {
    expect(progressWidth(epoch)).toBe(width);
  });

  it.each([
    [{ step: 3, total_steps: 40, loss: 2.3284 }, "Step 3/40 · Loss 2.328"],
    [{ step: 1, total_steps: 12, loss: 2.6 }, "Step 1/12 · Loss 2.600"],
    [{ step: 0, total_steps: 40, loss: null }, "Step 0/40"],
  ])("%j reads %s", (over, line) => {
    expect(stepLine(progress(over))).toBe(line);
  });

  it("reads a payload field by field, ill-typed values as empty", () => {
    expect(
      readProgress({ epoch: "half", step: 2, total_steps: 4, loss: null, is_training: 1, error: 5, status_message: null }),
    ).toEqual({
      epoch: 0,
      step: 2,
      total_steps: 4,
      loss: null,
      is_training: false,
      is_completed: false,
      error: null,
      status_message: "",
    });
  });

  it.each([
    ["a completed run", { is_completed: true, status_message: "Training complete — personal brain ready ✓" }, "✓ Training complete — personal brain ready ✓", null],
    ["a stopped run", { status_message: "Training stopped — partial adapter saved" }, null, null],
    ["a run without pairs", { error: "No training pairs generated — record more tasks" }, null, "No training pairs generated — record more tasks"],
    ["an empty error", { error: "" }, null, null],
  ])("%s: completion and error lines", (_name, over, done, error) => {
    const p = progress(over);
    expect(completionLine(p)).toBe(done);
    expect(errorLine(p)).toBe(error);
  });
});

describe("starting the training", () => {
  type Call = [string, Record<string, unknown> | undefined];
  function fakeInvoke(replies: Record<string, () => unknown>) {
    const calls: Call[] = [];
    const invoke = standIn(async (cmd, args) => {
      calls.push([cmd, args]);
      return replies[cmd]();
    });
    return { invoke, calls };
  }
  function start(replies: Record<string, () => unknown>) {
    const { invoke, calls } = fakeInvoke(replies);
    const shown: { pairs: number[]; progress: TrainingProgress[] } = { pairs: [], progress: [] };
    const done = startTraining(invoke, { pairs: (n) => shown.pairs.push(n), progress: (p) => shown.progress.push(p) });
    return done.then(() => ({ calls: calls.map((c) => c[0]), shown }));
  }

  it.each([
    [0, ["run_data_formatter"]],
    [7, ["run_data_formatter"]],
    [9, ["run_data_formatter"]],
    [10, ["run_data_formatter", "start_training"]],
    [40, ["run_data_formatter", "start_training"]],
  ])("with %i pairs sends %j", async (pairs, sent) => {
    const { calls, shown } = await start({ run_data_formatter: () => ({ training_pairs: pairs }), start_training: () => null });
    expect(calls).toEqual(sent);
    expect(shown.pairs).toEqual([pairs]);
    expect(shown.progress).toEqual([]);
  });

  type Replies = Record<string, () => unknown>;
  const failing: Array<[string, Replies, string]> = [
    ["start_training refuses", { run_data_formatter: () => ({ training_pairs: 12 }), start_training: () => Promise.reject("No training data found — record some tasks first") }, "No training data found — record some tasks first"],
    ["the formatter cannot be reached", { run_data_formatter: () => Promise.reject(new Error("bridge down")), start_training: () => null }, "bridge down"],
  ];
  it.each(failing)("%s: the failure record carries the text", async (_name, replies, textShown) => {
    const { shown } = await start(replies);
    expect(shown.progress).toEqual([failureRecord(textShown)]);
    expect(shown.progress[0]).toMatchObject({ is_training: false, is_completed: false, error: textShown, status_message: textShown });
  });
});

describe("the Brain Health rows", () => {
  const rows = (report: object) => healthRows(report).map((r) => [r.label, r.value, r.tone]);
  it.each([
    [
      "healthy, clean, no replays",
      { app: { status: "healthy", last_shutdown_clean: true }, replay: { run_count: 0 } },
      [["Status", "✓ Healthy", "success"], ["Last shutdown", "✓ Clean", "success"]],
    ],
    [
      "a crash before and three replays",
      { app: { status: "healthy", last_shutdown_clean: false }, replay: { run_count: 3 } },
      [["Status", "✓ Healthy", "success"], ["Last shutdown", "⚠ May have crashed", "warning"], ["Total replays", "3", "plain"]],
    ],
    [
      "any other status needs setup",
      { app: { status: "degraded", last_shutdown_clean: true }, replay: { run_count: 1 } },
      [["Status", "⚠️ Needs setup", "warning"], ["Last shutdown", "✓ Clean", "success"], ["Total replays", "1", "plain"]],
    ],
    ["an empty report", {}, [["Status", "⚠️ Needs setup", "warning"], ["Last shutdown", "⚠ May have crashed", "warning"]]],
  ])("%s", (_name, report, expected) => {
    expect(rows(report)).toEqual(expected);
  });
});

describe("the export's default name", () => {
  // The clock is an instant; the name takes its UTC date whatever the local zone says.
  it.each([
    ["midday", "2025-03-14T12:00:00Z", "orvela-brain-2025-03-14.zip"],
    ["23:30 in Tokyo is still the 14th in UTC", "2025-03-14T23:30:00+09:00", "orvela-brain-2025-03-14.zip"],
    ["00:30 in Berlin on the 15th is the 14th in UTC", "2025-03-15T00:30:00+01:00", "orvela-brain-2025-03-14.zip"],
    ["23:59 a minute west of UTC is already the new year in UTC", "2025-12-31T23:59:59.999-00:01", "orvela-brain-2026-01-01.zip"],
  ])("%s", (_name, instant, name) => {
    expect(defaultExportName(new Date(instant))).toBe(name);
  });
});

describe("export and import", () => {
  type Picked = { save?: string | null; open?: string | string[] | null; dialogFails?: boolean; refusal?: unknown };
  function harness(picked: Picked) {
    const sent: Array<[string, unknown]> = [];
    const asked: unknown[] = [];
    const said: string[] = [];
    const invoke = standIn(async (cmd, args) => {
      sent.push([cmd, args]);
      if (picked.refusal !== undefined) throw picked.refusal;
      return cmd === "export_brain" ? "Brain exported — 3 files" : "Brain imported — 3 files. Ready to use!";
    });
    const dialogs: Dialogs = {
      save: async (o) => {
        asked.push(o);
        if (picked.dialogFails) throw "dialog broke";
        return picked.save ?? null;
      },
      open: async (o) => {
        asked.push(o);
        if (picked.dialogFails) throw new Error("dialog broke");
        return picked.open ?? null;
      },
    };
    const report: BrainReport = {
      success: (m) => said.push("success: " + m),
      error: (m) => said.push("error: " + m),
      imported: () => said.push("groups listed again"),
    };
    return { invoke, dialogs, sent, asked, said, report };
  }
  const filters = [{ name: "Brain Export", extensions: ["zip"] }];
  const quiet = () => vi.spyOn(console, "error").mockImplementation(() => {});

  it.each([
    ["a picked path", { save: "/tmp/b.zip" }, [["export_brain", { exportPath: "/tmp/b.zip" }]], ["success: Brain exported"]],
    ["a cancelled dialog", { save: null }, [], []],
    ["a refusal", { save: "/tmp/b.zip", refusal: "Cannot create /tmp/b.zip: Permission denied" }, [["export_brain", { exportPath: "/tmp/b.zip" }]],
      ["error: Export failed: Cannot create /tmp/b.zip: Permission denied"]],
    ["a dialog that fails", { dialogFails: true }, [], ["error: Export failed: dialog broke"]],
  ] as [string, Picked, unknown[], string[]][])("export with %s", async (_name, picked, sent, said) => {
    const err = quiet();
    const h = harness(picked);
    await exportBrain(h.invoke, h.dialogs, new Date("2025-03-14T23:59:00+09:00"), h.report);
    expect(h.asked).toEqual([{ defaultPath: "orvela-brain-2025-03-14.zip", filters }]);
    expect(h.sent).toEqual(sent);
    expect(h.said).toEqual(said);
    err.mockRestore();
  });

  it.each([
    ["a picked file", { open: "/tmp/b.zip" }, [["import_brain", { importPath: "/tmp/b.zip" }]], ["success: Brain imported", "groups listed again"]],
    ["a list of one", { open: ["/tmp/c.zip"] }, [["import_brain", { importPath: "/tmp/c.zip" }]], ["success: Brain imported", "groups listed again"]],
    ["a cancelled dialog", { open: null }, [], []],
    ["a refusal", { open: "/tmp/b.zip", refusal: "Brain file rejected: total size too large" }, [["import_brain", { importPath: "/tmp/b.zip" }]],
      ["error: Import failed: Brain file rejected: total size too large"]],
    ["a dialog that fails", { dialogFails: true }, [], ["error: Import failed: dialog broke"]],
  ] as [string, Picked, unknown[], string[]][])("import with %s", async (_name, picked, sent, said) => {
    const err = quiet();
    const h = harness(picked);
    await importBrain(h.invoke, h.dialogs, h.report);
    expect(h.asked).toEqual([{ filters, multiple: false }]);
    expect(h.sent).toEqual(sent);
    expect(h.said).toEqual(said);
    err.mockRestore();
  });
});
