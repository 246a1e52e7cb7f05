// The recorder pill (recorder.html in the window "recorder"): its clock, the frame count and task
// hint of a recording session, the replay mode with its step count and feed (a replay of a learned
// task on the simulated desktop, on virtual time), the window's size for each mode, Stop in both
// modes, and the ✗ marks on the steps of a run that did not work.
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
import { pageCall } from "./pages.mjs";

requireBrowserSetup();

const HINT = "Send the weekly report to the team";
const host = await startHost();
const browser = await launchBrowser();
const page = await openPage(browser, host, "recorder.html", { viewport: { width: 720, height: 100 } });

// What the pill shows.
function pillState(p) {
  return p.evaluate(() => {
    const column = document.querySelector("#recorder-root > .qx-in");
    if (!column) return null;
    const pill = column.children[0];
    const [count, clock] = pill.children[3].children;
    const below = column.children[1] ?? null;
    const feed = below && below.classList.contains("qx-feed") ? below : null;
    return {
      label: pill.children[2].textContent,
      count: count.textContent,
      clock: clock.textContent,
      hint: below && !feed ? { text: below.textContent, title: below.getAttribute("title") } : null,
      feed: feed
        ? [...feed.children].map((e) => (e.classList.contains("qx-msg") ? [...e.children].map((c) => c.textContent) : [e.textContent]))
        : null,
    };
  });
}

// The clock in seconds.
async function clockSeconds() {
  const text = (await pillState(page)).clock;
  assert(/^\d{2,}:\d{2}$/.test(text), "the clock reads minutes:seconds: " + text);
  const [m, s] = text.split(":").map(Number);
  return m * 60 + s;
}

// The feed holds what the pill's polls (every 400 ms of real time) caught of the replay's actions;
// a wait of the host's virtual time passes in real time too, and takes long enough on a busy
// machine for a poll to catch the actions in between: the countdown's seconds, the steps that
// the test does not look at, and each step's "Opening Notes..." while it brings Notes forward.
// The feed is compared on the entries the test pins only (the others are checked for their mark).
const PINNED = new Set(["Starting in 3 seconds...", "Step 3/5: read in Notes", "Step 4/5: read in Notes"]);
const pinnedOnly = (feed) =>
  feed.filter((e, i) => e.length !== 2 || PINNED.has(e[1]) || e[0] !== "✓" || i === feed.length - 1);

const pick = (keys) => async () => {
  const s = await pillState(page);
  if (s?.feed) s.feed = pinnedOnly(s.feed);
  return s && Object.fromEntries(keys.map((k) => [k, s[k]]));
};
const recorderWindow = async () => {
  const w = (await host.windows()).recorder;
  return { visible: w.visible, size: w.size };
};

const cases = [];

cases.push([
  "with no session the pill shows Recording, 0 frames and a running clock; the window is 720 x 96",
  async () => {
    await waitForEqual(pick(["label", "count", "hint", "feed"]), { label: "Recording", count: "0 frames", hint: null, feed: null },
      "the pill");
    assert(await waitFor(async () => (await clockSeconds()) >= 1, { timeout: 10000 }), "the clock runs from the page's load");
    await waitForEqual(async () => (await recorderWindow()).size, { width: 720, height: 96 }, "the window's size");
  },
]);

cases.push([
  "a recording session: the frame count and the task hint follow it; showing the pill restarts the clock",
  async () => {
    assertEqual(await host.line({ cmd: "start_session", args: { taskHint: HINT } }), { ok: null }, "start_session");
    await waitForEqual(pick(["count", "hint"]), { count: "0 frames", hint: { text: HINT, title: HINT } }, "the session's count and hint");
    for (let i = 0; i < 2; i++) {
      const captured = await host.line({ cmd: "capture_frame" });
      assertEqual(captured, { ok: i + 1 }, `capture_frame ${i + 1}`);
    }
    await waitForEqual(pick(["label", "count"]), { label: "Recording", count: "2 frames" }, "the count after two frames");

    // The clock counts from the page's load until the native side shows the pill.
    assert(await waitFor(async () => (await clockSeconds()) >= 2, { timeout: 10000 }), "the clock reached 00:02");
    const before = await clockSeconds();
    assertEqual(await host.line({ cmd: "show_recorder_window" }), { ok: null }, "show_recorder_window");
    const w = await host.windows();
    assert(w.recorder.visible && w.main.minimized, "the pill is shown and main minimized: " + JSON.stringify(w));
    assert(await waitFor(async () => (await clockSeconds()) < before, { timeout: 10000 }), "the clock restarted at recorder-start");
  },
]);

cases.push([
  "a running replay turns the pill into Replaying with its steps and feed; a recording after it brings the recording back",
  async () => {
    // A replay never runs while a recording does (start_replay refuses): the session ends first.
    await host.endRecording();
    await host.startReadingReplay(5);
    const countdown = "Starting in 3 seconds...";
    await waitForEqual(pick(["label", "count", "feed"]), { label: "Replaying", count: "Step 0 / 5", feed: [["▸", countdown]] },
      "the pill during the countdown");
    await host.wait(9000);
    await waitForEqual(pick(["label", "count", "feed", "hint"]),
      { label: "Replaying", count: "Step 3 / 5", feed: [["✓", countdown], ["▸", "Step 3/5: read in Notes"]], hint: null },
      "the pill during step 3");
    await waitForEqual(recorderWindow, { visible: true, size: { width: 720, height: 246 } }, "the window in replay mode");

    await host.wait(2600);
    await waitForEqual(
      pick(["count", "feed"]),
      { count: "Step 4 / 5", feed: [["✓", countdown], ["✓", "Step 3/5: read in Notes"], ["▸", "Step 4/5: read in Notes"]] },
      "the pill during step 4",
    );
    const colours = await page.evaluate((pinned) => {
      const shown = [...document.querySelectorAll(".qx-feed .qx-msg")].filter((e) =>
        pinned.includes(e.children[1]?.textContent ?? ""),
      );
      return shown.map((e) => [...e.children].map((c) => getComputedStyle(c).color));
    }, [...PINNED]);
    const earlier = ["rgba(255, 255, 255, 0.35)", "rgba(255, 255, 255, 0.62)"];
    assertEqual(colours, [earlier, earlier, ["rgb(34, 197, 94)", "rgb(255, 255, 255)"]],
      "the earlier entries dimmed, the newest one marked");

    // Stop in replay mode stops the replay: once the call is answered, the run ends at its next step.
    await Promise.all([
      page.waitForResponse(
        (r) => pageCall(r.request())?.cmd === "stop_replay",
        { timeout: 30000 },
      ),
      page.getByRole("button", { name: "Stop" }).click(),
    ]);
    assert(
      (await host.calls()).some((c) => c.label === "recorder" && c.cmd === "stop_replay"),
      "Stop in replay mode sends stop_replay",
    );
    // The run ends at its next step.
    await host.wait(3000);
    const stopped = await host.line({ cmd: "get_replay_status" });
    assertEqual(stopped.ok.running, false, "the replay has stopped");
    assertEqual(stopped.ok.current_action, "Stopped by user", "the replay's last text");

    // With no recording running the pill keeps the replay's face; the next recording brings the
    // recording's face back, and the window its smaller size.
    assertEqual((await pick(["label"])()).label, "Replaying", "the pill after the stopped replay");
    assertEqual(await host.line({ cmd: "start_session", args: { taskHint: HINT } }), { ok: null }, "start_session");
    await waitForEqual(pick(["label", "count", "feed", "hint"]), { label: "Recording", count: "0 frames", feed: null, hint: { text: HINT, title: HINT } },
      "the pill of the recording after the replay");
    await waitForEqual(async () => (await recorderWindow()).size, { width: 720, height: 96 }, "the window after the replay");
  },
]);

cases.push([
  "Stop in recording mode hides the pill, brings the main window back and tells the main page",
  async () => {
    await page.getByRole("button", { name: "Stop" }).click();
    await waitForEqual(
      async () => {
        const w = await host.windows();
        return { recorder: w.recorder.visible, main: w.main.visible, minimized: w.main.minimized };
      },
      { recorder: false, main: true, minimized: false },
      "the windows after Stop",
    );
    const calls = (await host.calls()).filter((c) => c.cmd === "stop_recording_from_overlay");
    assertEqual(calls, [{ cmd: "stop_recording_from_overlay", label: "recorder" }], "the pill's call");
    const queue = await host.json("POST", "/events", { label: "main", after: 0 });
    assert(
      queue.events.some((e) => e.event === "stop-recording-from-overlay" && e.payload === null),
      "the main window's events hold the stop: " + JSON.stringify(queue.events),
    );
  },
]);

cases.push([
  "a replay that ends with no recording running keeps the replay's face until the pill goes: never Recording",
  async () => {
    // The reading task of the replay above, again, with no recording running.
    const finished = await host.line({ cmd: "stop_session", args: { title: null } });
    assert(!finished.err, "the recording stopped: " + JSON.stringify(finished));
    await waitForEqual(async () => (await host.line({ cmd: "get_recording_session_info" })).ok, null, "no recording runs");
    const started = await host.line({ cmd: "start_replay", args: { patternId: "20250314093000000", variables: {}, resumeFromStep: 0 } });
    assert(!started.err, "the replay started: " + JSON.stringify(started));
    await waitForEqual(pick(["label"]), { label: "Replaying" }, "the pill in replay mode");
    // The run reads its five steps and ends; the pill is not hidden here, so its face shows.
    await host.wait(30000);
    const ended = await host.line({ cmd: "get_replay_status" });
    assertEqual(ended.ok.running, false, "the replay has ended");
    const seen = [];
    for (let i = 0; i < 8; i++) {
      seen.push(await pick(["label", "count"])());
      await new Promise((r) => setTimeout(r, 200));
    }
    assert(seen.every((s) => s.label === "Replaying" && s.count !== "0 frames"), "the pill after the end: " + JSON.stringify(seen));
    assertEqual((await recorderWindow()).size, { width: 720, height: 246 }, "the window keeps the replay's size");
  },
]);

cases.push([
  "a replay with steps that did not work: the pill marks every entry of those steps with ✗, the others with ✓",
  async () => {
    // Steps 2 and 4 click off the screen: get_replay_status lists them in steps_not_done.
    await host.startReadingReplay(5, { failing: [2, 4] });
    let status = null;
    for (let i = 0; i < 40; i++) {
      await host.wait(1000);
      status = (await host.line({ cmd: "get_replay_status" })).ok;
      if (!status.running) break;
      // Each running status shown in the feed before the next one: every step leaves an entry.
      const text = status.current_action;
      if (text) {
        await waitForEqual(async () => ((await pillState(page))?.feed ?? []).some((e) => e[1] === text), true,
          "the feed shows " + JSON.stringify(text));
      }
    }
    assertEqual([status.running, status.steps_not_done], [false, [2, 4]], "the run's end");
    assert(/^Replay finished with problems — 2 of 5 steps did not work \(run #\d+\)$/.test(status.error), "the run's end text: " + status.error);
    // The feed stays as the run left it (the pill is not hidden here), with the marks of the end.
    await waitForEqual(async () => (await pillState(page)).feed.filter(([mark]) => mark === "✗").length > 0, true, "✗ marks");
    const feed = (await pillState(page)).feed;
    const stepOf = (text) => Number(/^Step (\d+)\/5: /.exec(text)?.[1] ?? 0);
    const steps = feed.filter(([, text]) => stepOf(text) > 0);
    assertEqual([...new Set(steps.map(([, text]) => stepOf(text)))], [1, 2, 3, 4, 5], "an entry for every step: " + JSON.stringify(feed));
    // The newest entry keeps its "now" mark (the pill keeps the run's last running status).
    for (const [mark, text] of steps) {
      const newest = text === feed.at(-1)[1];
      assertEqual(mark, [2, 4].includes(stepOf(text)) ? "✗" : newest ? "▸" : "✓", "the mark of " + JSON.stringify(text));
    }
    const labels = await page.evaluate(() =>
      [...document.querySelectorAll(".qx-feed .qx-msg")].map((e) => [e.children[0].getAttribute("aria-label"), e.children[1].textContent]),
    );
    for (const [label, text] of labels.filter(([, text]) => [2, 4].includes(stepOf(text)))) {
      assertEqual(label, "did not work", "the spoken mark of " + JSON.stringify(text));
    }
  },
]);

await run(cases);
