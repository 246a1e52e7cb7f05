// What several browser tests read from and do on the main page: stored settings, the theme the
// page shows, the reveal of the main window, the settings panel.
import { assert, waitFor } from "./lib.mjs";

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
  const g = await page.getByRole("button", { name: `Move ${fromName}` }).boundingBox();
  const dy = (await row(toName).boundingBox()).y - (await row(fromName).boundingBox()).y;
  const x = g.x + g.width / 2;
  const y = g.y + g.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y + Math.sign(dy) * 10, { steps: 3 });
  await page.mouse.move(x, y + dy, { steps: 24 });
  const merging = await waitFor(async () => (await row(toName).getAttribute("data-drop")) === "merge", { timeout: 5000 });
  assert(merging, `the row ${toName} offers a merge`);
  await page.mouse.up();
  await page.getByRole("dialog", { name: "Name this group" }).waitFor({ timeout: 5000 });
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
