// The replay flow of the main page against the real native side on the simulated desktop, on
// virtual time: a learned task that types a file path into a notes window, with a run left
// partway. Its replay asks which file to use ("Pick different…" through a scripted open dialog)
// and whether to resume; the run shows in the home view's replay card and the pill, ends with the
// notes window holding what the answers asked for, and sends the end notification. A replay of a
// pattern that does not exist ends in its error toast; closing a question replays nothing; a double
// press of Play starts one run.
// The main page's clock is Playwright's: it flows, except around the end of a run, where it is held
// so that the page's status poll and the hold of the finished status move only when the test says.
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import {
  assert,
  assertEqual,
  launchBrowser,
  openPage,
  requireBrowserSetup,
  run,
  sleep,
  startHost,
  waitFor,
  waitForEqual,
} from "./lib.mjs";
import { confirmToast, holdClock, recordCalls, waitForReveal } from "./pages.mjs";
import { NOTES, NOTES_SCENE as SCENE, seedFileTasks } from "./seed.mjs";

requireBrowserSetup();

const RECORDED = "C:\\Reports\\q3.xlsx";
const PICKED = "D:\\q4.xlsx";

// The replay memory of a run that stopped at the second step.
// A run that stopped partway left its resume point in the file beside the pattern's memory.
function leftPartway() {
  const memory = JSON.parse(readFileSync(seeded.report.memoryFile, "utf8"));
  writeFileSync(seeded.report.memoryFile, JSON.stringify({ ...memory, last_incomplete_step: 1 }));
  writeFileSync(seeded.report.memoryFile.replace(/\.json$/, ".resume"), JSON.stringify({ last_incomplete_step: 1 }));
}

const host = await startHost();
const seeded = seedFileTasks(host, RECORDED);
const PATTERN_ID = seeded.report.patternId;
const browser = await launchBrowser();
const page = await openPage(browser, host, "index.html", { colorScheme: "light", beforeLoad: (p) => p.clock.install() });
const pill = await openPage(browser, host, "recorder.html", { viewport: { width: 720, height: 246 } });
// The main page is the one in front: a tab behind is drawn at most once a second.
await page.bringToFront();

const sent = recordCalls(page);
const sentOf = (cmd) => sent.filter((c) => c.cmd === cmd).map((c) => c.args);

await waitForReveal(host);

async function line(obj) {
  const answer = await host.line(obj);
  if (answer.err) throw new Error(`${JSON.stringify(obj)}: ${answer.err}`);
  return answer.ok;
}

async function notesText() {
  const [body] = await line({ sim: "controls", args: { window: NOTES } });
  return body.text;
}

// The confirm toast holding the text.
const question = (text) => confirmToast(page, text);

// Presses Play on the home view's row of the task (its buttons show while it is hovered).
async function play(taskName) {
  const row = page.getByRole("group", { name: taskName, exact: true });
  await row.hover();
  await row.getByRole("button", { name: "Play", exact: true }).click();
}

const cases = [];

cases.push([
  "a replay started from the page: the file question (Pick different…), the resume question, the run, its end state and notification",
  async () => {
    await line({ sim: "load_scene", args: SCENE });
    await line({ sim: "clock", args: { at: "2025-03-14T10:00:00Z" } });
    await host.json("POST", "/test/dialog", { open: PICKED });

    await play("Quarterly report");
    const fileQ = question('This task opens "q3.xlsx". Use the same file, or pick a different one?');
    await fileQ.waitFor();
    assertEqual(await fileQ.getByRole("button").allTextContents(), ["×", "Same file", "Pick different…"], "the file question's buttons");
    await fileQ.getByRole("button", { name: "Pick different…" }).click();

    const resumeQ = question("Last run of this task stopped partway (step 2). Resume, or start over?");
    await resumeQ.waitFor();
    assertEqual(await resumeQ.getByRole("button").allTextContents(), ["×", "Resume from step 2", "Start over"], "the resume question's buttons");
    await resumeQ.getByRole("button", { name: "Resume from step 2" }).focus();
    await page.keyboard.press("Enter");

    await waitForEqual(() => sentOf("start_replay"), [{ patternId: PATTERN_ID, variables: { [RECORDED]: PICKED }, resumeFromStep: 1 }],
      "the start's arguments");
    assertEqual(sentOf("get_file_variables"), [{ patternId: PATTERN_ID }], "the files asked for");
    assertEqual(sentOf("get_resume_point"), [{ patternId: PATTERN_ID }], "the resume point asked for");

    // The countdown: the card, the overlay and the pill show the run.
    await page.getByText("▶ Replaying — step 0/2").waitFor();
    await page.getByText("Starting in 3 seconds...").waitFor();
    assert(await page.getByText(/^Replaying — drag to reposition · click ■ to stop$/).isVisible(), "the overlay says Replaying");
    await waitForEqual(async () => (await host.windows()).recorder.visible, true, "the pill is shown");
    await pill.getByText("Step 0 / 2").waitFor();

    // The page's clock is held while the run ends: one poll (a second of it) sees the end.
    await holdClock(page);
    try {
      await host.wait(20000);
      const status = await line({ cmd: "get_replay_status" });
      assertEqual([status.running, status.error], [false, null], "the run has ended without error: " + JSON.stringify(status));
      assertEqual(await notesText(), PICKED, "only the second step ran, with the picked file");
      await page.clock.runFor(1000);

      await waitForEqual(() => host.json("GET", "/test/notifications"),
        [{ title: "Replay complete", body: "2 steps replayed — you didn't have to touch it" }], "the end notification");
      await waitForEqual(async () => (await host.windows()).recorder.visible, false, "the pill is hidden at the end");
      // The finished status stays for three seconds, on a card that says how the run ended: no
      // longer "Replaying", and no Stop.
      const card = page.getByRole("region", { name: "Replay" });
      await card.getByText("Replay complete").waitFor({ timeout: 5000 });
      await card.getByText("2 steps replayed — you didn't have to touch it").waitFor();
      assertEqual(await card.getByText(/Replaying/).count(), 0, "the ended card's Replaying");
      assertEqual(await card.getByRole("button", { name: "Stop" }).count(), 0, "the ended card's Stop");
      await page.clock.runFor(2999);
      assert(await card.getByText("Replay complete").isVisible(), "the finished status is held");
      await page.clock.runFor(1);
      await card.waitFor({ state: "detached", timeout: 5000 });
    } finally {
      await page.clock.resume();
    }
  },
]);

cases.push([
  "Same file and Start over replay the recorded file from the beginning; the card's Stop ends the page's view at once",
  async () => {
    sent.length = 0;
    // The run above went through and left no resume point: make it one that stopped partway again.
    assertEqual(await line({ cmd: "get_resume_point", args: { patternId: PATTERN_ID } }), null, "no resume point after a full run");
    leftPartway();
    await line({ sim: "load_scene", args: SCENE });
    await play("Quarterly report");
    await question('This task opens "q3.xlsx". Use the same file, or pick a different one?').getByRole("button", { name: "Same file" }).click();
    await question("Last run of this task stopped partway (step 2). Resume, or start over?")
      .getByRole("button", { name: "Start over" }).click();
    await waitForEqual(() => sentOf("start_replay"), [{ patternId: PATTERN_ID, variables: {}, resumeFromStep: 0 }], "the start's arguments");
    await page.getByText("▶ Replaying — step 0/2").waitFor();
    // The overlay lies over the card (the pill is where the mouse stops a run): the keyboard reaches it.
    await page.getByRole("region", { name: "Replay" }).getByRole("button", { name: "Stop" }).focus();
    // On a held clock: the card goes without the hold of a finished status.
    await holdClock(page);
    try {
      await page.keyboard.press("Enter");
      await page.getByText(/^▶ Replaying/).waitFor({ state: "detached", timeout: 5000 });
    } finally {
      await page.clock.resume();
    }
    assertEqual(sentOf("stop_replay").length, 1, "one stop_replay");
    await host.wait(20000);
    assertEqual((await line({ cmd: "get_replay_status" })).current_action, "Stopped by user", "the native run was stopped");
    await sleep(1500);
    assertEqual((await host.json("GET", "/test/notifications")).length, 1, "the page's own stop notifies nothing");
  },
]);

cases.push([
  "a run stopped from the pill is announced as stopped, never as complete",
  async () => {
    sent.length = 0;
    const before = (await host.json("GET", "/test/notifications")).length;
    await line({ sim: "load_scene", args: SCENE });
    await play("Quarterly report");
    await question('This task opens "q3.xlsx". Use the same file, or pick a different one?').getByRole("button", { name: "Same file" }).click();
    const resumeQ = question("Last run of this task stopped partway (step 2). Resume, or start over?");
    await resumeQ.getByRole("button", { name: "Start over" }).click();
    await waitForEqual(() => sentOf("start_replay").length, 1, "the run started");
    await pill.getByText("Step 0 / 2").waitFor();
    // The person stops the run where the mouse is: the pill (the main window is normally hidden).
    await pill.getByRole("button", { name: "Stop" }).click();
    await host.wait(20000);
    assertEqual((await line({ cmd: "get_replay_status" })).current_action, "Stopped by user", "the native run was stopped");
    const notices = await waitFor(async () => {
      const all = await host.json("GET", "/test/notifications");
      return all.length > before ? all : null;
    });
    assert(notices, "an end notification");
    const last = notices[notices.length - 1];
    assertEqual(last.title, "Replay stopped", "the end notification: " + JSON.stringify(last));
    assert(/^Stopped at step \d of 2$/.test(last.body), "the notification's body: " + JSON.stringify(last));
  },
]);

// Holds the answers of the page's calls of `cmd` until the answer is called (the calls go through
// to the native side only then); answers that function.
async function holdCalls(cmd) {
  let release;
  const released = new Promise((r) => (release = r));
  const held = [];
  const handler = (route) => {
    if (route.request().postDataJSON()?.cmd !== cmd) return route.continue();
    const going = released.then(() => route.continue());
    held.push(going);
    return going;
  };
  await page.route("**/ipc", handler);
  return async () => {
    release();
    await Promise.all(held);
    await page.unroute("**/ipc", handler);
  };
}

cases.push([
  "one press, one start: a double press sends one start_replay; Play is disabled from the press until the run's end is seen",
  async () => {
    sent.length = 0;
    const errors = () => page.getByRole("alert").allTextContents();
    const row = page.getByRole("group", { name: "Old invoices", exact: true });
    const playButton = row.getByRole("button", { name: "Play", exact: true });
    await line({ sim: "load_scene", args: SCENE });
    await row.hover();
    await playButton.dblclick();
    await waitForEqual(() => sentOf("start_replay").length, 1, "one start");
    await page.getByText("▶ Replaying — step 0/1").waitFor();
    await sleep(500);
    assertEqual(sentOf("start_replay"), [{ patternId: seeded.old.patternId, variables: {}, resumeFromStep: null }], "the start's arguments");
    assertEqual(await errors(), [], "no error toast");
    await line({ cmd: "stop_replay" });
    await host.wait(5000);
    await page.getByText(/^▶ Replaying/).waitFor({ state: "detached", timeout: 10000 });

    // The start's answer held back: Play is disabled meanwhile, and after the answer until the
    // page's first status shows the run.
    sent.length = 0;
    const release = await holdCalls("start_replay");
    await row.hover();
    await playButton.click();
    // The pressed button lost the focus and the pointer when it was disabled: the row shows its
    // buttons again when the pointer moves over it.
    await page.mouse.move(0, 0);
    await row.hover();
    await waitForEqual(async () => playButton.isDisabled(), true, "Play disabled after the press");
    await playButton.click({ force: true });
    await holdClock(page);
    try {
      await release();
      await waitForEqual(async () => (await line({ cmd: "get_replay_status" })).running, true, "the run started");
      await sleep(300);
      assert(await playButton.isDisabled(), "Play still disabled after the start's answer, before the first status");
      await playButton.click({ force: true });
    } finally {
      await page.clock.resume();
    }
    await page.getByText("▶ Replaying — step 0/1").waitFor();
    assertEqual(sentOf("start_replay").length, 1, "one start");
    assertEqual(await errors(), [], "no error toast");
    await line({ cmd: "stop_replay" });
    await host.wait(5000);
    await page.getByText(/^▶ Replaying/).waitFor({ state: "detached", timeout: 10000 });
    await row.hover();
    assert(await playButton.isEnabled(), "Play enabled again after the run");
  },
]);

cases.push([
  "Play pressed in a task's detail view: the page stays there, and once the run has ended the main window comes back to that view with no overlay",
  async () => {
    sent.length = 0;
    leftPartway();
    await line({ sim: "load_scene", args: SCENE });
    const heading = page.getByRole("heading", { name: "Quarterly report", level: 1 });
    const row = page.getByRole("group", { name: "Quarterly report", exact: true });
    await row.hover();
    await row.getByRole("button", { name: "View" }).click();
    await heading.waitFor();

    await page.getByRole("button", { name: "Play this task" }).click();
    await question('This task opens "q3.xlsx". Use the same file, or pick a different one?').getByRole("button", { name: "Same file" }).click();
    await question("Last run of this task stopped partway (step 2). Resume, or start over?")
      .getByRole("button", { name: "Start over" }).click();
    await waitForEqual(() => sentOf("start_replay").length, 1, "the run started");
    const overlay = page.getByText(/^Replaying — drag to reposition · click ■ to stop$/);
    await overlay.waitFor();
    assert(await heading.isVisible(), "the detail view stays under the overlay while the run goes on");

    await holdClock(page);
    try {
      await host.wait(20000);
      assertEqual((await line({ cmd: "get_replay_status" })).running, false, "the run has ended");
      await page.clock.runFor(1000);
      // The end brings the main window back (the pill hidden): from then on the view Play was
      // pressed in shows, never the overlay, also while the finished status is held.
      await waitForEqual(() => sentOf("hide_recorder_window").length, 1, "the pill hidden at the end");
      await waitForEqual(async () => (await host.windows()).main.visible, true, "the main window shown again");
      await overlay.waitFor({ state: "detached", timeout: 5000 });
      assert(await heading.isVisible(), "the detail view shows when the main window comes back");
      await page.clock.runFor(1500);
      assertEqual(await overlay.count(), 0, "no overlay while the finished status is held");
      await page.clock.runFor(1500);
      assertEqual(await overlay.count(), 0, "no overlay once the finished status is dropped");
      assert(await heading.isVisible(), "the detail view still shows after the finished status is dropped");
    } finally {
      await page.clock.resume();
    }
    await page.getByRole("button", { name: "← Back" }).click();
    await heading.waitFor({ state: "detached" });
  },
]);

cases.push([
  "closing a question with its close mark replays nothing; a missing pattern ends in its error toast",
  async () => {
    sent.length = 0;
    await play("Quarterly report");
    const fileQ = question('This task opens "q3.xlsx". Use the same file, or pick a different one?');
    await fileQ.getByRole("button", { name: "Dismiss" }).click();
    await fileQ.waitFor({ state: "detached" });
    await sleep(500);
    assertEqual(sentOf("get_resume_point").length + sentOf("start_replay").length, 0, "nothing more sent");

    rmSync(seeded.old.patternFile);
    await play("Old invoices");
    const failed = page.getByText(/^Replay failed: Pattern not found: /);
    await failed.waitFor({ timeout: 5000 }).catch(async (e) => {
      throw new Error(`${e.message}\nthe page shows: ${await page.locator("body").textContent()}\nsent: ${JSON.stringify(sent)}`);
    });
    assertEqual(sentOf("start_replay"), [{ patternId: seeded.old.patternId, variables: {}, resumeFromStep: null }], "the start's arguments");
    assert(await waitFor(async () => sentOf("hide_recorder_window").length === 1), "the pill hidden again");
  },
]);

await run(cases);
