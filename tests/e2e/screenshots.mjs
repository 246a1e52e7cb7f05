// Pictures of the views in both themes, for a person to look at: the home view, the title bar with
// the profile menu, the settings sections General and About, the release notes, the recorder pill
// while recording and while replaying, and the splash. Written as PNG files into the folder
// ORVELA_E2E_SCREENSHOTS names (build/e2e-screenshots by default); the test fails when one cannot
// be made.
import { mkdirSync, statSync } from "node:fs";
import path from "node:path";
import {
  ROOT,
  assert,
  launchBrowser,
  openPage,
  requireBrowserSetup,
  run,
  startHost,
  waitForEqual,
} from "./lib.mjs";
import { openSettings, shownTheme } from "./pages.mjs";

requireBrowserSetup();

const OUT = process.env.ORVELA_E2E_SCREENSHOTS || path.join(ROOT, "build", "e2e-screenshots");
mkdirSync(OUT, { recursive: true });

const browser = await launchBrowser();
const MAIN = { width: 1000, height: 720 };

// Finite animations run to their end and endless ones stand still, so pictures are repeatable.
async function shoot(page, name, options = {}) {
  const file = path.join(OUT, `${name}.png`);
  await page.screenshot({ path: file, animations: "disabled", ...options });
  assert(statSync(file).size > 0, `${file} was written`);
}

function themeCase(theme) {
  return [
    `the main window's views in ${theme === "dark" ? "Espresso" : "Latte"}`,
    async () => {
      const host = await startHost();
      const storage = { "qx-theme": theme };
      const page = await openPage(browser, host, "index.html", { viewport: MAIN, storage });
      await waitForEqual(async () => (await shownTheme(page)).dataTheme, theme, "the page's theme");
      await page.getByRole("button", { name: /What's new/ }).waitFor();
      await shoot(page, `home-${theme}`);

      await page.getByRole("button", { name: "Profile" }).click();
      await page.getByRole("menu").waitFor();
      await shoot(page, `titlebar-menu-${theme}`, { clip: { x: 0, y: 0, width: MAIN.width, height: 220 } });
      await page.keyboard.press("Escape");
      await page.mouse.click(300, 400);

      await openSettings(page);
      await shoot(page, `settings-general-${theme}`);
      await page.locator("nav").getByRole("button", { name: "About", exact: true }).click();
      await shoot(page, `settings-about-${theme}`);
      await page.locator("nav").getByRole("button", { name: "Release Notes", exact: true }).click();
      await page.getByRole("heading", { name: /What's new in Orvela/ }).waitFor();
      await shoot(page, `release-notes-${theme}`);

      const splash = await openPage(browser, host, "splash.html", { viewport: { width: 300, height: 380 }, storage });
      await shoot(splash, `splash-${theme}`, { omitBackground: true });

      // The pill looks the same in both themes; it is taken in each to show that.
      const pill = await openPage(browser, host, "recorder.html", { viewport: { width: 720, height: 96 }, storage });
      await host.line({ cmd: "start_session", args: { taskHint: "Send the weekly report to the team" } });
      await host.line({ cmd: "capture_frame" });
      await pill.getByText("Send the weekly report to the team").waitFor();
      await pill.getByText("1 frames").waitFor();
      await shoot(pill, `pill-recording-${theme}`, { omitBackground: true });
      await host.startReadingReplay(5);
      await host.wait(6000);
      await pill.getByText("Step 2 / 5").waitFor();
      await host.wait(2600);
      await pill.getByText("Step 3 / 5").waitFor();
      await pill.setViewportSize({ width: 720, height: 246 });
      await shoot(pill, `pill-replay-${theme}`, { omitBackground: true });
      for (const p of [page, splash, pill]) await p.close();
      await host.stop();
    },
  ];
}

await run([themeCase("light"), themeCase("dark")]);
console.log(`pictures in ${OUT}`);
