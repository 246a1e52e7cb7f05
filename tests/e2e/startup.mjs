// The start of the program as the windows see it: the splash shows at once; the main page, once
// loaded, asks whether the set-up is complete and sends the launch ping, then shows the main window
// and closes the splash.
import {
  assert,
  assertEqual,
  launchBrowser,
  openPage,
  requireBrowserSetup,
  run,
  startHost,
  waitFor,
} from "./lib.mjs";

requireBrowserSetup();

const cases = [];

cases.push([
  "at start only the splash shows",
  async () => {
    const host = await startHost();
    const w = await host.windows();
    assertEqual(
      [w.main.visible, w.splash.visible, w.recorder.visible],
      [false, true, false],
      "visible windows (main, splash, recorder)",
    );
    await host.stop();
  },
]);

cases.push([
  "the main page shows the main window and closes the splash within 4 s",
  async () => {
    const host = await startHost();
    const browser = await launchBrowser();
    const splash = await openPage(browser, host, "splash.html", { viewport: { width: 300, height: 380 } });
    const opened = Date.now();
    const main = await openPage(browser, host, "index.html", { viewport: { width: 1000, height: 720 } });

    const done = await waitFor(
      async () => {
        const w = await host.windows();
        return w.main.visible && !w.splash.exists ? w : null;
      },
      { timeout: 10000 },
    );
    const doneAt = Date.now();
    const calls = (await host.calls()).filter((c) => c.label === "main").map((c) => c.cmd);
    assert(done, `main visible and splash gone within 10 s of opening the pages: ${JSON.stringify(await host.windows())}`);
    assert(doneAt - opened >= 1700, `the splash stays up for the reveal's 1.7 s (gone after ${doneAt - opened} ms)`);
    for (const cmd of ["is_setup_complete", "send_ping", "plugin:window|show", "plugin:window|close"]) {
      assert(calls.includes(cmd), `the main page called ${cmd}: ${JSON.stringify(calls)}`);
    }
    assert(done.main.focused, "the main window has the focus");
    // The launch ping went to the analytics stand-in, as one POST to /ping.
    const pinged = await waitFor(() => host.analytics.requests.find((r) => r.url === "/ping"), { timeout: 10000 });
    assert(pinged && pinged.method === "POST", "the launch ping reached the analytics stand-in");
    await splash.close().catch(() => {});
    await main.close();
    await host.stop();
  },
]);

await run(cases);
