// The recording flow of the main page against the real native side on the simulated desktop: a
// recording started with "Start Orvela" (the pill shown, the main window hidden, frames counted in
// the recording line and the bottom bar) while a person works in a notes window, stopped from the
// pill's own page; the new recording saved, learned and listed. The bank window on screen shows a
// "Password" caption, so each recording's frames are flagged: the three answers of the prompt
// ("Keep as-is", "Review" and "Blur it"), over recordings stopped from the pill, the header's
// button and the bottom bar's button (those two from the keyboard). A start while the last recording
// is still being processed; a start the native side refuses. A double press of Start and of Stop
// sends one command each; the idle question goes when its recording stops; an analysis that outlasts
// the page's 60-second wait still ends in the sensitive-data question and a fresh list of groups.
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  assert,
  assertEqual,
  launchBrowser,
  openPage,
  requireBrowserSetup,
  run,
  startHost,
  waitFor,
  waitForEqual,
} from "./lib.mjs";
import {
  SENSITIVE_SCENE,
  confirmToast,
  recordCalls,
  routeProcessing,
  sensitivePrompt,
  shownFrames,
  waitForRecording,
  waitForReveal,
} from "./pages.mjs";

requireBrowserSetup();

const host = await startHost();
const browser = await launchBrowser();
// The page's clock runs with real time, and the cases that wait for the page's own timers (the status
// poll, the 60-second wait for the analysis) move it on.
const page = await openPage(browser, host, "index.html", { colorScheme: "light", beforeLoad: (p) => p.clock.install() });
const pill = await openPage(browser, host, "recorder.html", { viewport: { width: 720, height: 100 } });
// The main page is the one in front: a tab behind is drawn at most once a second.
await page.bringToFront();

const sent = recordCalls(page);
const sentOf = (...cmds) => sent.filter((c) => cmds.includes(c.cmd));
// The calls about one recording: the browser may report a call of the case before this one after
// this case began (its request event comes a little after the request).
const sentFor = (box, ...cmds) => sentOf(...cmds).filter((c) => c.args?.sessionDir === box.session_dir);

// While set, the page hears that the analysis of the last recording still runs.
const processing = await routeProcessing(page);

// The page's calls of a command held back until released (hold), or answered by the test (answer).
async function routeCalls(target) {
  const gates = new Map();
  const answers = new Map();
  await target.route("**/ipc", async (route) => {
    let cmd = null;
    try {
      cmd = JSON.parse(route.request().postData() ?? "{}").cmd;
    } catch {
      // not a call
    }
    if (answers.has(cmd)) {
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: answers.get(cmd) }) });
    }
    if (gates.has(cmd)) await gates.get(cmd);
    return route.fallback();
  });
  return {
    // Answers the release.
    hold(cmd) {
      let open = () => {};
      gates.set(cmd, new Promise((resolve) => (open = resolve)));
      return () => {
        gates.delete(cmd);
        open();
      };
    },
    answer(cmd, value) {
      if (value === undefined) answers.delete(cmd);
      else answers.set(cmd, value);
    },
  };
}
const calls = await routeCalls(page);

await waitForReveal(host);

async function sim(action, args) {
  const answer = await host.line({ sim: action, args });
  if (answer.err) throw new Error(`${action}: ${answer.err}`);
  return answer.ok;
}

const header = page.locator("header");

async function windowsShown() {
  const w = await host.windows();
  return { main: w.main.visible && !w.main.minimized, recorder: w.recorder.visible };
}

// The newest recording of the index.
function newestBox() {
  return JSON.parse(readFileSync(host.dataPath("boxes.json"), "utf8"))[0];
}

function frameHashes(dir) {
  return readdirSync(dir)
    .filter((f) => /^frame_\d{4}\.jpg$/.test(f))
    .sort()
    .map((f) => createHash("sha256").update(readFileSync(path.join(dir, f))).digest("hex"));
}

function boxCount() {
  return JSON.parse(readFileSync(host.dataPath("boxes.json"), "utf8")).length;
}

// Starts a recording from the header and waits for its first frame.
async function startFromHeader() {
  await header.getByRole("button", { name: "Start Orvela" }).click();
  await waitForRecording(page, host);
}

// After a stop: the recording saved, learned, and the sensitive prompt up. Answers the new box.
async function savedWithPrompt(boxesBefore) {
  await page.getByText("Recording saved — brain is learning").waitFor({ timeout: 20000 });
  await waitForEqual(windowsShown, { main: true, recorder: false }, "the windows after the stop");
  const toast = sensitivePrompt(page);
  await toast.waitFor({ timeout: 10000 });
  const buttons = await toast.getByRole("button").allTextContents();
  assertEqual(buttons, ["×", "Blur it", "Review", "Keep as-is"], "the prompt's buttons");
  const box = newestBox();
  assertEqual(JSON.parse(readFileSync(host.dataPath("boxes.json"), "utf8")).length, boxesBefore + 1, "one recording more");
  assert(existsSync(path.join(box.session_dir, "sensitive_flags.json")), "the analysis flagged the frames");
  return { box, toast };
}

const cases = [];

cases.push([
  "a recording made through the pages: started from the header, frames counted, stopped from the pill, saved and learned; Keep as-is",
  async () => {
    await header.getByText("0 tasks learned").waitFor();
    await page.getByRole("heading", { name: "Start your first recording" }).waitFor();
    await sim("load_scene", SENSITIVE_SCENE);

    await startFromHeader();
    assertEqual(sentOf("start_session"), [{ cmd: "start_session", args: { taskHint: null } }], "the start's hint");
    assert(await page.getByText("Recording in progress").isVisible(), "the bottom bar");
    assert(await page.getByText(/^Recording — drag to reposition · click ■ to stop$/).isVisible(), "the overlay");
    assert(await header.getByRole("button", { name: "Stop Recording" }).isVisible(), "the header's Stop Recording");

    // The person works in the notes window meanwhile.
    await sim("click", { window: "Untitled - Notes", control: "body" });
    await sim("type", { text: "Invoice 42 paid" });
    await sim("click", { window: "Untitled - Notes", control: "save" });
    const frames = await waitFor(async () => {
      const f = await shownFrames(page);
      return f.line >= 3 && f.line === f.bar ? f : null;
    }, { timeout: 20000 });
    assert(frames, "three frames counted in the line and the bar: " + JSON.stringify(await shownFrames(page)));

    await pill.getByRole("button", { name: "Stop" }).click();
    const { box, toast } = await savedWithPrompt(0);
    assertEqual(sentOf("stop_session"), [{ cmd: "stop_session", args: { title: null } }], "exactly one stop_session");
    assert(box.screenshots_count >= 3, "the recording's frames: " + JSON.stringify(box));
    assertEqual(sentOf("get_sensitive_flags").map((c) => c.args), [{ sessionDir: box.session_dir }],
      "the flags asked for with the folder the native side gave");
    await header.getByText("1 task learned").waitFor();
    const groups = (await host.line({ cmd: "get_task_groups" })).ok;
    assertEqual(groups.map((g) => g.boxes.map((b) => b.id)), [[box.id]], "one group of the new recording");
    await page.getByRole("group", { name: groups[0].task_name, exact: true }).waitFor();
    assert(!(await page.getByText("Recording in progress").isVisible()), "the bottom bar is gone");

    const before = frameHashes(box.session_dir);
    await toast.getByRole("button", { name: "Keep as-is" }).click();
    await waitForEqual(() => existsSync(path.join(box.session_dir, "sensitive_flags.json")), false, "the flags dismissed");
    assertEqual(sentFor(box, "blur_sensitive_areas", "dismiss_sensitive_flags"), [{ cmd: "dismiss_sensitive_flags", args: { sessionDir: box.session_dir } }],
      "Keep as-is sends only dismiss_sensitive_flags");
    assertEqual(frameHashes(box.session_dir), before, "the frames as they were");
  },
]);

cases.push([
  "Review, after a recording stopped with the header's Stop Recording from the keyboard, keeps the frames",
  async () => {
    sent.length = 0;
    await startFromHeader();
    await header.getByRole("button", { name: "Stop Recording" }).focus();
    await page.keyboard.press("Enter");
    const { box, toast } = await savedWithPrompt(1);
    assertEqual(sentOf("stop_session").length, 1, "one stop_session");
    const before = frameHashes(box.session_dir);
    await toast.getByRole("button", { name: "Review" }).click();
    await waitForEqual(() => existsSync(path.join(box.session_dir, "sensitive_flags.json")), false, "the flags dismissed");
    assertEqual(sentFor(box, "blur_sensitive_areas", "dismiss_sensitive_flags"), [{ cmd: "dismiss_sensitive_flags", args: { sessionDir: box.session_dir } }],
      "Review sends only dismiss_sensitive_flags");
    assertEqual(frameHashes(box.session_dir), before, "the frames as they were");
  },
]);

cases.push([
  "Blur it, after a recording stopped with the bottom bar's button from the keyboard, changes the frames",
  async () => {
    sent.length = 0;
    await startFromHeader();
    await page.getByRole("button", { name: "Stop recording", exact: true }).focus();
    await page.keyboard.press("Space");
    const { box, toast } = await savedWithPrompt(2);
    const before = frameHashes(box.session_dir);
    await toast.getByRole("button", { name: "Blur it" }).click();
    await page.getByText("Sensitive areas blurred").waitFor();
    assertEqual(sentFor(box, "blur_sensitive_areas", "dismiss_sensitive_flags"), [{ cmd: "blur_sensitive_areas", args: { sessionDir: box.session_dir } }],
      "Blur it sends only blur_sensitive_areas");
    const after = frameHashes(box.session_dir);
    assertEqual(after.length, before.length, "as many frames");
    assert(after.every((h, i) => h !== before[i]), "every flagged frame rewritten");
    assert(!existsSync(path.join(box.session_dir, "sensitive_flags.json")), "the flags are gone");
  },
]);

cases.push([
  "a start while the last recording is still being processed shows only the Hold on toast",
  async () => {
    processing.held = true;
    try {
      await startFromHeader();
      await pill.getByRole("button", { name: "Stop" }).click();
      await page.getByText("Building brain — learning your patterns…").waitFor();
      assert(await header.getByRole("button", { name: "Start Orvela" }).isDisabled(), "the header's start is disabled");
      sent.length = 0;
      const row = page.locator(".task-row").first();
      await row.hover();
      await row.getByRole("button", { name: "Actions" }).click();
      await page.getByRole("menuitem", { name: "New recording below" }).click();
      await page.getByText("Hold on — still saving your last recording…").waitFor();
      assertEqual(sent.filter((c) => !c.cmd.startsWith("get_")).map((c) => c.cmd), [], "nothing started");
      assertEqual(await windowsShown(), { main: true, recorder: false }, "the windows");
    } finally {
      processing.held = false;
    }
    const { toast } = await savedWithPrompt(3);
    await toast.getByRole("button", { name: "Keep as-is" }).click();
  },
]);

cases.push([
  "a start the native side refuses shows its text and leaves everything as it was",
  async () => {
    sent.length = 0;
    // A file where the sessions folder should be: no session folder can be made.
    const sessions = host.dataPath("sessions");
    renameSync(sessions, sessions + ".away");
    writeFileSync(sessions, "not a folder\n");
    try {
      await header.getByRole("button", { name: "Start Orvela" }).click();
      await page.getByText(/^Could not start: \S/).waitFor();
    } finally {
      rmSync(sessions);
      renameSync(sessions + ".away", sessions);
    }
    assertEqual(sent.filter((c) => c.cmd !== "get_task_groups").map((c) => c.cmd), ["start_session"], "only the start was sent");
    assertEqual(await windowsShown(), { main: true, recorder: false }, "the windows");
    assert(await header.getByRole("button", { name: "Start Orvela" }).isEnabled(), "Start Orvela again");
  },
]);

cases.push([
  "a double press of Start Orvela sends one start_session and of Stop Recording one stop_session, each disabled until answered",
  async () => {
    const before = boxCount();
    sent.length = 0;
    const start = header.getByRole("button", { name: "Start Orvela" });
    const releaseStart = calls.hold("start_session");
    await start.dblclick();
    await waitForEqual(() => sentOf("start_session").length, 1, "a start_session sent");
    await waitForEqual(() => start.isDisabled(), true, "Start Orvela disabled until the answer");
    releaseStart();
    await waitForRecording(page, host);
    assertEqual(sentOf("start_session").length, 1, "one start_session");

    // The overlay covers the page: the header's button is pressed from the keyboard, the pill's as
    // the person presses it.
    const stop = header.getByRole("button", { name: "Stop Recording" });
    const releaseStop = calls.hold("stop_session");
    await stop.focus();
    await page.keyboard.press("Enter");
    await waitForEqual(() => sentOf("stop_session").length, 1, "a stop_session sent");
    await waitForEqual(() => stop.isDisabled(), true, "Stop Recording disabled until the answer");
    assert(await page.getByRole("button", { name: "Stop recording", exact: true }).isDisabled(), "the bottom bar's stop disabled");
    await page.keyboard.press("Enter");
    await pill.getByRole("button", { name: "Stop" }).click();
    await waitForEqual(async () => (await host.calls()).filter((c) => c.cmd === "stop_recording_from_overlay").length > 0,
      true, "the pill's stop reached the native side");
    releaseStop();
    const { toast } = await savedWithPrompt(before);
    assertEqual(sentOf("start_session", "stop_session", "hide_recorder_window").map((c) => c.cmd),
      ["start_session", "hide_recorder_window", "stop_session"], "one command per press");
    assertEqual(await page.getByText(/^Error stopping/).count(), 0, "no failed second stop");
    await toast.getByRole("button", { name: "Keep as-is" }).click();
  },
]);

cases.push([
  "the idle question is withdrawn when its recording is stopped from the pill",
  async () => {
    const before = boxCount();
    sent.length = 0;
    await startFromHeader();
    // The person has not touched anything for four hours; the page hears so at its next status poll.
    calls.answer("get_recording_status", { duration_ms: 14_400_000, idle_ms: 14_400_000 });
    const question = confirmToast(page, "Still recording — no activity for 4 hours. Keep going, or stop now?");
    try {
      await page.clock.fastForward(10_000);
      await question.waitFor({ timeout: 5000 });
    } finally {
      calls.answer("get_recording_status", undefined);
    }
    await pill.getByRole("button", { name: "Stop" }).click();
    await question.waitFor({ state: "detached", timeout: 5000 });
    const { toast } = await savedWithPrompt(before);
    assertEqual(await question.count(), 0, "the question stays away");
    assertEqual(sentOf("stop_session").length, 1, "one stop_session");
    await toast.getByRole("button", { name: "Keep as-is" }).click();
  },
]);

cases.push([
  "an analysis that outlasts the 60-second wait ends in the sensitive-data question and the groups listed again",
  async () => {
    const before = boxCount();
    processing.held = true;
    const hidden = [];
    try {
      await sim("load_scene", SENSITIVE_SCENE);
      await startFromHeader();
      await sim("click", { window: "Untitled - Notes", control: "body" });
      await sim("type", { text: "Invoice 43 paid" });
      await sim("click", { window: "Untitled - Notes", control: "save" });
      await pill.getByRole("button", { name: "Stop" }).click();
      await page.getByText("Building brain — learning your patterns…").waitFor();
      await waitForEqual(boxCount, before + 1, "the recording indexed");
      const box = newestBox();

      // The analysis ends on the native side at once; the flags it wrote are taken away until the
      // page's wait has ended, as if it still ran.
      await waitForEqual(() => existsSync(path.join(box.session_dir, ".analysis-unfinished")), false, "the analysis over");
      const flags = path.join(box.session_dir, "sensitive_flags.json");
      assert(existsSync(flags), "the analysis flagged the frames");
      renameSync(flags, flags + ".away");
      hidden.push(flags);
      sent.length = 0;
      await page.clock.fastForward(60_000);
      await page.getByText("Recording saved — brain is learning").waitFor();
      await waitForEqual(windowsShown, { main: true, recorder: false }, "the windows after the stop");
      assertEqual(sentOf("get_sensitive_flags"), [], "no flags asked for while the analysis runs");
      assertEqual(await sensitivePrompt(page).count(), 0, "no question yet");

      // The analysis ends.
      for (const file of hidden.splice(0)) renameSync(file + ".away", file);
      sent.length = 0;
      processing.held = false;
      const toast = sensitivePrompt(page);
      await toast.waitFor({ timeout: 10000 });
      assertEqual(sentOf("get_sensitive_flags").map((c) => c.args), [{ sessionDir: box.session_dir }], "the flags asked for once");
      assert(sentOf("get_task_groups").length >= 1, "the groups listed again");
      const group = (await host.line({ cmd: "get_task_groups" })).ok.find((g) => g.boxes.some((b) => b.id === box.id));
      assert(group && group.pattern_id, "the recording learned: " + JSON.stringify(group));
      await page.getByRole("group", { name: group.task_name, exact: true }).waitFor();
      await toast.getByRole("button", { name: "Keep as-is" }).click();
    } finally {
      processing.held = false;
      for (const file of hidden) if (existsSync(file + ".away")) renameSync(file + ".away", file);
    }
  },
]);

await run(cases);
