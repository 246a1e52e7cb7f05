// The replay-memory panel of a task's detail view against the real native side: the risk level
// chosen by pointer and by the arrow keys lands in the pattern's replay-memory file; the failing
// steps of a seeded memory are grouped, counted, labelled and sorted; Retry, Skip and Disable change
// the file and the rows follow; a successful action's message goes after 4,000 ms (the page's
// clock), a refused one stays; a refused risk level shows its text and the selection goes back to
// the stored level; a task without a pattern has no panel.
import { existsSync, readFileSync } from "node:fs";
import {
  assertEqual,
  launchBrowser,
  openPage,
  requireBrowserSetup,
  run,
  startHost,
  waitForEqual,
} from "./lib.mjs";
import { holdClock, waitForReveal } from "./pages.mjs";
import { seedGroups } from "./seed.mjs";

requireBrowserSetup();

const host = await startHost();

// Two learned tasks (one with a replay memory of 3 runs and failures for the step indexes 4, 1
// and 4, labelled Save, none and none) and a recording without a pattern.
function failure(step_index, label) {
  return { step_index, action_type: "click", label, error: "click had no effect", ts: 1741944600000, retry_count: 1 };
}
const [weekly, invoice] = seedGroups(host, [
  {
    name: "Weekly report",
    steps: 6,
    memory: {
      run_count: 3,
      failures: [failure(4, "Save"), failure(1, null), failure(4, null)],
      successes: [0, 2, 3],
      last_run: "2025-03-14T09:40:00Z",
    },
  },
  // Stored as 0.9: the native side sends it back as the 32-bit float it keeps (0.8999999762).
  { name: "Invoice export", confidence: 0.9 },
  { name: "Loose notes", pattern: false },
]);
const PATTERN = weekly.patternId;

function memoryFile(id) {
  return host.dataPath("brain1", "replay_memory", `${id}.json`);
}

function memory(id = PATTERN) {
  return existsSync(memoryFile(id)) ? JSON.parse(readFileSync(memoryFile(id), "utf8")) : null;
}

const browser = await launchBrowser();
const page = await openPage(browser, host, "index.html", {
  colorScheme: "light",
  // The page's timers on a clock the test moves (the message line's 4,000 ms).
  beforeLoad: (p) => p.clock.install(),
});
await waitForReveal(host);

// ---- What the panel shows ---------------------------------------------------------------------

// From the home view's list: a row's "View" opens the task's detail view.
async function openGroup(name) {
  const taskRow = page.getByRole("group", { name, exact: true });
  await taskRow.hover();
  await taskRow.getByRole("button", { name: "View" }).click();
  await page.getByRole("heading", { name, level: 1 }).waitFor();
}

async function backHome() {
  await page.getByRole("button", { name: "← Back" }).click();
  await page.getByRole("button", { name: "← Back" }).waitFor({ state: "detached" });
}

const radios = () => page.getByRole("radiogroup", { name: "Automation risk" }).getByRole("radio");
const checkedRisk = () => page.getByRole("radiogroup", { name: "Automation risk" }).getByRole("radio", { checked: true }).allTextContents();

// The summary and the rows as [title, count] pairs, and the message line.
function panel() {
  return page.evaluate(() => {
    const group = document.querySelector('[role="radiogroup"][aria-label="Automation risk"]');
    if (!group) return null;
    const card = group.closest("section");
    const heads = [...card.querySelectorAll("h2")];
    const summary = heads[1].nextElementSibling.textContent;
    const rows = [...card.querySelectorAll('ul[aria-label="Failing steps"] > li')].map((li) => {
      const [title, count] = li.firstElementChild.children;
      return [title.textContent, count.textContent, [...li.querySelectorAll("button")].map((b) => b.textContent).join(" ")];
    });
    return { summary, rows, message: card.querySelector('[role="status"]').textContent };
  });
}

const row = (title) => page.getByRole("listitem").filter({ has: page.getByText(title, { exact: true }) });

const cases = [];

cases.push([
  "a seeded memory: Standard, 3 runs, the rows for step 2 and step 5 in that order",
  async () => {
    await openGroup("Weekly report");
    await page.getByRole("heading", { name: "Automation risk" }).waitFor();
    assertEqual(
      await page.getByText("How boldly the brain falls back when a step is uncertain.").count(),
      1,
      "the risk description",
    );
    assertEqual(await radios().allTextContents(), ["Conservative", "Standard", "Wild"], "the segments in order");
    await waitForEqual(
      panel,
      {
        summary: "3 runs · 2 steps the brain has struggled with.",
        rows: [
          ["Step 2", "failed 1×", "Retry Skip Disable"],
          ["Step 5 — Save", "failed 2×", "Retry Skip Disable"],
        ],
        message: "",
      },
      "the panel",
    );
    assertEqual(await checkedRisk(), ["Standard"], "the selection");
  },
]);

cases.push([
  "the risk level by pointer and by the arrow keys lands in the replay-memory file",
  async () => {
    await page.getByRole("radio", { name: "Wild" }).click();
    assertEqual(await checkedRisk(), ["Wild"], "the selection after a press");
    await waitForEqual(() => memory()?.risk_level, "Wild", "the stored level after a press");

    // The checked segment alone is in the tab order; the arrows move the choice and the focus.
    const tabbable = await radios().evaluateAll((els) => els.map((e) => e.tabIndex));
    assertEqual(tabbable, [-1, -1, 0], "the tab stops of the segments");
    await page.getByRole("radio", { name: "Wild" }).focus();
    for (const [key, level] of [
      ["ArrowRight", "Conservative"],
      ["ArrowRight", "Standard"],
      ["ArrowLeft", "Conservative"],
      ["End", "Wild"],
      ["ArrowUp", "Standard"],
    ]) {
      await page.keyboard.press(key);
      assertEqual(await checkedRisk(), [level], `the selection after ${key}`);
      assertEqual(await page.evaluate(() => document.activeElement?.textContent), level, `the focus after ${key}`);
      await waitForEqual(() => memory()?.risk_level, level, `the stored level after ${key}`);
    }
    // The rest of the memory is untouched.
    assertEqual(memory().failures.length, 3, "the failures kept");
    assertEqual(memory().run_count, 3, "the run count kept");
  },
]);

cases.push([
  "Retry: the row disappears, the message shows for 4,000 ms",
  async () => {
    // The page's clock stands still from here, so that only runFor moves it.
    await holdClock(page);
    try {
      await row("Step 2").getByRole("button", { name: "Retry" }).click();
      await waitForEqual(
        panel,
        {
          summary: "3 runs · 1 step the brain has struggled with.",
          rows: [["Step 5 — Save", "failed 2×", "Retry Skip Disable"]],
          message: "Step failure cleared — will retry next run",
        },
        "the panel after Retry",
      );
      assertEqual(memory().failures.map((f) => f.step_index), [4, 4], "the file after Retry");
      await page.clock.runFor(3900);
      assertEqual((await panel()).message, "Step failure cleared — will retry next run", "the message before 4,000 ms");
      await page.clock.runFor(200);
      await waitForEqual(async () => (await panel()).message, "", "the message after 4,000 ms");
    } finally {
      await page.clock.resume();
    }
  },
]);

cases.push([
  "Skip: the count grows by three; Disable: the selection shows Conservative",
  async () => {
    await row("Step 5 — Save").getByRole("button", { name: "Skip" }).click();
    await waitForEqual(
      panel,
      {
        summary: "3 runs · 1 step the brain has struggled with.",
        rows: [["Step 5 — Save", "failed 5×", "Retry Skip Disable"]],
        message: "Step will be skipped in future replays",
      },
      "the panel after Skip",
    );
    assertEqual(memory().failures.filter((f) => f.error === "user_skipped").length, 3, "three skip entries");

    assertEqual(await checkedRisk(), ["Standard"], "the selection before Disable");
    await row("Step 5 — Save").getByRole("button", { name: "Disable" }).click();
    await waitForEqual(checkedRisk, ["Conservative"], "the selection after Disable");
    assertEqual((await panel()).message, "Pattern set to Conservative mode — safer replay", "the message after Disable");
    assertEqual(memory().risk_level, "Conservative", "the stored level after Disable");
  },
]);

cases.push([
  "a task never replayed shows Standard and no run count; a task without a pattern has no panel",
  async () => {
    await backHome();
    await openGroup("Invoice export");
    await waitForEqual(panel, { summary: "No failing steps — nothing to fix.", rows: [], message: "" }, "the fresh panel");
    // A confidence stored as 0.9 meets its threshold.
    assertEqual(await page.getByText("Ready to automate", { exact: true }).count(), 1, "the label of a stored 0.9");
    assertEqual(await page.getByText(/record \d+ more time/).count(), 0, "no request for more recordings");
    assertEqual(await checkedRisk(), ["Standard"], "the selection");
    assertEqual(memory(invoice.patternId), null, "showing the panel writes nothing");

    await backHome();
    await openGroup("Loose notes");
    assertEqual(await page.getByRole("radiogroup", { name: "Automation risk" }).count(), 0, "no panel");
    assertEqual(await page.getByRole("heading", { name: "Replay memory" }).count(), 0, "no replay memory");
    await backHome();
  },
]);

cases.push([
  "while a replay of the task runs, a risk level is refused: its text shows and the selection goes back to the stored level; an action is refused and its text stays",
  async () => {
    await openGroup("Weekly report");
    await waitForEqual(async () => (await panel())?.rows.length, 1, "the rows");
    await waitForEqual(checkedRisk, ["Conservative"], "the stored level shown");
    const before = memory();
    // The host's replay helper replays the pattern learned from the recording at 09:30: this one.
    assertEqual(PATTERN, "20250314093000000", "the replayed pattern");
    await host.startReadingReplay(6);
    try {
      await page.getByRole("radio", { name: "Wild" }).click();
      await waitForEqual(async () => (await panel()).message, "A replay of this task is running", "the refusal of the risk level");
      await waitForEqual(checkedRisk, ["Conservative"], "the selection back on the stored level");
      // A level chosen by the arrow keys is refused the same way.
      await page.getByRole("radio", { name: "Conservative" }).focus();
      await page.keyboard.press("ArrowRight");
      await waitForEqual(checkedRisk, ["Conservative"], "the selection after a refused arrow key");
      assertEqual(memory().risk_level, "Conservative", "the file's level unchanged");

      await row("Step 5 — Save").getByRole("button", { name: "Retry" }).click();
      await waitForEqual(async () => (await panel()).message, "A replay of this task is running", "the refusal");
      await page.clock.runFor(10000);
      assertEqual((await panel()).message, "A replay of this task is running", "the refusal stays");
      assertEqual((await panel()).rows, [["Step 5 — Save", "failed 5×", "Retry Skip Disable"]], "the rows unchanged");
      assertEqual(memory().failures, before.failures, "the file's failures unchanged");
    } finally {
      await host.line({ cmd: "stop_replay" });
      await host.wait(5000);
    }
  },
]);

await run(cases);
