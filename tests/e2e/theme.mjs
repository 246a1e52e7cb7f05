// The theme of the pages: the stored setting "qx-theme" read by the inline scripts of index.html
// and splash.html before any application script, the theme hook of the running main page (the
// system's preference followed for "system", the header switch, the animation class), and the
// application icon (the main window's background colour) set to match.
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
import { mainBackground, rgb, shownTheme, stored } from "./pages.mjs";

requireBrowserSetup();

const LATTE = { dataTheme: "light", background: rgb("#F7F4ED"), switchText: "Latte" };
const ESPRESSO = { dataTheme: "dark", background: rgb("#0a0a0a"), switchText: "Espresso" };
const SPLASH = { viewport: { width: 300, height: 380 } };

const browser = await launchBrowser();

// The splash's card and badge colours, and whether its root carries the dark class.
function splashLook(page) {
  return page.evaluate(() => ({
    dark: document.documentElement.classList.contains("dark"),
    card: getComputedStyle(document.querySelector(".card")).backgroundColor,
    badge: getComputedStyle(document.querySelector(".badge")).backgroundImage,
  }));
}

const LIGHT_SPLASH = {
  dark: false,
  card: rgb("#FFFFFF"),
  badge: `linear-gradient(135deg, ${rgb("#1E7A4B")} 0%, ${rgb("#17663D")} 100%)`,
};
const DARK_SPLASH = {
  dark: true,
  card: rgb("#161616"),
  badge: `linear-gradient(135deg, ${rgb("#4f8ef7")} 0%, ${rgb("#6366f1")} 100%)`,
};

// The main page's theme once the application script has drawn the home view.
const waitForTheme = (page, expected, message) => waitForEqual(() => shownTheme(page), expected, message);

const cases = [];

cases.push([
  "on a dark system, no stored theme (or one that is not a theme) is Latte on both pages",
  async () => {
    for (const value of [undefined, "blue"]) {
      const host = await startHost();
      const storage = value === undefined ? undefined : { "qx-theme": value };
      const what = value === undefined ? "no stored theme" : `"${value}" stored`;
      const main = await openPage(browser, host, "index.html", { colorScheme: "dark", storage });
      await waitForTheme(main, LATTE, `the main page with ${what}`);
      assertEqual(await stored(main, "qx-theme"), value ?? null, `the stored theme with ${what} is left as it was`);
      await waitForEqual(() => mainBackground(host), "#f7f4ed", `the application icon's light background (${what})`);
      const splash = await openPage(browser, host, "splash.html", { ...SPLASH, colorScheme: "dark" });
      assertEqual(await splashLook(splash), LIGHT_SPLASH, `the splash with ${what}`);
      await main.close();
      await splash.close();
      await host.stop();
    }
  },
]);

cases.push([
  "with \"dark\" stored the first frame is dark before the application script runs; the splash is dark",
  async () => {
    const host = await startHost();
    let release;
    const held = new Promise((resolve) => (release = resolve));
    // The application script is held back: what the page shows meanwhile is the inline script's.
    const main = await openPage(browser, host, "index.html", {
      storage: { "qx-theme": "dark" },
      waitUntil: "commit",
      beforeLoad: (p) =>
        p.route(/\/assets\/main-[^/]*\.js$/, async (route) => {
          await held;
          await route.continue();
        }),
    });
    await main.waitForFunction(() => document.readyState !== "loading" && document.body !== null);
    const first = await main.evaluate(() => ({
      dataTheme: document.documentElement.getAttribute("data-theme"),
      htmlBackground: getComputedStyle(document.documentElement).backgroundColor,
      bodyBackground: getComputedStyle(document.body).backgroundColor,
      drawn: document.getElementById("root").childElementCount,
    }));
    release();
    assertEqual(
      first,
      { dataTheme: "dark", htmlBackground: rgb("#0a0a0a"), bodyBackground: rgb("#0a0a0a"), drawn: 0 },
      "the page before the application script ran",
    );
    await waitForTheme(main, ESPRESSO, "the running main page");
    await waitForEqual(() => mainBackground(host), "#0a0a0a", "the application icon's dark background");

    const splash = await openPage(browser, host, "splash.html", SPLASH);
    assertEqual(await splashLook(splash), DARK_SPLASH, "the splash");
    await main.close();
    await splash.close();
    await host.stop();
  },
]);

cases.push([
  "with \"system\" the pages follow the system's preference, also when it changes while the page runs",
  async () => {
    const host = await startHost();
    const storage = { "qx-theme": "system" };
    const main = await openPage(browser, host, "index.html", { colorScheme: "dark", storage });
    await waitForTheme(main, ESPRESSO, "the main page on a dark system");
    await waitForEqual(() => mainBackground(host), "#0a0a0a", "the application icon on a dark system");
    const darkSplash = await openPage(browser, host, "splash.html", { ...SPLASH, colorScheme: "dark" });
    assertEqual(await splashLook(darkSplash), DARK_SPLASH, "the splash on a dark system");
    const lightSplash = await openPage(browser, host, "splash.html", { ...SPLASH, colorScheme: "light" });
    assertEqual(await splashLook(lightSplash), LIGHT_SPLASH, "the splash on a light system");

    await main.emulateMedia({ colorScheme: "light" });
    await waitForTheme(main, LATTE, "after the system turned light");
    await waitForEqual(() => mainBackground(host), "#f7f4ed", "the application icon after the system turned light");
    await main.emulateMedia({ colorScheme: "dark" });
    await waitForTheme(main, ESPRESSO, "after the system turned dark again");
    await waitForEqual(() => mainBackground(host), "#0a0a0a", "the application icon after the system turned dark");
    assertEqual(await stored(main, "qx-theme"), "system", "the stored setting");
    for (const p of [main, darkSplash, lightSplash]) await p.close();
    await host.stop();
  },
]);

cases.push([
  "toggling from \"system\" on a dark system stores \"light\", animated for 300 ms; the system is no longer followed",
  async () => {
    const host = await startHost();
    const main = await openPage(browser, host, "index.html", { colorScheme: "dark", storage: { "qx-theme": "system" } });
    await waitForTheme(main, ESPRESSO, "before the toggle");
    // The press and the first look happen in one turn of the page, then the class's end is timed.
    const anim = await main.evaluate(
      () =>
        new Promise((resolve) => {
          const root = document.documentElement;
          const started = performance.now();
          document.querySelector(".theme-pill").click();
          const added = root.classList.contains("theme-anim");
          const observer = new MutationObserver(() => {
            if (!root.classList.contains("theme-anim")) {
              observer.disconnect();
              resolve({ added, removedAfter: performance.now() - started });
            }
          });
          observer.observe(root, { attributes: true, attributeFilter: ["class"] });
          setTimeout(() => {
            observer.disconnect();
            resolve({ added, removedAfter: null });
          }, 3000);
        }),
    );
    assert(anim.added, "\"theme-anim\" is on the root right after the toggle");
    assert(
      anim.removedAfter !== null && anim.removedAfter >= 290 && anim.removedAfter < 2000,
      `"theme-anim" is removed about 300 ms later (after ${anim.removedAfter} ms)`,
    );
    assertEqual(await stored(main, "qx-theme"), "light", "the stored setting after the toggle");
    await waitForTheme(main, LATTE, "after the toggle");
    await waitForEqual(() => mainBackground(host), "#f7f4ed", "the application icon after the toggle");

    // An explicit setting ignores the system: a change of its preference changes nothing.
    await main.emulateMedia({ colorScheme: "light" });
    await main.emulateMedia({ colorScheme: "dark" });
    await main.waitForFunction(() => window.matchMedia("(prefers-color-scheme: dark)").matches);
    await main.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assertEqual(await shownTheme(main), LATTE, "after the system's preference changed");

    // Toggling again gives Espresso.
    await main.locator(".theme-pill").click();
    await waitForTheme(main, ESPRESSO, "after the second toggle");
    assertEqual(await stored(main, "qx-theme"), "dark", "the stored setting after the second toggle");
    await waitForEqual(() => mainBackground(host), "#0a0a0a", "the application icon after the second toggle");
    await main.close();
    await host.stop();
  },
]);

await run(cases);
