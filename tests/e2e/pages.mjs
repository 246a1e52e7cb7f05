// What several browser tests read from and do on the main page: stored settings, the theme the
// page shows, the reveal of the main window, the settings panel.
import { rmSync } from "node:fs";
import { assert, openPage, startHost, waitFor, waitForEqual } from "./lib.mjs";
import { moveUntil, pickUp } from "./drag.mjs";
import { NOTES_SCENE, seedFileTasks } from "./seed.mjs";

// "#F7F4ED" as the browser reports a computed colour: "rgb(247, 244, 237)".
export function rgb(hex) {
  const n = parseInt(hex.replace("#", ""), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}

// A value of the page's local storage (null when absent).
export function stored(page, key) {
  return page.evaluate((k) => window.localStorage.getItem(k), key);
}

// What the page shows of its theme: the root's data-theme, the body's background and the header
// switch's text (null while the home view is not drawn).
export function shownTheme(page) {
  return page.evaluate(() => ({
    dataTheme: document.documentElement.getAttribute("data-theme"),
    background: getComputedStyle(document.body).backgroundColor,
    switchText: document.querySelector(".theme-pill")?.textContent ?? null,
  }));
}

// The colour the application icon last gave the main window ("#rrggbb", or null).
export async function mainBackground(host) {
  return (await host.windows()).main.background_color;
}

// The call a request of the page makes, {cmd, args}; null for any other request.
export function pageCall(request) {
  if (request.method() !== "POST" || new URL(request.url()).pathname !== "/ipc") return null;
  try {
    const { cmd, args } = JSON.parse(request.postData() ?? "{}");
    return { cmd, args };
  } catch {
    return null;
  }
}

// Every call the page sends from now on, with its arguments, in order: [{cmd, args}…].
export function recordCalls(page) {
  const calls = [];
  page.on("request", (r) => {
    const call = pageCall(r);
    if (call) calls.push(call);
  });
  return calls;
}

// Waits until the main page has shown the main window and closed the splash (1.7 s after mount).
export async function waitForReveal(host) {
  const done = await waitFor(
    async () => {
      const w = await host.windows();
      return w.main.visible && !w.splash.exists;
    },
    { timeout: 10000 },
  );
  assert(done, "the main window is shown and the splash closed: " + JSON.stringify(await host.windows()));
}

// Opens the settings view through the title bar's profile menu.
export async function openSettings(page) {
  await page.getByRole("button", { name: "Profile" }).click();
  await page.getByRole("menuitem", { name: "⚙ Settings" }).click();
  await page.getByRole("heading", { name: "General", exact: true }).waitFor();
}

// The section the settings panel's navigation marks as the current one.
export function currentSection(page) {
  return page.evaluate(() => document.querySelector('nav button[aria-current="page"]')?.textContent ?? null);
}

// Whether a switch (by its label) is on; null when it is not drawn.
export function switchOn(page, label) {
  return page.evaluate(
    (l) => {
      const el = document.querySelector(`button[role="switch"][aria-label="${l}"]`);
      return el ? el.getAttribute("aria-checked") === "true" : null;
    },
    label,
  );
}

// Drags the task row `fromName` by its grip onto the row `toName` and rests there (on the page's
// own clock) until the row offers a merge, then drops: the merge dialog opens.
export async function dragToMerge(page, fromName, toName) {
  const row = (name) => page.getByRole("group", { name, exact: true });
  await row(fromName).hover();
  const dy = (await row(toName).boundingBox()).y - (await row(fromName).boundingBox()).y;
  const { x, y } = await pickUp(page, page.getByRole("button", { name: `Move ${fromName}` }), Math.sign(dy));
  await moveUntil(page, x, y + dy, () => row(toName).getAttribute("data-drop"), "merge", `the row ${toName} offering a merge`);
  await page.mouse.up();
  await page.getByRole("dialog", { name: "Name this group" }).waitFor({ timeout: 5000 });
}

// A desktop of a notes window in front and a bank's sign-in window whose "Password" caption is on
// screen: every frame of a recording made over it is flagged as sensitive.
export const SENSITIVE_SCENE = {
  windows: [
    {
      title: "Untitled - Notes",
      exe: "C:\\Program Files\\Notes\\notes.exe",
      rect: [100, 100, 800, 600],
      controls: [
        { type: "Edit", id: "body", name: "Text editor", multiline: true, rect: [10, 10, 760, 400] },
        {
          type: "Button", id: "save", name: "Save", rect: [10, 420, 100, 30],
          on_click: [{ do: "set_title", title: "invoices - Notes" }, { do: "set_text", control: "status", text: "Saved" }],
        },
        { type: "Text", id: "status", text: "Ready", rect: [260, 420, 300, 30] },
      ],
    },
    {
      title: "Sign in - Bank",
      exe: "C:\\Program Files\\Bank\\bank.exe",
      rect: [1000, 100, 600, 400],
      controls: [
        { type: "Text", text: "User name", rect: [20, 20, 200, 24] },
        { type: "Edit", id: "user", name: "User name", rect: [20, 50, 300, 30] },
        { type: "Text", text: "Password", rect: [20, 90, 200, 24] },
        { type: "Edit", id: "password", name: "Password", password: true, rect: [20, 120, 300, 30] },
      ],
    },
  ],
  foreground: "Untitled - Notes",
};

// The frame count the home view shows in the recording line and in the bottom bar (null where not
// shown).
export function shownFrames(page) {
  return page.evaluate(() => {
    const text = document.body.textContent ?? "";
    const line = /Recording: \S+ — (\d+) frames captured — work normally/.exec(text);
    const bar = /Recording · (\d+) frames/.exec(text);
    return { line: line ? Number(line[1]) : null, bar: bar ? Number(bar[1]) : null };
  });
}

// Waits until a recording has started: the main window hidden, the pill shown and a first frame
// counted in the bottom bar.
export async function waitForRecording(page, host) {
  await waitForEqual(
    async () => {
      const w = await host.windows();
      return { main: w.main.visible && !w.main.minimized, recorder: w.recorder.visible };
    },
    { main: false, recorder: true },
    "the windows while recording",
  );
  await waitForEqual(async () => (await shownFrames(page)).bar >= 1, true, "a first frame counted");
}

// While the answer's `held` is true, the page hears that the analysis of the last recording still
// runs, however long the native side takes for it (the page's own calls are routed through here).
export async function routeProcessing(page) {
  const hold = { held: false };
  await page.route("**/ipc", (route) => {
    let cmd = null;
    try {
      cmd = JSON.parse(route.request().postData() ?? "{}").cmd;
    } catch {
      // not a call
    }
    if (hold.held && cmd === "get_processing_status") {
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true }) });
    }
    return route.continue();
  });
  return hold;
}

// The sensitive-data prompt shown after a recording over SENSITIVE_SCENE.
export function sensitivePrompt(page) {
  const text = page.getByText(/^The screen in this recording may show sensitive info \(Password\)\. Nothing you typed/);
  return page.getByRole("status").filter({ has: text });
}

// The confirm toast holding exactly the text.
export function confirmToast(page, text) {
  return page.getByRole("status").filter({ has: page.getByText(text, { exact: true }) });
}

// Hides the dark layer over the page while a recording or a replay runs, from this test page only
// (its style set by the test; the page's policy allows no style sheet of the test's own), so that a
// picture or a check sees what lies under it. Answers the undo.
export async function hideOverlay(page) {
  const show = (shown) => {
    const el = [...document.querySelectorAll("div")].find(
      (d) => getComputedStyle(d).position === "fixed" && /— drag to reposition · click ■ to stop$/.test(d.textContent ?? ""),
    );
    if (!el) return false;
    if (shown) el.style.removeProperty("display");
    else el.style.setProperty("display", "none");
    return true;
  };
  assert(await page.evaluate(show, false), "the overlay is on the page");
  return () => page.evaluate(show, true);
}

// Holds back the page's timers of at least `ms` (a toast's own going, say) until the answer is
// called, which starts them then. (The page's clock cannot be the test's here: the browser's
// pages share one context, and with it one clock.)
async function holdTimers(page, ms) {
  await page.evaluate((min) => {
    const real = window.setTimeout;
    const held = [];
    window.setTimeout = (f, d = 0, ...a) => {
      if (d < min) return real(f, d, ...a);
      held.push([f, d, a]);
      return -held.length;
    };
    window.__e2eReleaseTimers = () => {
      window.setTimeout = real;
      for (const [f, d, a] of held) real(f, d, ...a);
    };
  }, ms);
  return () => page.evaluate(() => window.__e2eReleaseTimers());
}

// Presses Play on the home view's row of the task (its buttons show while it is hovered).
export async function playTask(page, taskName) {
  const row = page.getByRole("group", { name: taskName, exact: true });
  await row.hover();
  await row.getByRole("button", { name: "Play", exact: true }).click();
}

// Walks the main page through the views of the recording and the replay flows, each on a host of
// its own, and calls `visit(page, name)` at each view as it stands: "empty" (a fresh data folder),
// "recording" (the page under its overlay) and "recording-bare" (the overlay hidden), "processing"
// (the bar after a stop), "sensitive-toast" (the prompt of a flagged recording), "merge-dialog",
// "error-toast" (a replay whose pattern is gone), "file-question", "resume-question", "replay" (the
// page under its overlay) and "replay-bare" (the replay card with the status of the countdown,
// held there by the virtual clock).
export async function walkFlowViews(browser, { theme, viewport }, visit) {
  const storage = { "qx-theme": theme };
  const ready = async (page) => {
    await waitForEqual(() => page.evaluate(() => document.documentElement.getAttribute("data-theme")), theme, "the page's theme");
    await page.bringToFront();
  };
  {
    const host = await startHost();
    const page = await openPage(browser, host, "index.html", { viewport, storage });
    const processing = await routeProcessing(page);
    await ready(page);
    await page.getByRole("heading", { name: "Start your first recording" }).waitFor();
    await visit(page, "empty");

    const answer = await host.line({ sim: "load_scene", args: SENSITIVE_SCENE });
    assert(!answer.err, "the scene loaded: " + answer.err);
    await page.locator("header").getByRole("button", { name: "Start Orvela" }).click();
    await waitForRecording(page, host);
    await page.getByText("Recording in progress").waitFor();
    await visit(page, "recording");
    const shown = await hideOverlay(page);
    await visit(page, "recording-bare");
    await shown();

    processing.held = true;
    await page.getByRole("button", { name: "Stop recording", exact: true }).focus();
    await page.keyboard.press("Enter");
    await page.getByText("Building brain — learning your patterns…").waitFor();
    await visit(page, "processing");
    processing.held = false;
    const prompt = sensitivePrompt(page);
    await prompt.waitFor({ timeout: 20000 });
    await visit(page, "sensitive-toast");
    await prompt.getByRole("button", { name: "Keep as-is" }).click();
    await page.close();
    await host.stop();
  }
  {
    const host = await startHost();
    const seeded = seedFileTasks(host);
    const page = await openPage(browser, host, "index.html", { viewport, storage });
    await ready(page);
    await page.getByRole("group", { name: "Old invoices", exact: true }).waitFor();
    await dragToMerge(page, "Old invoices", "Quarterly report");
    await visit(page, "merge-dialog");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });

    rmSync(seeded.old.patternFile);
    // The error toast stays while it is looked at.
    const release = await holdTimers(page, 3000);
    await playTask(page, "Old invoices");
    const failed = page.getByRole("alert").filter({ has: page.getByText(/^Replay failed: Pattern not found: /) });
    await failed.waitFor({ timeout: 5000 });
    await page.mouse.move(0, 0);
    await visit(page, "error-toast");
    await failed.getByRole("button", { name: "Dismiss" }).click();
    await failed.waitFor({ state: "detached" });
    await release();

    for (const line of [{ sim: "load_scene", args: NOTES_SCENE }, { sim: "clock", args: { at: "2025-03-14T10:00:00Z" } }]) {
      const answer = await host.line(line);
      assert(!answer.err, `${JSON.stringify(line)}: ${answer.err}`);
    }
    await playTask(page, "Quarterly report");
    const fileQ = confirmToast(page, 'This task opens "q3.xlsx". Use the same file, or pick a different one?');
    await fileQ.waitFor();
    await page.mouse.move(0, 0);
    await visit(page, "file-question");
    await fileQ.getByRole("button", { name: "Same file" }).click();
    const resumeQ = confirmToast(page, "Last run of this task stopped partway (step 2). Resume, or start over?");
    await resumeQ.waitFor();
    await visit(page, "resume-question");
    await resumeQ.getByRole("button", { name: "Resume from step 2" }).click();
    await page.getByText("Starting in 3 seconds...").waitFor();
    await visit(page, "replay");
    const shown = await hideOverlay(page);
    await visit(page, "replay-bare");
    await shown();
    await page.getByRole("region", { name: "Replay" }).getByRole("button", { name: "Stop" }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("region", { name: "Replay" }).waitFor({ state: "detached" });
    await page.close();
    await host.stop();
  }
}

// Lets the page's clock flow again after a drag dropped on it held. For 50 ms of the page's time
// after a drop the drag library swallows every click (its guard against the click that ends a
// drag); those 50 ms pass first, on the held clock, so that a test's next click cannot land
// inside them, however slowly the resumed clock catches up on a busy machine.
export async function resumeAfterDrag(page) {
  await page.clock.runFor(60);
  await page.clock.resume();
}

// Holds the page's clock (installed by page.clock.install()) until page.clock.resume().
export async function holdClock(page) {
  // The page's time moves on between reading it and the pause; a pause that came too late tries
  // again, a little further ahead.
  for (let attempt = 0; ; attempt++) {
    try {
      await page.clock.pauseAt(await page.evaluate((ahead) => Date.now() + ahead, 50 * (attempt + 1)));
      return;
    } catch (e) {
      if (attempt >= 20 || !String(e).includes("to the past")) throw e;
    }
  }
}
