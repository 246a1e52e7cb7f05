// The main window's title bar: the window controls act on the window "main" (minimize, maximize
// and restore with the button following the resize notification, close hiding the window), the
// search field with its clear mark, and the profile menu that opens the settings view.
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
import { waitForReveal } from "./pages.mjs";

requireBrowserSetup();

const host = await startHost();
const browser = await launchBrowser();
const page = await openPage(browser, host, "index.html");
await waitForReveal(host);

const mainWindow = async () => (await host.windows()).main;
// The tooltip shown while the pointer rests on an element, or null.
async function tooltipOf(locator) {
  await page.mouse.move(300, 400); // away first: a press hides the tooltip until the pointer comes back
  await locator.hover();
  const tip = page.getByRole("tooltip");
  await tip.waitFor({ timeout: 10000 }).catch(() => {});
  return (await tip.count()) ? tip.first().textContent() : null;
}

const cases = [];

cases.push([
  "the maximize button toggles maximize; after the resize it says and shows Restore",
  async () => {
    const button = page.locator("button.tb-win").nth(1);
    assertEqual(await button.getAttribute("aria-label"), "Maximize", "the button before");
    assertEqual(await tooltipOf(button), "Maximize", "the tooltip before");
    const maximizeIcon = await button.innerHTML();
    await button.click();
    await waitForEqual(async () => (await mainWindow()).maximized, true, "the main window is maximized");
    await waitForEqual(() => button.getAttribute("aria-label"), "Restore", "the button once maximized");
    assertEqual(await tooltipOf(button), "Restore", "the tooltip once maximized");
    assert((await button.innerHTML()) !== maximizeIcon, "the icon changed to the restore icon");
    await button.click();
    await waitForEqual(async () => (await mainWindow()).maximized, false, "the main window is restored");
    await waitForEqual(() => button.getAttribute("aria-label"), "Maximize", "the button once restored");
    assertEqual(await button.innerHTML(), maximizeIcon, "the maximize icon is back");
  },
]);

cases.push([
  "Minimize minimizes the main window",
  async () => {
    assertEqual(await tooltipOf(page.getByRole("button", { name: "Minimize" })), "Minimize", "the tooltip");
    await page.getByRole("button", { name: "Minimize" }).click();
    await waitForEqual(async () => (await mainWindow()).minimized, true, "the main window is minimized");
  },
]);

cases.push([
  "the search field takes text; the clear mark empties it and keeps the focus in it",
  async () => {
    const input = page.getByPlaceholder("Search or ask anything…");
    assertEqual(await page.getByRole("button", { name: "Clear" }).count(), 0, "no clear mark while empty");
    await input.click();
    await page.keyboard.type("weekly report");
    assertEqual(await input.inputValue(), "weekly report", "the typed text");
    const clear = page.getByRole("button", { name: "Clear" });
    assertEqual(await clear.textContent(), "×", "the clear mark");
    await clear.click();
    assertEqual(await input.inputValue(), "", "the text after the clear mark");
    assertEqual(await clear.count(), 0, "the clear mark is gone");
    assert(await input.evaluate((el) => document.activeElement === el), "the input has the focus again");
    await page.keyboard.type("x");
    assertEqual(await input.inputValue(), "x", "typing goes on in the field");
    await page.getByRole("button", { name: "Clear" }).click();
  },
]);

cases.push([
  "the profile menu shows who is signed in; a click beside it closes it",
  async () => {
    await page.getByRole("button", { name: "Profile" }).click();
    const menu = page.getByRole("menu");
    await menu.waitFor();
    assert((await menu.textContent()).startsWith("Signed in"), "the menu's header: " + (await menu.textContent()));
    await page.mouse.click(300, 400);
    await waitForEqual(() => menu.count(), 0, "the menu after a click beside it");
    assertEqual(await page.getByRole("heading", { name: "General" }).count(), 0, "no settings view opened");
  },
]);

cases.push([
  "\"⚙ Settings\" opens the settings view; a click on the scrim closes it, one inside the panel does not",
  async () => {
    await page.getByRole("button", { name: "Profile" }).click();
    await page.getByRole("menuitem", { name: "⚙ Settings" }).click();
    const heading = page.getByRole("heading", { name: "General", exact: true });
    await heading.waitFor();
    assertEqual(await page.getByRole("menu").count(), 0, "the menu closed");
    await heading.click();
    assertEqual(await heading.count(), 1, "a click inside the panel keeps it");
    // The scrim leaves 60 px beside the panel.
    await page.mouse.click(20, 300);
    await waitForEqual(() => heading.count(), 0, "the settings view after a click on the scrim");
  },
]);

cases.push([
  "Close hides the main window; the page stays",
  async () => {
    const before = await mainWindow();
    assert(before.visible && !before.destroyed, "the main window is shown before: " + JSON.stringify(before));
    await page.getByRole("button", { name: "Close" }).click();
    const after = await waitForEqual(
      async () => {
        const w = await mainWindow();
        return { exists: w.exists, visible: w.visible };
      },
      { exists: true, visible: false },
      "the main window after Close",
    );
    assert(after, "hidden, not destroyed");
    assert((await host.calls()).some((c) => c.label === "main" && c.cmd === "plugin:window|close"), "the page asked to close");
  },
]);

await run(cases);
