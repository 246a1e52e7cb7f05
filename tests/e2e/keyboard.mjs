// The main page with the keyboard alone: Tab to the search field and type; the profile menu opened
// from its button with the keys, its arrows and Escape; Settings from the menu; the settings
// dialog (focus inside, Tab kept inside, the sections by the arrows, a switch by Space, the theme
// by the arrows, Escape closes and focus returns to the profile button); the release notes and
// Back; a visible focus ring on a focused button and none after a mouse press; the tooltips shown
// on keyboard focus and kept inside the window; the recorder pill's Stop button; the task rows, a
// row's menu, the detail view and the merge dialog; a recording started and stopped from the
// keyboard, and the buttons and close mark of the sensitive-data prompt it brings, by Tab, Enter
// and Space, with their ring.
import {
  assert,
  assertEqual,
  launchBrowser,
  openPage,
  requireBrowserSetup,
  run,
  startHost,
  waitForEqual,
} from "./lib.mjs";
import { SENSITIVE_SCENE, dragToMerge, sensitivePrompt, stored, switchOn, waitForRecording, waitForReveal } from "./pages.mjs";
import { seedGroups } from "./seed.mjs";

requireBrowserSetup();

const host = await startHost();
const browser = await launchBrowser();
const page = await openPage(browser, host, "index.html", { viewport: { width: 1000, height: 720 }, colorScheme: "light" });
await waitForReveal(host);

// What has focus: its role (or tag), its accessible label or text, and whether it is inside the
// settings dialog.
function focused() {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    return {
      role: el.getAttribute("role") ?? el.tagName.toLowerCase(),
      name: (el.getAttribute("aria-label") ?? el.textContent ?? "").trim(),
      inDialog: !!el.closest('[role="dialog"]'),
    };
  });
}
const focusedName = async () => (await focused())?.name ?? null;

// The focused element's outline as drawn.
function focusOutline() {
  return page.evaluate(() => {
    const s = getComputedStyle(document.activeElement);
    return { style: s.outlineStyle, width: s.outlineWidth };
  });
}

// Presses Tab until the focused element's name is `name` (at most `limit` presses).
async function tabTo(name, { limit = 30, shift = false } = {}) {
  for (let i = 0; i < limit; i++) {
    if ((await focusedName()) === name) return;
    await page.keyboard.press(shift ? "Shift+Tab" : "Tab");
  }
  assertEqual(await focusedName(), name, "Tab reached");
}

const dialog = page.getByRole("dialog", { name: "Settings" });
const profileMenu = page.getByRole("menu", { name: "Profile" });

const cases = [];

cases.push([
  "Tab reaches the search field; typed text lands there; the clear mark empties it",
  async () => {
    await page.locator("body").focus();
    for (let i = 0; i < 12 && (await focused())?.role !== "input"; i++) await page.keyboard.press("Tab");
    assertEqual((await focused())?.role, "input", "the search field has focus");
    await page.keyboard.type("weekly");
    assertEqual(await page.getByPlaceholder("Search or ask anything…").inputValue(), "weekly", "the search text");
    await page.keyboard.press("Tab");
    assertEqual(await focusedName(), "Clear", "Tab moves on to the clear mark");
    await page.keyboard.press("Enter");
    assertEqual(await page.getByPlaceholder("Search or ask anything…").inputValue(), "", "the search after Clear");
    assertEqual((await focused())?.role, "input", "focus back in the field");
  },
]);

cases.push([
  "a focused button draws the focus ring; a mouse press draws none",
  async () => {
    await tabTo("Profile");
    const ring = await focusOutline();
    assertEqual(ring, { style: "solid", width: "2px" }, "the ring of the keyboard-focused Profile button");
    // The same pixels with and without the ring differ.
    const box = await page.getByRole("button", { name: "Profile" }).boundingBox();
    const clip = { x: box.x - 6, y: box.y - 6, width: box.width + 12, height: box.height + 12 };
    const withRing = await page.screenshot({ clip, animations: "disabled" });
    await page.evaluate(() => document.activeElement.blur());
    const without = await page.screenshot({ clip, animations: "disabled" });
    assert(!withRing.equals(without), "the focus ring shows in the picture");
    for (let i = 0; i < 2; i++) {
      await page.getByRole("button", { name: /^(Maximize|Restore)$/ }).click();
      assertEqual((await focusOutline()).style, "none", "no ring after a mouse press");
    }
  },
]);

// Checks that the tooltip of the button `name` is drawn inside the window with its pointer over the
// button's centre.
async function tipInside(name) {
  const button = page.getByRole("button", { name, exact: true });
  const tip = page.getByRole("tooltip", { name });
  await tip.waitFor();
  const box = await tip.boundingBox();
  const width = page.viewportSize().width;
  assert(box.x >= 0 && box.x + box.width <= width, `the tooltip "${name}" inside the window: ${JSON.stringify(box)}`);
  const anchor = await button.boundingBox();
  // The pointer's centre: its "left" (from inside the border) with its margin of minus half its width.
  const arrowX = await tip.evaluate((el) => el.getBoundingClientRect().left + el.clientLeft + parseFloat(getComputedStyle(el, "::before").left));
  const centre = anchor.x + anchor.width / 2;
  assert(Math.abs(arrowX - centre) <= 1.5, `the pointer of "${name}" over its button: ${arrowX} vs ${centre}`);
}

cases.push([
  "tooltips show on keyboard focus, stay inside the window at its right edge, and Escape hides them",
  async () => {
    for (const name of ["Profile", "Minimize", "Close"]) {
      await tabTo(name);
      await tipInside(name);
    }
    await page.keyboard.press("Escape");
    await waitForEqual(() => page.getByRole("tooltip").count(), 0, "the tooltip after Escape");
  },
]);

cases.push([
  "the profile menu: Enter, Space and the down arrow open it, the arrows move, Escape closes it onto its button",
  async () => {
    for (const key of ["Enter", " ", "ArrowDown"]) {
      await page.getByRole("button", { name: "Profile" }).focus();
      await page.keyboard.press(key);
      await profileMenu.waitFor();
      assertEqual(await focused(), { role: "menuitem", name: "⚙ Settings", inDialog: false }, `focus in the menu after ${key}`);
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("End");
      assertEqual(await focusedName(), "⚙ Settings", "the arrows stay on the menu's item");
      await page.keyboard.press("Escape");
      await waitForEqual(() => profileMenu.count(), 0, "the menu after Escape");
      assertEqual(await focusedName(), "Profile", "focus back on the profile button");
    }
    await page.keyboard.press("Enter");
    await profileMenu.waitFor();
    await page.keyboard.press("Tab");
    await waitForEqual(() => profileMenu.count(), 0, "Tab closes the menu");
  },
]);

cases.push([
  "Settings from the menu: a modal dialog that keeps Tab inside, the sections by the arrows, Escape closes it onto the profile button",
  async () => {
    await page.getByRole("button", { name: "Profile" }).focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await dialog.waitFor();
    assertEqual(await dialog.getAttribute("aria-modal"), "true", "a modal dialog");
    assert((await focused())?.inDialog, "focus moved into the dialog");
    // Forty presses of Tab and of Shift+Tab never leave it.
    for (const key of ["Tab", "Shift+Tab"]) {
      for (let i = 0; i < 40; i++) {
        await page.keyboard.press(key);
        assert((await focused())?.inDialog, `focus inside the dialog after ${i + 1} × ${key}: ${JSON.stringify(await focused())}`);
      }
    }
    // The navigation: Tab onto General, the arrows to Brain Health, Enter shows it.
    await tabTo("General");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assertEqual(await focusedName(), "Brain Health", "the down arrow moves through the sections");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Brain Health", exact: true }).waitFor();
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press(" ");
    await page.getByRole("heading", { name: "General", exact: true }).waitFor();
    assertEqual(
      await page.evaluate(() => document.querySelector('nav button[aria-current="page"]')?.textContent),
      "General",
      "the current section",
    );

    await page.keyboard.press("Escape");
    await waitForEqual(() => dialog.count(), 0, "the dialog after Escape");
    assertEqual(await focusedName(), "Profile", "focus returns to the profile button");
  },
]);

cases.push([
  "in the General section a switch toggles with Space and the theme is one named group moved by the arrows",
  async () => {
    await page.getByRole("button", { name: "Profile" }).focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await dialog.waitFor();

    const group = page.getByRole("radiogroup", { name: "Theme" });
    assertEqual(await group.getByRole("radio").count(), 3, "three choices in the group");
    // The group is one stop of Tab, on the chosen pill.
    await tabTo("Latte");
    assertEqual(await page.getByRole("radio", { name: "Latte" }).getAttribute("aria-checked"), "true", "Latte chosen");
    await page.keyboard.press("ArrowRight");
    assertEqual(await focusedName(), "Espresso", "the right arrow moves to Espresso");
    await waitForEqual(() => stored(page, "qx-theme"), "dark", "the arrow chose Espresso");
    await waitForEqual(() => page.evaluate(() => document.documentElement.dataset.theme), "dark", "the page's theme");
    await page.keyboard.press("ArrowRight");
    await waitForEqual(() => stored(page, "qx-theme"), "system", "the next arrow chose Auto");
    await page.keyboard.press("ArrowRight");
    await waitForEqual(() => stored(page, "qx-theme"), "light", "the arrows wrap around to Latte");
    await page.keyboard.press("Tab");
    assertEqual(await focused(), { role: "switch", name: "Private Mode", inDialog: true }, "Tab leaves the group for the next control");

    const before = await switchOn(page, "Private Mode");
    await page.keyboard.press(" ");
    await waitForEqual(() => switchOn(page, "Private Mode"), !before, "Space flips the switch");
    await waitForEqual(() => stored(page, "qx-private-mode"), String(!before), "the stored preference");
    await page.keyboard.press("Enter");
    await waitForEqual(() => switchOn(page, "Private Mode"), before, "Enter flips it back");
    await page.keyboard.press("Escape");
    await waitForEqual(() => dialog.count(), 0, "the dialog after Escape");
  },
]);

cases.push([
  "the release notes from the settings' Support links; Back by the keyboard returns home",
  async () => {
    await page.getByRole("button", { name: "Profile" }).focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await dialog.waitFor();
    await tabTo("Release Notes");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: /What's new in Orvela/ }).waitFor();
    assertEqual(await dialog.count(), 0, "the dialog closed");
    // The notes scroll by the keyboard: the view itself takes focus.
    await tabTo("What's new");
    // Back at the window's left edge: its tooltip is moved inside the window.
    await tabTo("Back", { shift: true });
    await tipInside("Back");
    await page.keyboard.press("Enter");
    await waitForEqual(() => page.getByRole("heading", { name: /What's new in Orvela/ }).count(), 0, "the release notes after Back");
  },
]);

cases.push([
  "the recorder pill: Tab reaches Stop, with its ring, and Space presses it",
  async () => {
    const pill = await openPage(browser, host, "recorder.html", { viewport: { width: 720, height: 96 } });
    await pill.getByText("Recording").waitFor();
    await pill.keyboard.press("Tab");
    const stop = await pill.evaluate(() => {
      const el = document.activeElement;
      const s = getComputedStyle(el);
      return { name: el.getAttribute("aria-label"), outline: `${s.outlineStyle} ${s.outlineWidth}` };
    });
    assertEqual(stop, { name: "Stop", outline: "solid 2px" }, "the focused Stop button");
    await pill.keyboard.press(" ");
    await waitForEqual(
      async () => (await host.calls()).filter((c) => c.cmd === "stop_recording_from_overlay").length,
      1,
      "Space on Stop stops the recording",
    );
    await pill.close();
  },
]);

cases.push([
  "task groups: Tab from the search to the rows, a row expanded by Enter, its menu by the arrows, the detail view and back",
  async () => {
    const groupsHost = await startHost();
    seedGroups(groupsHost, [
      { name: "File the expense sheet", app: "Sheets", confidence: 0.55, boxes: 2 },
      { name: "Back up the photos", app: "Files", confidence: 0.3 },
    ]);
    const p = await openPage(browser, groupsHost, "index.html", { viewport: { width: 1000, height: 720 } });
    const row = (name) => p.getByRole("group", { name, exact: true });
    await row("File the expense sheet").waitFor();
    const on = () =>
      p.evaluate(() => {
        const el = document.activeElement;
        const s = getComputedStyle(el);
        return { name: el.getAttribute("aria-label") ?? el.textContent.trim(), ring: s.outlineStyle !== "none" };
      });

    await p.getByPlaceholder("Search or ask anything…").focus();
    let reached = null;
    for (let i = 0; i < 15 && !reached; i++) {
      await p.keyboard.press("Tab");
      const f = await on();
      if (f.name === "File the expense sheet") reached = f;
    }
    assertEqual(reached, { name: "File the expense sheet", ring: true }, "Tab reaches the first row, with its ring");
    await p.keyboard.press("Enter");
    const details = p.getByRole("region", { name: "File the expense sheet details" });
    await details.waitFor();

    // The row's ··· menu: the down arrow opens it, Escape closes it onto its button.
    await row("File the expense sheet").getByRole("button", { name: "More" }).focus();
    await p.keyboard.press("ArrowDown");
    await p.getByRole("menu", { name: "More actions" }).waitFor();
    assertEqual((await on()).name, "Rename", "the menu's first item has focus");
    await p.keyboard.press("Escape");
    await waitForEqual(() => p.getByRole("menu").count(), 0, "the menu after Escape");
    assertEqual(await on(), { name: "More", ring: true }, "focus back on ···, with its ring");

    // On through the expansion to "View details →"; Enter opens the detail view.
    for (let i = 0; i < 15 && !/View details/.test((await on()).name); i++) await p.keyboard.press("Tab");
    assert(/View details/.test((await on()).name), "Tab reaches View details");
    await p.keyboard.press("Enter");
    const title = p.getByRole("heading", { name: "File the expense sheet", level: 1 });
    await title.waitFor();
    await p.locator("body").focus();
    for (let i = 0; i < 10 && (await on()).name !== "← Back"; i++) await p.keyboard.press("Tab");
    assertEqual(await on(), { name: "← Back", ring: true }, "Tab reaches the detail view's Back");
    await p.keyboard.press("Enter");
    await waitForEqual(() => title.count(), 0, "the detail view after Back");

    // The merge dialog (opened by a drag): focus in its field, Tab kept inside, Escape closes it.
    await dragToMerge(p, "Back up the photos", "File the expense sheet");
    const dialog = p.getByRole("dialog", { name: "Name this group" });
    assertEqual((await on()).name, "Group name", "focus in the name field");
    for (let i = 0; i < 6; i++) {
      await p.keyboard.press("Tab");
      assert(await p.evaluate(() => !!document.activeElement.closest('[role="dialog"]')), "Tab stays in the dialog");
    }
    await p.keyboard.press("Escape");
    await waitForEqual(() => dialog.count(), 0, "the dialog after Escape");
    await p.close();
    await groupsHost.stop();
  },
]);

cases.push([
  "recordings started and stopped from the keyboard; the sensitive-data prompt's buttons and close mark by Tab, Enter and Space, with their ring",
  async () => {
    const recHost = await startHost();
    const p = await openPage(browser, recHost, "index.html", { viewport: { width: 1000, height: 720 } });
    await p.bringToFront();
    await waitForReveal(recHost);
    const answer = await recHost.line({ sim: "load_scene", args: SENSITIVE_SCENE });
    assert(!answer.err, "the scene loaded: " + answer.err);
    const on = () =>
      p.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        const s = getComputedStyle(el);
        return {
          name: (el.getAttribute("aria-label") ?? el.textContent ?? "").trim(),
          ring: `${s.outlineStyle} ${s.outlineWidth}`,
          inPrompt: /may show sensitive info/.test(el.closest('[role="status"]')?.textContent ?? ""),
        };
      });
    // Presses Tab (from the page's start) until `until` holds for the focused element.
    const tabUntil = async (until, what) => {
      await p.evaluate(() => document.activeElement?.blur());
      for (let i = 0; i < 60; i++) {
        await p.keyboard.press("Tab");
        const f = await on();
        if (f && until(f)) return f;
      }
      throw new Error(`Tab never reached ${what}; focus on ${JSON.stringify(await on())}`);
    };
    const count = async (cmd) => (await recHost.calls()).filter((c) => c.cmd === cmd).length;
    const header = p.locator("header");

    // Each round: the key that starts, the stop button and its key, the prompt's control and its key.
    const rounds = [
      { start: "Enter", stop: "Stop Recording", stopKey: "Enter", pick: "Review", key: "Enter", dismissed: 1 },
      { start: " ", stop: "Stop recording", stopKey: " ", pick: "Keep as-is", key: " ", dismissed: 2 },
      { start: "Enter", stop: "Stop recording", stopKey: "Enter", pick: "Dismiss", key: "Enter", dismissed: 2 },
    ];
    for (const [i, r] of rounds.entries()) {
      await waitForEqual(() => header.getByRole("button", { name: "Start Orvela" }).isEnabled(), true, "Start Orvela enabled");
      const started = await tabUntil((f) => f.name === "Start Orvela", "Start Orvela");
      assertEqual(started.ring, "solid 2px", "the ring on Start Orvela");
      await p.keyboard.press(r.start);
      await waitForRecording(p, recHost);
      assertEqual(await count("start_session"), i + 1, "the key started a recording");
      // The overlay lies over the page: the keyboard reaches the header's and the bottom bar's stop.
      const stop = r.stop === "Stop Recording" ? header.getByRole("button", { name: r.stop }) : p.getByRole("button", { name: r.stop, exact: true });
      await stop.focus();
      await p.keyboard.press(r.stopKey);
      const prompt = sensitivePrompt(p);
      await prompt.waitFor({ timeout: 20000 });
      assertEqual(await count("stop_session"), i + 1, "the key stopped the recording");

      // Tab walks into the prompt onto its close mark, then through its buttons, each with its ring.
      const first = await tabUntil((f) => f.inPrompt, "the prompt");
      const walked = [first];
      for (let k = 0; k < 3; k++) {
        await p.keyboard.press("Tab");
        walked.push(await on());
      }
      assertEqual(walked, ["Dismiss", "Blur it", "Review", "Keep as-is"].map((name) => ({ name, ring: "solid 2px", inPrompt: true })),
        "the prompt's controls by Tab");
      await tabUntil((f) => f.inPrompt && f.name === r.pick, r.pick);
      await p.keyboard.press(r.key);
      await prompt.waitFor({ state: "detached", timeout: 5000 });
      await waitForEqual(() => count("dismiss_sensitive_flags"), r.dismissed, `the flags dismissed after ${r.pick}`);
      assertEqual(await count("blur_sensitive_areas"), 0, "nothing blurred");
    }
    await p.close();
    await recHost.stop();
  },
]);

await run(cases);
