// The version tag of the home view's header: shown on the first start of a version, it opens the
// release notes and is then dismissed for that version ("qx-version-seen"); its close mark only
// dismisses it.
import {
  assert,
  assertEqual,
  launchBrowser,
  openPage,
  requireBrowserSetup,
  run,
  startHost,
  waitFor,
  waitForEqual,
} from "./lib.mjs";
import { stored } from "./pages.mjs";

requireBrowserSetup();

const TAG = "Orvela v0.1.16 · What's new →";
const browser = await launchBrowser();

// The answer to the page's version question, once it reaches the page.
function versionAnswer(page) {
  return page.waitForResponse((r) => r.url().endsWith("/ipc") && r.request().postData().includes('"plugin:app|version"'));
}

// Whether the tag shows within half a second of the page's version answer (it is drawn within a few
// frames of it).
async function tagShownAfter(page, answer) {
  await answer;
  const tag = page.getByRole("button", { name: TAG, exact: true });
  return Boolean(await waitFor(async () => (await tag.count()) > 0, { timeout: 500 }));
}

const cases = [];

cases.push([
  "the first start shows the tag; it opens the release notes and stays hidden after a reload",
  async () => {
    const host = await startHost();
    const page = await openPage(browser, host, "index.html");
    const tag = page.getByRole("button", { name: TAG, exact: true });
    await tag.click();
    const heading = page.getByRole("heading", { name: "What's new in Orvela v0.1.16" });
    await heading.waitFor();
    const notes = await page.evaluate(() => {
      const h = [...document.querySelectorAll("h1")].find((e) => e.textContent.startsWith("What's new"));
      const column = h.parentElement;
      return {
        badge: column.querySelector("span").textContent,
        summary: column.querySelector("p").textContent,
        notes: [...column.querySelectorAll("li")].map((li) => li.textContent),
      };
    });
    assertEqual(
      notes,
      {
        badge: "v0.1.16",
        summary: "Small refinements and fixes for a more consistent experience.",
        notes: [
          "•A cleaner, more consistent look throughout the app",
          "•See what's new any time from Settings",
          "•Performance improvements and bug fixes",
        ],
      },
      "the release notes",
    );
    assertEqual(await stored(page, "qx-version-seen"), "0.1.16", "the dismissed version");
    assert(await page.getByRole("button", { name: "Back" }).isEnabled(), "Back is active on the release notes");
    await page.getByRole("button", { name: "Back" }).click();
    await waitForEqual(() => heading.count(), 0, "Back leaves the release notes");
    assertEqual(await tag.count(), 0, "the tag is gone on the home view");

    const answer = versionAnswer(page);
    await page.reload();
    assertEqual(await tagShownAfter(page, answer), false, "the tag after a reload");
    await page.close();
    await host.stop();
  },
]);

cases.push([
  "the close mark dismisses the tag without opening the release notes",
  async () => {
    const host = await startHost();
    const page = await openPage(browser, host, "index.html");
    const tag = page.getByRole("button", { name: TAG, exact: true });
    await tag.waitFor();
    const dismiss = page.getByRole("button", { name: "Dismiss" });
    assertEqual(await dismiss.textContent(), "×", "the close mark");
    await dismiss.click();
    await waitForEqual(() => tag.count(), 0, "the tag after the close mark");
    assertEqual(await stored(page, "qx-version-seen"), "0.1.16", "the dismissed version");
    assertEqual(await page.getByRole("heading", { name: /What's new/ }).count(), 0, "no release notes");
    assertEqual(await page.getByRole("heading", { name: "Orvela", exact: true }).count(), 1, "the home view stays");
    await page.close();
    await host.stop();
  },
]);

cases.push([
  "a version dismissed earlier does not hide the tag of a newer one",
  async () => {
    const host = await startHost();
    const page = await openPage(browser, host, "index.html", { storage: { "qx-version-seen": "0.1.15" } });
    await page.getByRole("button", { name: TAG, exact: true }).waitFor();
    await page.close();
    await host.stop();
  },
]);

await run(cases);
