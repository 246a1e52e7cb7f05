// The time of one page call through the loopback bridge: 1000 calls in a row from the main page
// (fetch of /ipc, as the page side's transport makes them), with the median and the slower
// percentiles printed. Every call must be answered.
import { assert, launchBrowser, openPage, requireBrowserSetup, run, startHost } from "./lib.mjs";

requireBrowserSetup();

const CALLS = 1000;
const cases = [];

cases.push([
  `${CALLS} page calls through the bridge`,
  async () => {
    const host = await startHost();
    const browser = await launchBrowser();
    const page = await openPage(browser, host, "index.html");
    const result = await page.evaluate(
      async ({ token, n }) => {
        const call = async () => {
          const res = await fetch("/ipc", {
            method: "POST",
            headers: { "Content-Type": "application/json", "X-Orvela-Token": token },
            body: JSON.stringify({ label: "main", cmd: "get_processing_status", args: {} }),
          });
          return res.text();
        };
        for (let i = 0; i < 20; i++) await call(); // warm-up: connections, first calls
        const times = [];
        let failed = 0;
        for (let i = 0; i < n; i++) {
          const t0 = performance.now();
          const text = await call();
          times.push(performance.now() - t0);
          if (!text.startsWith('{"ok":')) failed++;
        }
        return { times, failed };
      },
      { token: host.token, n: CALLS },
    );
    assert(result.failed === 0, `${result.failed} calls were not answered with a value`);
    const sorted = [...result.times].sort((a, b) => a - b);
    const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
    console.log(
      `bridge round trip over ${CALLS} calls: p50 ${pct(50).toFixed(3)} ms, p90 ${pct(90).toFixed(3)} ms, ` +
        `p99 ${pct(99).toFixed(3)} ms, max ${sorted[sorted.length - 1].toFixed(3)} ms`,
    );
    await host.stop();
  },
]);

await run(cases);
