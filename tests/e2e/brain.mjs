// The brain sections of the settings panel against the real native side: Personal Brain formats the
// seeded activity log, refuses to start with too few pairs, shows a refused start, trains with its
// progress (virtual time: one step per 100 ms of the simulated clock), keeps its state across
// section changes, stops, and runs to completion; Brain Health shows the diagnostic rows; Portable
// Brain exports the data folder to a scripted path and imports it back.
import { mkdirSync, readFileSync, rmSync, existsSync, writeFileSync } from "node:fs";
import path from "node:path";
import { inflateRawSync } from "node:zlib";
import {
  assert,
  assertEqual,
  launchBrowser,
  openPage,
  requireBrowserSetup,
  run,
  startHost,
  tempDir,
  waitFor,
  waitForEqual,
} from "./lib.mjs";
import { openSettings, recordCalls, waitForReveal } from "./pages.mjs";
import { seedGroups } from "./seed.mjs";

requireBrowserSetup();

// A data folder whose previous run stopped cleanly (the marker the start-up looks for).
const home = tempDir("orvela-e2e-home-");
const brain1 = path.join(home, "Orvela", "brain1");
mkdirSync(brain1, { recursive: true });
writeFileSync(path.join(brain1, ".stopped"), "");

// An activity log of n + 1 clicks: every event after the first makes one training pair.
function seedActivities(pairs) {
  const lines = Array.from({ length: pairs + 1 }, (_, i) =>
    JSON.stringify({ event_type: "Click", app: "Notes", label: `Button ${i}`, ts: 1741944600000 + i }),
  );
  writeFileSync(path.join(brain1, "activities_merged.jsonl"), lines.join("\n") + "\n");
}

const host = await startHost({ home });
// Virtual time: the training thread steps only when the test lets time pass.
assertEqual((await host.line({ sim: "clock", args: { at: "2025-03-14T09:30:00Z" } })).ok.virtual, true, "virtual time");

const browser = await launchBrowser();
const page = await openPage(browser, host, "index.html", { colorScheme: "light" });
// The arguments of every call the page makes, as it sends them.
const sent = recordCalls(page);
const consoleErrors = [];
page.on("console", (m) => {
  if (m.type() === "error") consoleErrors.push(m.text());
});
await waitForReveal(host);
await openSettings(page);

const nav = (label) => page.locator("nav").getByRole("button", { name: label, exact: true });
const card = () => page.getByRole("region", { name: "Personal brain" });
// The page's request events reach the test a little after the host has the calls: poll these.
const sentOf = (cmd) => sent.filter((c) => c.cmd === cmd);
const argsOf = (cmd) => sentOf(cmd).map((c) => c.args);
const callCount = async (cmd) => (await host.calls()).filter((c) => c.cmd === cmd).length;

// What the Personal Brain card shows, top to bottom, as text lines (buttons in brackets).
function cardLines() {
  return page.evaluate(() => {
    const region = document.querySelector('section[aria-label="Personal brain"]');
    if (!region) return null;
    const out = [];
    const walk = (el) => {
      if (el.tagName === "BUTTON") out.push(`[${el.textContent}]`);
      else if (el.children.length === 0) {
        if (el.getAttribute("role") === "progressbar") out.push(`bar ${el.getAttribute("aria-valuenow")}%`);
        else if (el.textContent) out.push(el.textContent);
      } else if (el.getAttribute("role") === "progressbar") out.push(`bar ${el.getAttribute("aria-valuenow")}%`);
      else for (const c of el.children) walk(c);
    };
    for (const c of region.children) walk(c);
    return out;
  });
}

const NOTE = "Preview · Simulated training for now · Your data stays on your PC";
const UNTRAINED = [
  "Train your personal brain",
  "Orvela learns your exact behavior — clicks, apps, patterns. Gets smarter every time you use it.",
];

const cases = [];

cases.push([
  "Personal Brain before any training: the untrained texts and Start training",
  async () => {
    await nav("Personal Brain").click();
    await page.getByRole("heading", { name: "Personal Brain", exact: true }).waitFor();
    const description = await page.getByRole("dialog").locator("h2 + p").textContent();
    assertEqual(description, "Fine-tune the AI on your own behavior. (Preview — training is simulated for now.)", "the description");
    await waitForEqual(cardLines, [...UNTRAINED, "[Start training]", NOTE], "the card");
    assert((await callCount("get_adapter_status")) >= 1, "the panel asked for the adapter status when it opened");
  },
]);

cases.push([
  "7 pairs: the hint with the number, and no start",
  async () => {
    seedActivities(7);
    await page.getByRole("button", { name: "Start training" }).click();
    await waitForEqual(
      cardLines,
      [...UNTRAINED, "7 actions recorded — need 10 to start. Keep using Orvela!", "[Start training]", NOTE],
      "the card",
    );
    await waitForEqual(() => callCount("run_data_formatter"), 1, "the formatter ran once");
    assertEqual(await callCount("start_training"), 0, "start_training was not sent");
  },
]);

cases.push([
  "a start the native side refuses shows its text and keeps the button",
  async () => {
    // 12 pairs, but the training data cannot be written or read: a folder has its name.
    seedActivities(12);
    rmSync(path.join(brain1, "training_data.jsonl"), { force: true });
    mkdirSync(path.join(brain1, "training_data.jsonl"));
    try {
      await page.getByRole("button", { name: "Start training" }).click();
      const refusal = "Not enough training data yet (0 pairs — need at least 10). Keep using Orvela!";
      await waitForEqual(cardLines, [...UNTRAINED, refusal, "[Start training]", NOTE], "the card");
      assertEqual(await page.getByRole("alert").textContent(), refusal, "the error line is an alert");
    } finally {
      rmSync(path.join(brain1, "training_data.jsonl"), { recursive: true, force: true });
    }
  },
]);

cases.push([
  "training: progress, the bar, the step line; kept across sections; Stop ends it",
  async () => {
    seedActivities(40);
    await page.getByRole("button", { name: "Start training" }).click();
    // The start's reply comes once the training thread has made its first step and sleeps.
    await waitForEqual(
      cardLines,
      [...UNTRAINED, "Training personal brain…", "[Stop]", "Training… step 1/40", "bar 3%", "Step 1/40 · Loss 2.600", NOTE],
      "the card after the first step",
    );
    await host.wait(1900);
    const lines = await waitFor(async () => {
      const l = await cardLines();
      return l && l.includes("Training… step 20/40") && l;
    });
    assert(lines, "the card reached step 20: " + JSON.stringify(await cardLines()));
    assertEqual(lines[5], "bar 50%", "half-way the bar is filled to 50 %");
    assert(/^Step 20\/40 · Loss \d\.\d{3}$/.test(lines[6]), "the step line with the loss: " + lines[6]);
    const width = await page.getByRole("progressbar", { name: "Training progress" }).evaluate((bar) => {
      const fill = bar.firstElementChild;
      return { style: fill.style.width };
    });
    assertEqual(width, { style: "50%" }, "the fill's width");

    // The state lives in the panel: another section and back shows the same progress at once.
    await nav("Brain Health").click();
    await nav("Personal Brain").click();
    assert((await cardLines()).includes("Training… step 20/40"), "the progress after switching sections");

    // Stop: the thread sees the flag before its next step and ends with the stopped payload.
    await page.getByRole("button", { name: "Stop", exact: true }).click();
    await waitForEqual(() => callCount("stop_training"), 1, "stop_training sent");
    await host.wait(100);
    // Neither completed nor failed: no status line; the title waits for the next open.
    await waitForEqual(cardLines, [...UNTRAINED, "[Start training]", NOTE], "the card after the stop");
    assert(existsSync(path.join(brain1, "adapter", "adapter_meta.json")), "a partial adapter was saved");
  },
]);

cases.push([
  "a run to completion in the same panel: the completion line, and the trained title from the status asked after it",
  async () => {
    // The stopped run left a checkpoint, but the card still shows the state of the panel's opening.
    const before = await callCount("get_adapter_status");
    await page.getByRole("button", { name: "Start training" }).click();
    await waitForEqual(async () => (await cardLines())?.includes("Step 1/40 · Loss 2.600"), true, "the first step");
    await host.wait(4100);
    const trained = await waitFor(async () => {
      const l = await cardLines();
      return l && l[0] === "Personal brain trained ✓" && l;
    });
    assert(trained, "the trained title after the run: " + JSON.stringify(await cardLines()));
    assert(/^Saved 20250314 at 0930\d\d · Gets smarter with every recording\.$/.test(trained[1]), "the saved time: " + trained[1]);
    assertEqual(
      trained.slice(2),
      ["✓ Training complete — personal brain ready ✓", "[Retrain personal brain]", NOTE],
      "the card after the run",
    );
    assertEqual(await callCount("get_adapter_status"), before + 1, "the status asked once after the run");
    const meta = JSON.parse(readFileSync(path.join(brain1, "adapter", "adapter_meta.json"), "utf8"));
    assertEqual(meta.step, 40, "the final checkpoint");
  },
]);

cases.push([
  "reopening the panel starts afresh: the trained state from the opening's status, no progress lines",
  async () => {
    await page.getByRole("button", { name: "Close settings" }).click();
    await waitForEqual(() => page.locator("nav").count(), 0, "the panel closed");
    await openSettings(page);
    await nav("Personal Brain").click();
    const trained = await waitFor(async () => {
      const l = await cardLines();
      return l && l[0] === "Personal brain trained ✓" && l;
    });
    assert(trained, "the trained title: " + JSON.stringify(await cardLines()));
    assertEqual(trained.slice(2), ["[Retrain personal brain]", NOTE], "the button and the note");
  },
]);

// The rows of the Brain Health group as [label, value].
function healthRows() {
  return page.evaluate(() => {
    const list = document.querySelector('[role="list"][aria-label="Brain health"]');
    if (!list) return null;
    return [...list.querySelectorAll('[role="listitem"]')].map((row) => [...row.children].map((c) => c.textContent));
  });
}

cases.push([
  "Brain Health: the status of this start, asked with the empty id each time the section is shown",
  async () => {
    // A replay memory under the empty name is not read for the empty id.
    mkdirSync(path.join(brain1, "replay_memory"), { recursive: true });
    writeFileSync(
      path.join(brain1, "replay_memory", ".json"),
      JSON.stringify({ pattern_id: "", failures: [], successes: [], last_run: "x", risk_level: "Wild", run_count: 9 }),
    );
    const asked = sentOf("get_diagnostic_report").length;
    await nav("Brain Health").click();
    await page.getByRole("heading", { name: "Brain Health", exact: true }).waitFor();
    assertEqual(await page.getByRole("dialog").locator("h2 + p").textContent(), "Diagnostics and system status.", "the description");
    await waitForEqual(healthRows, [["Status", "✓ Healthy"], ["Last shutdown", "✓ Clean"]], "the rows");
    await nav("General").click();
    await nav("Brain Health").click();
    await waitForEqual(() => sentOf("get_diagnostic_report").length, asked + 2, "one question per showing");
    for (const c of sentOf("get_diagnostic_report")) assertEqual(c.args, { patternId: "" }, "the arguments");
    rmSync(path.join(brain1, "replay_memory", ".json"));
  },
]);

cases.push([
  "Brain Health: replays counted, a crash before, another status; a failed report keeps Checking",
  async () => {
    const reports = [
      [
        { ok: { actions: [], app: { last_shutdown_clean: false, status: "starting" }, replay: { run_count: 3 } } },
        [["Status", "⚠️ Needs setup"], ["Last shutdown", "⚠ May have crashed"], ["Total replays", "3"]],
      ],
      [{ err: "no report" }, null],
    ];
    for (const [reply, rows] of reports) {
      await page.route("**/ipc", async (route) => {
        const body = JSON.parse(route.request().postData() ?? "{}");
        if (body.cmd !== "get_diagnostic_report") return route.fallback();
        return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(reply) });
      });
      try {
        await nav("General").click();
        await nav("Brain Health").click();
        if (rows) {
          await waitForEqual(healthRows, rows, "the rows of " + JSON.stringify(reply));
          const colours = await page.locator('[role="listitem"] > span:last-child').evaluateAll((els) =>
            els.map((e) => getComputedStyle(e).color),
          );
          assertEqual(colours[0], colours[1], "both warnings in the same colour");
          assert(colours[0] !== colours[2], "the count is not in the warning colour");
        } else {
          await waitForEqual(() => consoleErrors.filter((t) => t.includes("no report")).length, 1, "the failure on the console");
          assertEqual(await healthRows(), null, "no rows after a failed report");
          await page.getByText("Checking brain health...", { exact: true }).waitFor();
        }
      } finally {
        await page.unroute("**/ipc");
      }
    }
  },
]);

// The names of the entries of a ZIP file, from its central directory.
function zipEntries(file) {
  const buf = readFileSync(file);
  let end = buf.length - 22;
  while (end >= 0 && buf.readUInt32LE(end) !== 0x06054b50) end--;
  assert(end >= 0, "a ZIP end record in " + file);
  const count = buf.readUInt16LE(end + 10);
  let at = buf.readUInt32LE(end + 16);
  const entries = new Map();
  for (let i = 0; i < count; i++) {
    assert(buf.readUInt32LE(at) === 0x02014b50, "a central directory entry");
    const method = buf.readUInt16LE(at + 10);
    const size = buf.readUInt32LE(at + 20);
    const nameLen = buf.readUInt16LE(at + 28);
    const extraLen = buf.readUInt16LE(at + 30);
    const commentLen = buf.readUInt16LE(at + 32);
    const local = buf.readUInt32LE(at + 42);
    const name = buf.toString("utf8", at + 46, at + 46 + nameLen);
    const dataAt = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
    const raw = buf.subarray(dataAt, dataAt + size);
    entries.set(name, () => (method === 8 ? inflateRawSync(raw) : raw).toString("utf8"));
    at += 46 + nameLen + extraLen + commentLen;
  }
  return entries;
}

// The toasts shown, as "type: text" lines (an error toast is an alert, the others a status).
function toasts() {
  return page.evaluate(() =>
    [...document.querySelectorAll('[role="alert"], [role="status"]')]
      .filter((el) => el.querySelector(".toast-close"))
      .map((el) => `${el.getAttribute("role") === "alert" ? "error" : "done"}: ${el.querySelector(".toast-close").previousElementSibling.textContent}`),
  );
}

async function closeToasts() {
  for (const b of await page.locator(".toast-close").all()) await b.click();
  await waitForEqual(toasts, [], "the toasts closed");
}

cases.push([
  "Portable Brain: a cancelled export sends and says nothing; an export writes the archive; an import brings the files back",
  async () => {
    await nav("Portable Brain").click();
    await page.getByRole("heading", { name: "Portable Brain", exact: true }).waitFor();
    const text = await page.getByRole("region", { name: "Export everything" }).textContent();
    for (const t of [
      "Export everything",
      "Patterns, replay memory, training data, personal model. Import on any PC and keep automating instantly.",
      "Your data never leaves your PC — export is a local file only",
    ]) {
      assert(text.includes(t), `the card shows "${t}"`);
    }

    // No scripted answer: the dialog is cancelled.
    const dayBefore = new Date().toISOString().slice(0, 10);
    await page.getByRole("button", { name: "Export brain" }).click();
    await waitForEqual(() => sentOf("plugin:dialog|save").length, 1, "the save dialog asked");
    await waitForEqual(async () => page.getByRole("button", { name: "Export brain" }).isEnabled(), true, "the buttons back");
    assertEqual(await callCount("export_brain"), 0, "no export after a cancel");
    assertEqual(await toasts(), [], "nothing said after a cancel");
    // The page's date is the browser's own (the simulated clock is the native side's), in UTC.
    const days = [dayBefore, new Date().toISOString().slice(0, 10)];
    const options = sentOf("plugin:dialog|save")[0].args.options;
    assert(days.some((d) => options.defaultPath === `orvela-brain-${d}.zip`), "the default name: " + options.defaultPath);
    assertEqual(options.filters, [{ name: "Brain Export", extensions: ["zip"] }], "the save dialog's filter");

    // A learned task the page has not listed yet (it was written after the page's last listing).
    seedGroups(host, [{ name: "Carried over" }]);
    const out = path.join(tempDir("orvela-e2e-export-"), "my brain.zip");
    await host.json("POST", "/test/dialog", { save: out });
    await page.getByRole("button", { name: "Export brain" }).click();
    await waitForEqual(() => callCount("export_brain"), 1, "export_brain sent");
    await waitForEqual(toasts, ["done: Brain exported"], "the export says it is done");
    await closeToasts();
    await waitForEqual(() => argsOf("export_brain"), [{ exportPath: out }], "the export's path");
    assert(await waitFor(() => existsSync(out)), "the archive was written");
    const entries = zipEntries(out);
    for (const name of ["manifest.json", "brain1/activities_merged.jsonl", "brain1/training_data.jsonl", "brain1/adapter/adapter_meta.json"]) {
      assert(entries.has(name), `the archive holds ${name}: ${[...entries.keys()].join(", ")}`);
    }

    // The files go; the import brings them back as they were.
    const files = ["activities_merged.jsonl", "training_data.jsonl", path.join("adapter", "adapter_meta.json")];
    const before = Object.fromEntries(files.map((f) => [f, readFileSync(path.join(brain1, f), "utf8")]));
    for (const f of files) rmSync(path.join(brain1, f));
    rmSync(host.dataPath("patterns"), { recursive: true });
    rmSync(host.dataPath("boxes.json"));
    assertEqual((await host.ipc("main", "get_task_groups")).ok, [], "no task groups before the import");
    const listings = sentOf("get_task_groups").length;
    await host.json("POST", "/test/dialog", { open: out });
    await page.getByRole("button", { name: "Import brain" }).click();
    await waitForEqual(() => callCount("import_brain"), 1, "import_brain sent");
    await waitForEqual(() => argsOf("import_brain"), [{ importPath: out }], "the import's path");
    await waitForEqual(
      () => argsOf("plugin:dialog|open"),
      [{ options: { filters: [{ name: "Brain Export", extensions: ["zip"] }], multiple: false } }],
      "the open dialog's options",
    );
    await waitForEqual(
      () => Object.fromEntries(files.map((f) => [f, existsSync(path.join(brain1, f)) ? readFileSync(path.join(brain1, f), "utf8") : null])),
      before,
      "the imported files",
    );
    await waitForEqual(toasts, ["done: Brain imported"], "the import says it is done");
    await waitForEqual(() => sentOf("get_task_groups").length, listings + 1, "the groups listed again after the import");
    await closeToasts();
    // The home list shows the imported group without a reload.
    await page.getByRole("button", { name: "Close settings" }).click();
    await page.getByRole("group", { name: "Carried over", exact: true }).waitFor({ timeout: 5000 });
  },
]);

cases.push([
  "Portable Brain: a refused export and a refused import say so with the native side's text",
  async () => {
    await openSettings(page);
    await nav("Portable Brain").click();
    await page.getByRole("heading", { name: "Portable Brain", exact: true }).waitFor();

    // A folder that does not exist cannot take the archive.
    const nowhere = path.join(tempDir("orvela-e2e-export-"), "missing", "brain.zip");
    const exportRefusal = (await host.ipc("main", "export_brain", { exportPath: nowhere })).err;
    assert(typeof exportRefusal === "string" && exportRefusal !== "", "the native side refuses the export: " + exportRefusal);
    await host.json("POST", "/test/dialog", { save: nowhere });
    await page.getByRole("button", { name: "Export brain" }).click();
    await waitForEqual(toasts, ["error: Export failed: " + exportRefusal], "the refused export");
    await closeToasts();

    // A file that is no archive.
    const junk = path.join(tempDir("orvela-e2e-import-"), "junk.zip");
    writeFileSync(junk, "not an archive\n");
    const importRefusal = (await host.ipc("main", "import_brain", { importPath: junk })).err;
    assert(typeof importRefusal === "string" && importRefusal !== "", "the native side refuses the import: " + importRefusal);
    const listings = sentOf("get_task_groups").length;
    await host.json("POST", "/test/dialog", { open: junk });
    await page.getByRole("button", { name: "Import brain" }).click();
    await waitForEqual(toasts, ["error: Import failed: " + importRefusal], "the refused import");
    assertEqual(sentOf("get_task_groups").length, listings, "no new listing after a refused import");
    await closeToasts();
  },
]);

await run(cases);
