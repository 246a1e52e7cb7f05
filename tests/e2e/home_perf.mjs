// The home view with 1,000 task groups (a seeded data folder of 1,000 patterns and recordings,
// listed by the real native side): prints the time from the reply of get_task_groups to the rows
// in the page, and from a change of the search text to the rows updated, each to the React commit
// (the rows in the document) and to the next frame. Figures only: the bounds below merely catch a
// list that hangs. Then checks that the list, which draws only the rows near the view, shows its
// last rows once scrolled to the end, and that a row dragged there lands where it was dropped.
import { readFileSync } from "node:fs";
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
} from "./lib.mjs";
import { moveUntil, pickUp } from "./drag.mjs";
import { holdClock, resumeAfterDrag, waitForReveal } from "./pages.mjs";
import { seedGroups } from "./seed.mjs";

requireBrowserSetup();

const COUNT = Number(process.env.ORVELA_PERF_GROUPS || 1000);
const APPS = ["EXCEL.EXE", "Notes", "Mail", "Web", "Files"];
const home = tempDir("orvela-e2e-home-");
const NAMES = Array.from({ length: COUNT }, (_, i) => `Task ${String(i).padStart(4, "0")} ${["report", "invoice", "backup", "mail"][i % 4]}`);
seedGroups(
  home,
  NAMES.map((name, i) => ({ name, app: APPS[i % APPS.length], confidence: (i % 10) / 10 })),
);

const host = await startHost({ home });
const browser = await launchBrowser({ viewport: { width: 1280, height: 900 } });

// In the page before its scripts: the time the reply of get_task_groups arrives (its body read),
// and the time the rows first reach the document.
function recordListTimes() {
  const times = (window.__listTimes = { reply: null, rows: null, frame: null, count: 0 });
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const res = await realFetch(input, init);
    if (typeof init?.body === "string" && init.body.includes('"cmd":"get_task_groups"') && times.reply === null) {
      const text = await res.clone().text();
      if (text.length > 1000) times.reply = performance.now();
    }
    return res;
  };
  new MutationObserver((_m, observer) => {
    if (times.reply === null) return;
    const item = document.querySelector('[role="listitem"][aria-setsize]');
    if (item && times.rows === null) {
      times.rows = performance.now();
      times.count = Number(item.getAttribute("aria-setsize"));
      times.drawn = document.querySelectorAll("[data-task-type]").length;
      requestAnimationFrame(() => setTimeout(() => (times.frame = performance.now()), 0));
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

const page = await openPage(browser, host, "index.html", {
  colorScheme: "light",
  beforeLoad: (p) => p.addInitScript(recordListTimes),
});
await waitForReveal(host);

const ms = (v) => `${v.toFixed(1)} ms`;

// Sets the search text as typing does and answers the times to the commit of the rows (their
// count `expected`) and to the next frame.
function timeSearch(text, expected) {
  return page.evaluate(
    ([text, expected]) =>
      new Promise((resolve) => {
        const input = document.querySelector('input[placeholder="Search or ask anything…"]');
        // The list's size (the rows near the view are drawn, the others only counted).
        const rows = () => Number(document.querySelector('[role="listitem"][aria-setsize]')?.getAttribute("aria-setsize") ?? 0);
        let commit = null;
        const start = performance.now();
        const observer = new MutationObserver(() => {
          if (commit === null && rows() === expected) {
            commit = performance.now() - start;
            observer.disconnect();
            requestAnimationFrame(() => setTimeout(() => resolve({ commit, frame: performance.now() - start }), 0));
          }
        });
        observer.observe(document.body, { childList: true, subtree: true });
        const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        setValue.call(input, text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      }),
    [text, expected],
  );
}

await run([
  [
    `the first render of ${COUNT} groups`,
    async () => {
      const done = await waitFor(() => page.evaluate(() => window.__listTimes.frame !== null), { timeout: 30000 });
      assert(done, "the rows were drawn");
      const t = await page.evaluate(() => window.__listTimes);
      assert(t.count === COUNT, `the list holds all ${COUNT} groups (${t.count})`);
      console.log(
        `first render (${t.drawn} rows drawn): reply to commit ${ms(t.rows - t.reply)}, to the next frame ${ms(t.frame - t.reply)}`,
      );
      assert(t.frame - t.reply < 10000, "the list is drawn within 10 s");
    },
  ],
  [
    "filtering by the search",
    async () => {
      for (const [text, expected] of [
        ["excel", COUNT / APPS.length],
        ["task 00", 100],
        ["task 0999", 1],
        ["", COUNT],
        ["report", COUNT / 4],
        ["", COUNT],
      ]) {
        const t = await timeSearch(text, expected);
        console.log(`search ${JSON.stringify(text).padEnd(12)} -> ${String(expected).padStart(4)} rows: commit ${ms(t.commit)}, next frame ${ms(t.frame)}`);
        assert(t.frame < 10000, `the search ${JSON.stringify(text)} is shown within 10 s`);
      }
    },
  ],
  [
    "the end of the long list is drawn when scrolled to, and a drag there reorders",
    async () => {
      const [a, b, c] = NAMES.slice(-3);
      await page.getByRole("group", { name: NAMES[0], exact: true }).waitFor({ timeout: 5000 });
      assertEqual(await page.getByRole("group", { name: c, exact: true }).count(), 0, "the last row is not drawn at the top");
      await page.evaluate(() => {
        const list = document.querySelector('[role="list"]');
        let p = list.parentElement;
        while (p && !["auto", "scroll"].includes(getComputedStyle(p).overflowY)) p = p.parentElement;
        p.scrollTop = p.scrollHeight;
      });
      const last = page.getByRole("group", { name: c, exact: true });
      await last.waitFor({ timeout: 5000 });
      assert(await last.isVisible(), "the last row is in view");

      // The page's clock is installed only now (the figures above are of the real one) and held
      // for the drag: however long the drag takes, the 600 ms that would make it a merge do not pass.
      await page.clock.install();
      await holdClock(page);
      await page.getByRole("group", { name: a, exact: true }).hover();
      const dy = (await last.boundingBox()).y - (await page.getByRole("group", { name: a, exact: true }).boundingBox()).y;
      const { x, y } = await pickUp(page, page.getByRole("button", { name: `Move ${a}` }), 1);
      await moveUntil(page, x, y + dy, () => last.getAttribute("data-drop"), "before", "the indicator on the last row");
      await page.mouse.up();
      await resumeAfterDrag(page);
      const want = [...NAMES.slice(0, -3), b, a, c];
      await waitFor(() => {
        try {
          return JSON.parse(readFileSync(host.dataPath("group_meta.json"), "utf8")).order.slice(-3).join() === want.slice(-3).join();
        } catch {
          return false;
        }
      });
      assertEqual(JSON.parse(readFileSync(host.dataPath("group_meta.json"), "utf8")).order, want, "the stored order");
    },
  ],
]);
