// Pictures of the views in both themes and at the main window's smallest and a large size
// (800 × 600, 1920 × 1080), for a person to look at: the home view (empty and with task groups),
// the title bar with the profile menu, the keyboard's focus ring and a tooltip at the window's
// edge, the settings dialog's every section, the release notes, the recorder pill while recording
// and while replaying, and the splash; the views of the recording and replay flows (the empty
// state, a recording under its overlay and without it, the processing bar, the sensitive-data
// prompt, the merge dialog, an error toast, the replay's file and resume questions, the replay
// card under its overlay and without it); the end of a replay started from the page, complete, with
// steps that did not work, and stopped from the pill: the home view's held card without the overlay
// and the pill's feed, with the end notification checked. Written as PNG files into the folder ORVELA_E2E_SCREENSHOTS
// names (build/e2e-screenshots by default); the test fails when one cannot be made.
import { mkdirSync, statSync } from "node:fs";
import path from "node:path";
import {
  ROOT,
  assert,
  assertEqual,
  launchBrowser,
  openPage,
  requireBrowserSetup,
  run,
  startHost,
  waitForEqual,
} from "./lib.mjs";
import { holdClock, openSettings, playTask, shownTheme, walkFlowViews } from "./pages.mjs";
import { seedGroups } from "./seed.mjs";

requireBrowserSetup();

const OUT = process.env.ORVELA_E2E_SCREENSHOTS || path.join(ROOT, "build", "e2e-screenshots");
mkdirSync(OUT, { recursive: true });

const browser = await launchBrowser();
const SIZES = [
  { width: 800, height: 600 },
  { width: 1920, height: 1080 },
];

// Finite animations run to their end and endless ones stand still, so pictures are repeatable.
async function shoot(page, name, options = {}) {
  const file = path.join(OUT, `${name}.png`);
  await page.screenshot({ path: file, animations: "disabled", ...options });
  assert(statSync(file).size > 0, `${file} was written`);
}

// The main window's views at one size (a host of its own: the release notes dismiss the version
// tag in the page's storage).
async function mainViews(theme, size) {
  const host = await startHost();
  const storage = { "qx-theme": theme };
  const tag = `${theme}-${size.width}x${size.height}`;
  const page = await openPage(browser, host, "index.html", { viewport: size, storage });
  await waitForEqual(async () => (await shownTheme(page)).dataTheme, theme, "the page's theme");
  await page.getByRole("button", { name: /What's new/ }).waitFor();
  await shoot(page, `home-${tag}`);

  // The menu opened by the keyboard: its item shows the focus ring.
  await page.getByRole("button", { name: "Profile" }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("menu").waitFor();
  await shoot(page, `titlebar-menu-${tag}`, { clip: { x: 0, y: 0, width: size.width, height: 220 } });
  await page.keyboard.press("Escape");

  // The keyboard's ring and tooltip on the window's last control.
  await page.getByRole("button", { name: "Maximize" }).focus();
  await page.keyboard.press("Tab");
  await page.getByRole("tooltip", { name: "Close" }).waitFor();
  await shoot(page, `titlebar-focus-${tag}`, { clip: { x: size.width - 400, y: 0, width: 400, height: 110 } });

  await openSettings(page);
  for (const section of ["General", "Personal Brain", "Brain Health", "Portable Brain", "About"]) {
    await page.locator("nav").getByRole("button", { name: section, exact: true }).click();
    await page.getByRole("heading", { name: section, exact: true }).waitFor();
    await shoot(page, `settings-${section.toLowerCase().replace(/ /g, "-")}-${tag}`);
  }
  // The theme group with the keyboard's ring.
  await page.locator("nav").getByRole("button", { name: "General", exact: true }).click();
  await page.getByRole("radio", { checked: true }).focus();
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowLeft");
  await shoot(page, `settings-focus-${tag}`);
  await page.locator("nav").getByRole("button", { name: "Release Notes", exact: true }).click();
  await page.getByRole("heading", { name: /What's new in Orvela/ }).waitFor();
  await shoot(page, `release-notes-${tag}`);
  // Back at the window's left edge, with its tooltip: reached from the search field (Forward is
  // disabled). The keys never take the focus out of the page: the two themes' pages share one
  // browser, which may hand a focus that leaves one page's first or last control to the other page.
  await page.getByPlaceholder("Search or ask anything…").focus();
  await page.keyboard.press("Shift+Tab");
  await page.getByRole("tooltip", { name: "Back" }).waitFor();
  await shoot(page, `titlebar-back-${tag}`, { clip: { x: 0, y: 0, width: 400, height: 110 } });
  await page.close();
  await host.stop();
}

// The home view with task groups at one size.
async function groupViews(theme, size) {
  const host = await startHost();
  seedGroups(host, [
    { name: "Send the weekly report to the whole team before the Friday meeting", app: "Mail", confidence: 0.82, boxes: 3 },
    { name: "File the expense sheet", app: "Sheets", confidence: 0.55, boxes: 2 },
    { name: "Back up the photos", app: "Files", confidence: 0.3 },
  ]);
  const page = await openPage(browser, host, "index.html", { viewport: size, storage: { "qx-theme": theme } });
  await waitForEqual(async () => (await shownTheme(page)).dataTheme, theme, "the page's theme");
  const tag = `${theme}-${size.width}x${size.height}`;
  const row = (name) => page.getByRole("group", { name, exact: true });
  await row("File the expense sheet").waitFor();
  await shoot(page, `home-groups-${tag}`);
  // The keyboard on the rows: the ring on a row, on a row's button, the row's menu and expansion
  // (the keys stay inside the page, as above).
  await row("File the expense sheet").focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  await shoot(page, `home-row-focus-${tag}`);
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  await shoot(page, `home-row-button-focus-${tag}`);
  await row("File the expense sheet").getByRole("button", { name: "More" }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("menu").waitFor();
  // The menu takes the focus to its first item once it is drawn (an effect, which a busy page runs
  // a while after the menu shows): the picture and the Escape wait for it.
  await waitForEqual(() => page.evaluate(() => document.activeElement?.getAttribute("role") ?? null), "menuitem",
    "the focus on the menu's first item");
  await shoot(page, `home-row-menu-${tag}`);
  await page.keyboard.press("Escape");
  await page.getByRole("menu").waitFor({ state: "detached" });
  await row("File the expense sheet").focus();
  await page.keyboard.press("Enter");
  await page.getByRole("region", { name: "File the expense sheet details" }).waitFor();
  await shoot(page, `home-row-expanded-${tag}`);
  await page.getByRole("region", { name: "File the expense sheet details" }).getByRole("button", { name: /View details/ }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "File the expense sheet", level: 1 }).waitFor();
  await shoot(page, `detail-${tag}`);
  await page.close();
  await host.stop();
}

// The end of a replay of a four-step task started with Play: "complete", "problems" (steps 2 and 4
// do not work) or "stopped" (the pill's Stop during step 2). The pages' clock moves only with the
// run, so the page's poll and the pill's see every step, and the held end stays while it is taken;
// it is the clock of a browser of its own (a browser's pages share one clock, and the other theme
// runs meanwhile). Answers the end notification.
async function replayEnd(theme, kind) {
  const browser = await launchBrowser();
  const host = await startHost();
  seedGroups(host, [{ name: "Weekly report" }]);
  await host.readingTask(4, { failing: kind === "problems" ? [2, 4] : [] });
  const storage = { "qx-theme": theme };
  // The pages' clock starts at the host's virtual time: the pill's clock counts from the time the
  // native side showed it.
  const page = await openPage(browser, host, "index.html", {
    viewport: SIZES[0],
    storage,
    beforeLoad: (p) => p.clock.install({ time: Date.parse("2025-03-14T09:30:00Z") }),
  });
  const pill = await openPage(browser, host, "recorder.html", { viewport: { width: 720, height: 246 }, storage });
  await waitForEqual(async () => (await shownTheme(page)).dataTheme, theme, "the page's theme");
  await page.bringToFront();
  await playTask(page, "Weekly report");
  await pill.getByText("Step 0 / 4").waitFor();
  await holdClock(page);
  let card = "";
  try {
    const feedHas = (text) => pill.evaluate((t) => [...document.querySelectorAll(".qx-feed .qx-msg")].some((e) => e.children[1]?.textContent === t), text);
    for (let i = 0; ; i++) {
      assert(i < 40, "the run ends");
      await host.wait(1000);
      const status = (await host.line({ cmd: "get_replay_status" })).ok;
      await page.clock.runFor(1000);
      if (!status.running) break;
      if (status.current_action) await waitForEqual(() => feedHas(status.current_action), true, "the pill shows " + status.current_action);
      if (kind === "stopped" && status.current_step === 2) await pill.getByRole("button", { name: "Stop" }).click();
    }
    // The page's poll saw the end: the card holds it (the clock stands), the pill is hidden.
    await waitForEqual(async () => (await host.windows()).recorder.visible, false, "the pill hidden at the end");
    // The run has ended: the page is no longer covered.
    await page.getByText(/— drag to reposition · click ■ to stop$/).waitFor({ state: "detached" });
    await page.mouse.move(0, 0);
    await shoot(page, `replay-end-${kind}-${theme}`);
    card = await page.getByRole("region", { name: "Replay" }).innerText();
    await shoot(pill, `pill-replay-end-${kind}-${theme}`, { omitBackground: true });
  } finally {
    await page.clock.resume();
  }
  const notices = await waitForEqual(async () => (await host.json("GET", "/test/notifications")).length, 1, "one end notification")
    .then(() => host.json("GET", "/test/notifications"));
  await browser.close();
  await host.stop();
  return { notice: notices[0], card };
}

async function replayEnds(theme) {
  const ends = {};
  for (const kind of ["complete", "problems", "stopped"]) ends[kind] = await replayEnd(theme, kind);
  const want = {
    complete: { title: "Replay complete", body: "4 steps replayed — you didn't have to touch it" },
    problems: { title: "Replay finished with problems", body: "2 of 4 steps did not work" },
    stopped: { title: "Replay stopped", body: "Stopped at step 2 of 4" },
  };
  for (const kind of Object.keys(want)) {
    assertEqual(ends[kind].notice, want[kind], `the ${kind} run's notification`);
    // The home view's card, held a moment after the end, says the same.
    assertEqual(ends[kind].card.split("\n").map((l) => l.trim()).filter(Boolean), [want[kind].title, want[kind].body],
      `the ${kind} run's held card`);
  }
}

function themeCase(theme) {
  return [
    `the views in ${theme === "dark" ? "Espresso" : "Latte"}`,
    async () => {
      for (const size of SIZES) {
        await mainViews(theme, size);
        await groupViews(theme, size);
        const tag = `${theme}-${size.width}x${size.height}`;
        await walkFlowViews(browser, { theme, viewport: size }, (page, name) => shoot(page, `flow-${name}-${tag}`));
      }
      const host = await startHost();
      const storage = { "qx-theme": theme };

      const splash = await openPage(browser, host, "splash.html", { viewport: { width: 300, height: 380 }, storage });
      await shoot(splash, `splash-${theme}`, { omitBackground: true });

      // The pill looks the same in both themes; it is taken in each to show that.
      const pill = await openPage(browser, host, "recorder.html", { viewport: { width: 720, height: 96 }, storage });
      await host.line({ cmd: "start_session", args: { taskHint: "Send the weekly report to the team" } });
      await host.line({ cmd: "capture_frame" });
      await pill.getByText("Send the weekly report to the team").waitFor();
      await pill.getByText("1 frames").waitFor();
      await shoot(pill, `pill-recording-${theme}`, { omitBackground: true });
      await host.endRecording();
      await host.startReadingReplay(5);
      await host.wait(6000);
      await pill.getByText("Step 2 / 5").waitFor();
      await host.wait(2600);
      await pill.getByText("Step 3 / 5").waitFor();
      await pill.setViewportSize({ width: 720, height: 246 });
      await shoot(pill, `pill-replay-${theme}`, { omitBackground: true });
      for (const p of [splash, pill]) await p.close();
      await host.stop();
      await replayEnds(theme);
    },
  ];
}

// The two themes side by side, each with its own hosts and pages.
const [light, dark] = [themeCase("light"), themeCase("dark")];
await run([
  [
    "the views in Latte and Espresso",
    async () => {
      const results = await Promise.allSettled([light[1](), dark[1]()]);
      const failed = results.filter((r) => r.status === "rejected").map((r) => String(r.reason?.stack ?? r.reason));
      assert(failed.length === 0, failed.join("\n"));
    },
  ],
]);
console.log(`pictures in ${OUT}`);
