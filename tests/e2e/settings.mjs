// The settings panel: it opens on General; Private Mode reaches the native side (analytics off in
// config.json) and is stored; the theme pills; the local model server's switch starting and
// stopping the server program (a stand-in in a folder given to the test host) and going back when
// the native side refuses; the About texts; reopening shows General; Quit Orvela ends the program.
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import {
  assert,
  assertEqual,
  launchBrowser,
  openPage,
  requireBrowserSetup,
  run,
  sleep,
  startHost,
  tempDir,
  waitForEqual,
} from "./lib.mjs";
import { currentSection, openSettings, shownTheme, stored, switchOn, waitForReveal } from "./pages.mjs";

requireBrowserSetup();

const SHIMMY_PORT = 11435;
const MODEL_FILE = "qwen2.5-0.5b-instruct-q4_k_m.gguf";

// The local model server's program: a stand-in that the simulated desktop records when the
// application starts it (programs are not run there; the scene declares it, see below).
const serverFolder = tempDir("orvela-e2e-shimmy-");
const serverProgram = path.join(serverFolder, "shimmy");
writeFileSync(serverProgram, "#!/bin/sh\n# stand-in for the local model server\nexit 0\n");
chmodSync(serverProgram, 0o755);

// A data folder that already holds the server's model file.
const home = tempDir("orvela-e2e-home-");
mkdirSync(path.join(home, "Orvela", "models"), { recursive: true });
writeFileSync(path.join(home, "Orvela", "models", MODEL_FILE), "a stand-in model\n");

const host = await startHost({ home, args: ["--shimmy-folder", serverFolder] });
const browser = await launchBrowser();
const page = await openPage(browser, host, "index.html", { colorScheme: "light" });
await waitForReveal(host);
await openSettings(page);

// The analytics switch of config.json (absent when the file is not there yet).
function analyticsEnabled() {
  try {
    return JSON.parse(readFileSync(host.dataPath("config.json"), "utf8")).analytics_enabled;
  } catch {
    return undefined;
  }
}

function callsOf(cmd) {
  return host.calls().then((calls) => calls.filter((c) => c.cmd === cmd).length);
}

// Whether something answers on the local model server's port of this machine.
function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

const nav = (label) => page.locator("nav").getByRole("button", { name: label, exact: true });
const pill = (label) => page.getByRole("radio", { name: label, exact: true });

const cases = [];

cases.push([
  "the panel opens on General with its three groups",
  async () => {
    assertEqual(await currentSection(page), "General", "the current section");
    const text = await page.locator("nav + div").textContent();
    for (const t of [
      "Appearance and notification preferences.",
      "Latte, Espresso, or follow system",
      "Recordings never leave your PC",
      "Alerts when tasks complete or fail",
      "Background activity",
      "Control the local AI server.",
      "Runs the bundled model for the AI brain",
      "Advanced",
      "Power user options.",
      "Launch Orvela when you log in",
      "Hotkeys for recording and replay",
    ]) {
      assert(text.includes(t), `General shows "${t}"`);
    }
  },
]);

cases.push([
  "Private Mode switches analytics off in config.json and on again; the choice is stored",
  async () => {
    await waitForEqual(analyticsEnabled, true, "analytics at start (private mode off)");
    assertEqual(await switchOn(page, "Private Mode"), false, "the switch at start");
    await page.getByRole("switch", { name: "Private Mode" }).click();
    assertEqual(await switchOn(page, "Private Mode"), true, "the switch after the first press");
    await waitForEqual(analyticsEnabled, false, "analytics after the first press");
    assertEqual(await stored(page, "qx-private-mode"), "true", "the stored preference after the first press");
    await page.getByRole("switch", { name: "Private Mode" }).click();
    assertEqual(await switchOn(page, "Private Mode"), false, "the switch after the second press");
    await waitForEqual(analyticsEnabled, true, "analytics after the second press");
    assertEqual(await stored(page, "qx-private-mode"), "false", "the stored preference after the second press");
  },
]);

cases.push([
  "Notifications is a page preference, stored",
  async () => {
    assertEqual(await switchOn(page, "Notifications"), true, "the switch at start");
    await page.getByRole("switch", { name: "Notifications" }).click();
    assertEqual(await switchOn(page, "Notifications"), false, "after a press");
    assertEqual(await stored(page, "qx-notifications"), "false", "the stored preference");
    await page.getByRole("switch", { name: "Notifications" }).click();
    assertEqual(await stored(page, "qx-notifications"), "true", "the stored preference after a second press");
  },
]);

cases.push([
  "the theme pills Latte, Espresso and Auto store and apply their setting",
  async () => {
    const checked = () => page.getByRole("radio", { checked: true }).allTextContents();
    assertEqual(await checked(), ["Latte"], "the highlighted pill at start");
    const table = [
      ["Espresso", "dark", "dark", "light"],
      ["Auto", "system", "light", "light"],
      ["Auto", "system", "dark", "dark"],
      ["Latte", "light", "light", "dark"],
    ];
    for (const [label, value, theme, system] of table) {
      await page.emulateMedia({ colorScheme: system });
      await pill(label).click();
      assertEqual(await checked(), [label], `the highlighted pill after ${label} on a ${system} system`);
      assertEqual(await stored(page, "qx-theme"), value, `the stored setting after ${label}`);
      await waitForEqual(async () => (await shownTheme(page)).dataTheme, theme, `the theme after ${label} on a ${system} system`);
    }
  },
]);

cases.push([
  "the Local AI server switch stops and starts the server program; a refused change goes back",
  async () => {
    const marker = host.dataPath("shimmy.disabled");
    assertEqual(await switchOn(page, "Local AI server"), true, "the switch at start (the server is switched on)");
    const before = await callsOf("set_shimmy_enabled");

    // Off: the native side writes its marker.
    await page.getByRole("switch", { name: "Local AI server" }).click();
    assertEqual(await switchOn(page, "Local AI server"), false, "the switch after switching off");
    await waitForEqual(() => existsSync(marker) && readFileSync(marker, "utf8"), "disabled", "the marker file");
    assertEqual(await callsOf("set_shimmy_enabled"), before + 1, "set_shimmy_enabled was called");

    // On: the marker goes and the server program in the given folder is started on its port. The
    // simulated system has the program (a start of a program it does not have fails).
    const declared = await host.line({ sim: "load_scene", args: { programs: [{ program: serverProgram, runs: true }] } });
    assert(Array.isArray(declared.ok), "the scene with the server program: " + JSON.stringify(declared));
    const busy = await portAnswers(SHIMMY_PORT);
    await page.getByRole("switch", { name: "Local AI server" }).click();
    assertEqual(await switchOn(page, "Local AI server"), true, "the switch after switching on");
    await waitForEqual(() => existsSync(marker), false, "the marker file after switching on");
    if (busy) {
      console.log(`note: something answers on 127.0.0.1:${SHIMMY_PORT} here, so no start of the server is expected`);
    } else {
      // The marker goes before the program is started, within the same call: wait for the start.
      const starts = async () =>
        (await host.line({ sim: "launches" })).ok.filter((l) => l.program === serverProgram).map((l) => l.args);
      await waitForEqual(starts, [["serve", "--bind", `127.0.0.1:${SHIMMY_PORT}`]], "the server program's start");
    }

    // A change the native side refuses: the marker's place is taken by a folder, so it cannot be
    // written. The switch shows the new position and then goes back.
    mkdirSync(marker);
    const refused = await host.ipc("main", "set_shimmy_enabled", { enabled: false });
    assert(typeof refused.err === "string", "the native side refuses: " + JSON.stringify(refused));
    const calls = await callsOf("set_shimmy_enabled");
    await page.getByRole("switch", { name: "Local AI server" }).click();
    await waitForEqual(() => callsOf("set_shimmy_enabled"), calls + 1, "the press sent set_shimmy_enabled");
    await waitForEqual(() => switchOn(page, "Local AI server"), true, "the switch after the refusal");
    assert(statSync(marker).isDirectory(), "nothing was written");
  },
]);

cases.push([
  "About shows the version, the data practices and the analytics",
  async () => {
    await nav("About").click();
    assertEqual(await currentSection(page), "About", "the current section");
    const rows = await page.locator("nav + div").evaluate((content) => {
      const texts = [...content.querySelectorAll("h2, p")].map((e) => e.textContent);
      const group = content.querySelector("h2 ~ div");
      const rowTexts = [...group.children]
        .filter((row) => row.children.length > 0)
        .map((row) => [...row.querySelectorAll("*")].filter((e) => e.children.length === 0).map((e) => e.textContent));
      return { texts, rowTexts };
    });
    assertEqual(rows.texts, ["About", "Version info and data practices."], "the title and description");
    assertEqual(
      rows.rowTexts,
      [
        ["Orvela", "capture · learn · repeat", "v0.1.16"],
        ["Your data", "Recordings and patterns stay on your PC — always", "Local only"],
        ["Analytics", "We only count installs — no personal data ever", "Anonymous"],
      ],
      "the rows",
    );
  },
]);

cases.push([
  "reopening the panel after About shows General",
  async () => {
    await page.getByRole("button", { name: "Close settings" }).click();
    await waitForEqual(() => page.locator("nav").count(), 0, "the panel closed");
    await openSettings(page);
    assertEqual(await currentSection(page), "General", "the current section after reopening");
    assertEqual(await switchOn(page, "Private Mode"), false, "Private Mode as stored");
  },
]);

cases.push([
  "Quit Orvela ends the program with exit code 0",
  async () => {
    await nav("Quit Orvela").click();
    const end = await Promise.race([host.exited, sleep(15000).then(() => "still running")]);
    assertEqual(end, { code: 0, signal: null }, "the host's end");
    assert(host.stderr().includes("quit_app INVOKED"), "quit_app reached the native side:\n" + host.stderr());
  },
]);

await run(cases);
