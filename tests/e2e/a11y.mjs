// Accessibility of every view in both themes, checked by axe: the home view (empty and with task
// groups, a row expanded with its menu open, the merge dialog), the detail view, the views of the
// recording and replay flows (the empty state, a recording with and without its overlay, the
// processing bar, the sensitive-data prompt, an error toast, the replay's questions and card), the
// profile menu, the settings dialog's every section, the release notes, the recorder pill while
// recording and while replaying, and the splash. A critical or serious finding fails the test,
// except colour contrast: the colours are the fixed palette's, so those findings are printed with
// their colour pairs and gathered in a closing list instead. Also: the pages' own fonts load from
// the program itself, served as "font/woff2", without a policy complaint in the console.
import { readdirSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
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
import { dragToMerge, shownTheme, walkFlowViews } from "./pages.mjs";
import { seedGroups } from "./seed.mjs";

requireBrowserSetup();

const { default: AxeBuilder } = await import(
  pathToFileURL(path.join(ROOT, "frontend/node_modules/@axe-core/playwright/dist/index.mjs")).href
);

const browser = await launchBrowser();
const MAIN = { width: 1000, height: 720 };

// Colour-contrast findings: "fg on bg (ratio)" -> the views and texts where they were seen.
const contrast = new Map();

// Runs axe over the page once its finite animations and transitions have ended (a fade caught
// half-way reads as a contrast finding); answers the failing findings as lines. axe runs in the
// page itself: the builder's default mode would open a blank page per run to gather the results of
// frames, and our pages have none.
async function axe(page, view) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime))
        .map((a) => a.finished.catch(() => {})),
    ),
  );
  const result = await new AxeBuilder({ page })
    .setLegacyMode(true)
    .options({ resultTypes: ["violations"] })
    .analyze();
  const failures = [];
  for (const v of result.violations) {
    if (v.impact !== "critical" && v.impact !== "serious") continue;
    for (const node of v.nodes) {
      if (v.id === "color-contrast") {
        const d = node.any.find((c) => c.id === "color-contrast")?.data ?? {};
        const pair = `${d.fgColor} on ${d.bgColor} (${d.contrastRatio}:1, needs ${d.expectedContrastRatio})`;
        const text = node.target.join(" ") + (node.html ? ` ${node.html.replace(/\s+/g, " ").slice(0, 80)}` : "");
        if (!contrast.has(pair)) contrast.set(pair, new Set());
        contrast.get(pair).add(`${view}: ${text}`);
        continue;
      }
      failures.push(`${view}: [${v.impact}] ${v.id} (${v.help}) at ${node.target.join(" ")}`);
    }
  }
  return failures;
}

// Collects the messages of the page's console that tell of a refused load.
function policyErrors(page) {
  const seen = [];
  page.on("console", (m) => {
    const t = m.text();
    if (/Content Security Policy|Refused to load/i.test(t)) seen.push(t);
  });
  return seen;
}

// The families the page has loaded (document.fonts after the fonts in use have arrived).
function loadedFamilies(page) {
  return page.evaluate(async () => {
    await document.fonts.ready;
    return [...new Set([...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/"/g, "")))].sort();
  });
}

function themeName(theme) {
  return theme === "dark" ? "Espresso" : "Latte";
}

function mainViewsCase(theme) {
  return [
    `the main window's views in ${themeName(theme)}: no critical or serious finding`,
    async () => {
      const host = await startHost();
      const page = await openPage(browser, host, "index.html", { viewport: MAIN, storage: { "qx-theme": theme } });
      await waitForEqual(async () => (await shownTheme(page)).dataTheme, theme, "the page's theme");
      await page.getByRole("button", { name: "Profile" }).waitFor();
      const failures = [];
      failures.push(...(await axe(page, `home (${theme})`)));

      await page.getByRole("button", { name: "Profile" }).click();
      await page.getByRole("menu").waitFor();
      failures.push(...(await axe(page, `profile menu (${theme})`)));
      await page.getByRole("menuitem", { name: "⚙ Settings" }).click();
      const dialog = page.getByRole("dialog", { name: "Settings" });
      await dialog.waitFor();
      for (const section of ["General", "Personal Brain", "Brain Health", "Portable Brain", "About"]) {
        await dialog.locator("nav").getByRole("button", { name: section, exact: true }).click();
        await dialog.getByRole("heading", { name: section, exact: true }).waitFor();
        failures.push(...(await axe(page, `settings ${section} (${theme})`)));
      }
      await dialog.locator("nav").getByRole("button", { name: "Release Notes", exact: true }).click();
      await page.getByRole("heading", { name: /What's new in Orvela/ }).waitFor();
      failures.push(...(await axe(page, `release notes (${theme})`)));
      await page.close();
      await host.stop();

      // The task groups and the flows side by side, each on hosts of its own.
      const flows = [];
      const [groups] = await Promise.all([
        groupViews(theme),
        walkFlowViews(browser, { theme, viewport: MAIN }, async (page, name) => {
          flows.push(...(await axe(page, `${name} (${theme})`)));
        }),
      ]);
      failures.push(...groups, ...flows);
      assert(failures.length === 0, "findings:\n  " + failures.join("\n  "));
    },
  ];
}

// The home view with task groups (a data folder of its own).
const GROUPS = [
  { name: "Send the weekly report", app: "Mail", confidence: 0.82, boxes: 3 },
  { name: "File the expense sheet", app: "Sheets", confidence: 0.55, boxes: 2 },
  { name: "Back up the photos", app: "Files", confidence: 0.3 },
];

async function groupViews(theme) {
  const host = await startHost();
  seedGroups(host, GROUPS);
  const page = await openPage(browser, host, "index.html", { viewport: MAIN, storage: { "qx-theme": theme } });
  await waitForEqual(async () => (await shownTheme(page)).dataTheme, theme, "the page's theme");
  const row = (name) => page.getByRole("group", { name, exact: true });
  await row("File the expense sheet").waitFor();
  const failures = await axe(page, `home with groups (${theme})`);
  // An expanded row with its menu open.
  await row("File the expense sheet").click();
  const details = page.getByRole("region", { name: "File the expense sheet details" });
  await details.waitFor();
  await row("File the expense sheet").getByRole("button", { name: "More" }).click();
  await page.getByRole("menu").waitFor();
  failures.push(...(await axe(page, `expanded row with its menu (${theme})`)));
  await page.keyboard.press("Escape");
  // The merge dialog.
  await dragToMerge(page, "Back up the photos", "File the expense sheet");
  failures.push(...(await axe(page, `merge dialog (${theme})`)));
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  // The detail view.
  await details.getByRole("button", { name: /View details/ }).click();
  await page.getByRole("heading", { name: "File the expense sheet", level: 1 }).waitFor();
  failures.push(...(await axe(page, `detail view (${theme})`)));
  await page.close();
  await host.stop();
  return failures;
}

function otherPagesCase(theme) {
  return [
    `the recorder pill and the splash in ${themeName(theme)}: no critical or serious finding`,
    async () => {
      const host = await startHost();
      const storage = { "qx-theme": theme };
      const failures = [];
      const splash = await openPage(browser, host, "splash.html", { viewport: { width: 300, height: 380 }, storage });
      failures.push(...(await axe(splash, `splash (${theme})`)));
      const pill = await openPage(browser, host, "recorder.html", { viewport: { width: 720, height: 96 }, storage });
      await host.line({ cmd: "start_session", args: { taskHint: "Send the weekly report to the team" } });
      await pill.getByText("Send the weekly report to the team").waitFor();
      failures.push(...(await axe(pill, `pill recording (${theme})`)));
      await host.endRecording();
      await host.startReadingReplay(3);
      await host.wait(3400);
      await pill.getByText("Step 1 / 3").waitFor();
      await pill.setViewportSize({ width: 720, height: 246 });
      failures.push(...(await axe(pill, `pill replaying (${theme})`)));
      for (const p of [splash, pill]) await p.close();
      await host.stop();
      assert(failures.length === 0, "findings:\n  " + failures.join("\n  "));
    },
  ];
}

function bothThemes(makeCase) {
  const [light, dark] = [makeCase("light"), makeCase("dark")];
  return [
    light[0].replace(" in Latte", " in Latte and Espresso"),
    async () => {
      const results = await Promise.allSettled([light[1](), dark[1]()]);
      const failed = results.filter((r) => r.status === "rejected").map((r) => String(r.reason?.message ?? r.reason));
      assert(failed.length === 0, failed.join("\n"));
    },
  ];
}

const fontsCase = [
  "the pages' fonts come from the program itself as font/woff2, and the policy lets them load",
  async () => {
    const host = await startHost();
    // Every built font file is served with its type.
    const fonts = readdirSync(path.join(ROOT, "frontend/dist/assets")).filter((f) => f.endsWith(".woff2"));
    assert(fonts.length >= 3, "font files in the build: " + fonts.join(", "));
    for (const f of fonts) {
      const res = await host.request("GET", `/assets/${f}`);
      assertEqual([res.status, res.headers["content-type"]], [200, "font/woff2"], `the answer for ${f}`);
    }

    const main = await openPage(browser, host, "index.html", {
      viewport: MAIN,
      beforeLoad: (p) => (main_errors = policyErrors(p)),
    });
    await main.getByRole("button", { name: "Profile" }).waitFor();
    // The settings' headings use the display face and the release notes' badge the mono face.
    await main.getByRole("button", { name: "Profile" }).click();
    await main.getByRole("menuitem", { name: "⚙ Settings" }).click();
    await main.getByRole("heading", { name: "General", exact: true }).waitFor();
    await main.locator("nav").getByRole("button", { name: "Release Notes", exact: true }).click();
    await main.getByRole("heading", { name: /What's new in Orvela/ }).waitFor();
    await waitForEqual(
      () => loadedFamilies(main),
      ["Bricolage Grotesque", "IBM Plex Mono", "Instrument Sans"],
      "the families loaded by the main page",
    );
    assert(
      await main.evaluate(() => document.fonts.check('500 13px "Instrument Sans"') && document.fonts.check('800 22px "Bricolage Grotesque"')),
      "document.fonts.check finds the faces ready",
    );
    assertEqual(await main.evaluate(() => getComputedStyle(document.body).fontFamily.split(",")[0].trim()), '"Instrument Sans"', "the body's first family");

    let splash_errors = [];
    const splash = await openPage(browser, host, "splash.html", {
      viewport: { width: 300, height: 380 },
      beforeLoad: (p) => (splash_errors = policyErrors(p)),
    });
    await waitForEqual(() => loadedFamilies(splash), ["Bricolage Grotesque"], "the family loaded by the splash");

    let pill_errors = [];
    const pill = await openPage(browser, host, "recorder.html", {
      viewport: { width: 720, height: 96 },
      beforeLoad: (p) => (pill_errors = policyErrors(p)),
    });
    await pill.getByText("Recording").waitFor();
    await waitForEqual(() => loadedFamilies(pill), ["IBM Plex Mono", "Instrument Sans"], "the families loaded by the pill");

    assertEqual([...main_errors, ...splash_errors, ...pill_errors], [], "policy complaints in the consoles");
    for (const p of [main, splash, pill]) await p.close();
    await host.stop();
  },
];
let main_errors = [];

await run([
  fontsCase,
  // The two themes side by side, each with its own host and pages.
  bothThemes(mainViewsCase),
  bothThemes(otherPagesCase),
  [
    "colour contrast of the fixed palette (reported, not failed)",
    async () => {
      if (contrast.size === 0) {
        console.log("  no colour-contrast finding");
        return;
      }
      console.log("  colour pairs of the fixed palette below the contrast the text needs:");
      for (const [pair, where] of [...contrast].sort()) {
        console.log(`  - ${pair}`);
        for (const w of [...where].slice(0, 6)) console.log(`      ${w}`);
        if (where.size > 6) console.log(`      … and ${where.size - 6} more`);
      }
    },
  ],
]);
