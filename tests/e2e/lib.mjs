// What the browser tests share: starting the test host on a fresh home folder, raw requests to its
// bridge, Debian's chromium through playwright-core, small stand-in servers on 127.0.0.1, and a
// minimal runner (each script is one ctest test; exit code 77 means skipped).
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const CHROMIUM = "/usr/bin/chromium";
const PLAYWRIGHT = path.join(ROOT, "frontend/node_modules/playwright-core/index.mjs");
export const HOST_PROGRAM = process.env.ORVELA_TEST_HOST || path.join(ROOT, "build/bin/orvela-test-host");
export const SKIP = 77;

// The flags every browser of the tests runs with.
export const BROWSER_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const cleanups = [];
// Runs at the end of the script, last registered first.
export function atExit(fn) {
  cleanups.push(fn);
}

async function cleanUp() {
  while (cleanups.length) {
    const fn = cleanups.pop();
    try {
      await fn();
    } catch (e) {
      console.error("clean-up:", e);
    }
  }
}

// Ends the script as skipped when what the browser tests need is missing.
export function requireBrowserSetup() {
  const missing = [];
  if (!existsSync(CHROMIUM)) missing.push(`${CHROMIUM} (Debian package chromium)`);
  if (!existsSync(PLAYWRIGHT)) missing.push("frontend/node_modules (run scripts/build-frontend)");
  if (!existsSync(HOST_PROGRAM)) missing.push(`${HOST_PROGRAM} (build the target orvela-test-host)`);
  if (missing.length) {
    console.log("SKIPPED: the browser tests need " + missing.join(", "));
    process.exit(SKIP);
  }
}

export function tempDir(prefix) {
  const dir = mkdtempSync(path.join(os.tmpdir(), prefix));
  atExit(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// ---- The test host ------------------------------------------------------------------------

// A raw HTTP request to 127.0.0.1:port; headers are sent as given (Host included).
// A POST always carries a body with its length (the host reads no body without one), unless the
// headers give a length of their own.
// Each request has a connection of its own: a kept-alive one could be taken again just as the
// host closes it for its idleness (2 s), which ends the request in "socket hang up".
export function rawRequest(port, { method = "GET", path: p = "/", headers = {}, body } = {}) {
  if (body === undefined && method === "POST" && !("Content-Length" in headers)) body = "";
  const data = body === undefined ? undefined : Buffer.from(typeof body === "string" ? body : JSON.stringify(body));
  const given = Object.keys(headers).some((k) => k.toLowerCase() === "content-length");
  const sent = data === undefined || given ? headers : { ...headers, "Content-Length": String(data.length) };
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port, method, path: p, headers: sent, setHost: !("Host" in headers), agent: false },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          resolve({ status: res.statusCode, headers: res.headers, text, json: () => JSON.parse(text) });
        });
      },
    );
    req.setTimeout(30000, () => req.destroy(new Error(`${method} ${p}: no answer within 30 s`)));
    req.on("error", reject);
    if (data !== undefined && !given) req.write(data);
    req.end();
  });
}

export class Host {
  constructor(proc, url, token, home) {
    this.proc = proc;
    this.url = url;
    this.token = token;
    this.home = home;
    this.port = Number(new URL(url).port);
    this.exited = new Promise((resolve) => proc.once("exit", (code, signal) => resolve({ code, signal })));
  }

  // A request with the right Host header and the token.
  request(method, p, body, headers = {}) {
    return rawRequest(this.port, {
      method,
      path: p,
      headers: { "X-Orvela-Token": this.token, "Content-Type": "application/json", ...headers },
      body,
    });
  }

  async json(method, p, body) {
    const res = await this.request(method, p, body);
    if (res.status !== 200) throw new Error(`${method} ${p}: ${res.status} ${res.text}`);
    return res.json();
  }

  windows() {
    return this.json("GET", "/test/windows");
  }
  calls() {
    return this.json("GET", "/test/calls");
  }
  // One driver line; answers the answer line as an object.
  line(obj) {
    return this.json("POST", "/test/line", obj);
  }
  stub(cmd, reply) {
    return this.json("POST", "/test/stub", { cmd, reply });
  }
  // A call as the page of the window would make it; answers the reply object.
  ipc(label, cmd, args = {}) {
    return this.json("POST", "/ipc", { label, cmd, args });
  }

  // Asks the application to quit and waits for the host to end (then ends it by its id).
  async stop() {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return this.exited;
    try {
      await this.request("POST", "/test/quit");
    } catch {
      // already going
    }
    const ended = await Promise.race([this.exited, sleep(10000).then(() => null)]);
    if (ended) return ended;
    this.proc.kill("SIGTERM");
    const termed = await Promise.race([this.exited, sleep(5000).then(() => null)]);
    if (termed) return termed;
    this.proc.kill("SIGKILL");
    return this.exited;
  }

  stderr() {
    return this.proc.stderrText();
  }

  // A path in the application's data folder ($HOME/Orvela).
  dataPath(...parts) {
    return path.join(this.home, "Orvela", ...parts);
  }

  // Puts a notes window in front on the simulated desktop, switches the clock to virtual time and
  // starts a replay of a learned task of `count` reading steps in that window, each 1,500 ms long.
  // The status then moves only with wait(): the countdown takes 3,000 ms, and step k (from 1) shows
  // "Step k/count: read in Notes" from 3,300 + (k - 1) × 2,600 ms on.
  // Ends the recording that runs (a replay never starts while one does), and waits until none runs.
  async endRecording() {
    const finished = await this.line({ cmd: "stop_session", args: { title: null } });
    if (finished.err) throw new Error(`stop_session: ${finished.err}`);
    const none = await waitFor(async () => (await this.line({ cmd: "get_recording_session_info" })).ok === null);
    if (!none) throw new Error("a recording still runs after stop_session");
  }

  async startReadingReplay(count, options = {}) {
    const id = await this.readingTask(count, options);
    const answer = await this.line({ cmd: "start_replay", args: { patternId: id, variables: {} } });
    if (answer.err) throw new Error(`start_replay: ${answer.err}`);
  }

  // The task of startReadingReplay (the pattern learned from a recording at 09:30), its notes window
  // in front and the clock virtual, without the start; answers the pattern's id. The steps numbered
  // in `failing` (from 1) are clicks at a point off the screen instead: they do not work. The clock
  // is set to 14 Mar 2025, 09:30 UTC the first time only.
  async readingTask(count, { failing = [] } = {}) {
    const id = "20250314093000000";
    const step = {
      ts: 1741944600000, duration_ms: 1500, window_title: "Untitled - Notes", url: null, action_type: "read",
      typed_text: null, typed_keys: [], click_count: 0, middle_click_count: 0, right_click_count: 0, scroll_count: 0,
      click_labels: [], click_x: null, click_y: null, drag_to_x: null, drag_to_y: null, drag_path: [],
    };
    const offScreen = { ...step, action_type: "click", click_count: 1, click_x: 5000, click_y: 5000 };
    const pattern = {
      id, task_hint: "Weekly report", auto_name: "Weekly report", recorded_at: "14 Mar 2025, 09:30", time_of_day: "Morning",
      steps: Array.from({ length: count }, (_, i) => (failing.includes(i + 1) ? offScreen : step)), variables: [],
      total_duration_ms: 1500 * count, confidence: 0.5,
      app_sequence: ["Notes"], dominant_app: "Notes", task_type: "Weekly report", recording_count: 1, stability_score: 1.0,
    };
    mkdirSync(this.dataPath("patterns"), { recursive: true });
    writeFileSync(this.dataPath("patterns", `${id}.json`), JSON.stringify(pattern));
    const scene = {
      windows: [{ title: "Untitled - Notes", exe: "C:\\Program Files\\Notes\\notes.exe", rect: [100, 100, 800, 600] }],
    };
    // Virtual time goes only forward: a second task of the same host goes on from where it is.
    const lines = [{ sim: "load_scene", args: scene }];
    if (!this.virtualTime) lines.push({ sim: "clock", args: { at: "2025-03-14T09:30:00Z" } });
    for (const line of lines) {
      const answer = await this.line(line);
      if (answer.err) throw new Error(`${JSON.stringify(line)}: ${answer.err}`);
    }
    this.virtualTime = true;
    return id;
  }

  // Lets virtual time pass.
  async wait(ms) {
    const answer = await this.line({ sim: "wait", args: { ms } });
    if (answer.err) throw new Error(`wait ${ms}: ${answer.err}`);
  }
}

// Starts the test host with a fresh home folder (or the one given); answers once it has written its
// first line.
// Unless the environment given names one, the analytics endpoint is a stand-in server of this
// script (host.analytics), so that no test ever reaches the real one.
export async function startHost({ args = [], env = {}, home = null } = {}) {
  home = home || tempDir("orvela-e2e-home-");
  let analytics = null;
  if (!("ORVELA_ANALYTICS_URL" in env)) {
    analytics = await fakeServer(() => ({ status: 200, body: "" }));
    env = { ...env, ORVELA_ANALYTICS_URL: analytics.url };
  }
  const proc = spawn(HOST_PROGRAM, args, {
    env: { ...process.env, HOME: home, TZ: "UTC", ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let err = "";
  proc.stderr.on("data", (c) => {
    err += c.toString("utf8");
    if (err.length > 256 * 1024) err = err.slice(-128 * 1024);
  });
  proc.stderrText = () => err;
  const first = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("the test host wrote no first line within 30 s:\n" + err)), 30000);
    proc.stdout.on("data", (c) => {
      out += c.toString("utf8");
      const nl = out.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(out.slice(0, nl));
      }
    });
    proc.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the test host ended with ${code} before its first line:\n${err}`));
    });
  });
  const { url, token } = JSON.parse(first);
  const host = new Host(proc, url, token, home);
  host.analytics = analytics;
  atExit(async () => {
    const end = await host.stop();
    if (process.env.ORVELA_E2E_VERBOSE) console.error(host.stderr());
    return end;
  });
  return host;
}

// ---- The browser --------------------------------------------------------------------------

let playwright = null;
async function loadPlaywright() {
  if (!playwright) playwright = await import(pathToFileURL(PLAYWRIGHT).href);
  return playwright;
}

// Debian's chromium with a fresh profile; closed at the end of the script. Pages opened in it side
// by side share the browser's keyboard focus: a Tab or Shift+Tab past a page's last or first
// control takes the focus out of that page, and the browser may hand it to another page. Scripts
// that drive two pages at once keep their keys inside each page.
export async function launchBrowser({ viewport = { width: 1000, height: 720 } } = {}) {
  const { chromium } = await loadPlaywright();
  const profile = tempDir("orvela-e2e-profile-");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: BROWSER_FLAGS,
    viewport,
  });
  atExit(() => context.close());
  return context;
}

// Opens one of the host's pages with its token, at the viewport's size. `storage` (key -> text)
// is put into the page's local storage before any script of its first load runs (a reload keeps
// what the page stored since); `colorScheme` ("light" or "dark") is the system's preference the
// page sees; `beforeLoad` (page) runs last before the page is loaded (to route its requests).
export async function openPage(
  context,
  host,
  page,
  { viewport, waitUntil = "load", storage, colorScheme, beforeLoad } = {},
) {
  const p = await context.newPage();
  if (viewport) await p.setViewportSize(viewport);
  if (colorScheme) await p.emulateMedia({ colorScheme });
  if (storage) {
    await p.addInitScript((entries) => {
      try {
        if (window.sessionStorage.getItem("orvela-e2e-seeded")) return;
        window.sessionStorage.setItem("orvela-e2e-seeded", "1");
        for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
      } catch {
        // a page without storage starts without the entries
      }
    }, storage);
  }
  if (beforeLoad) await beforeLoad(p);
  await p.goto(`${host.url}/${page}#token=${host.token}`, { waitUntil });
  return p;
}

// ---- Stand-in servers ---------------------------------------------------------------------

// An HTTP server on 127.0.0.1 on a free port that records every request and answers through the
// handler ((req, body) => {status, headers, body}; a 404 without one).
export async function fakeServer(handler) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      const body = Buffer.concat(chunks).toString("utf8");
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const answer = (handler && (await handler(req, body))) || { status: 404, body: "not here" };
      res.writeHead(answer.status ?? 200, answer.headers ?? { "Content-Type": "text/plain" });
      res.end(answer.body ?? "");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;
  const fake = {
    port,
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
  server.keepAliveTimeout = 500;
  atExit(() => {
    server.closeAllConnections?.();
    return fake.close();
  });
  return fake;
}

// ---- Runner -------------------------------------------------------------------------------

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls until check() answers a true value or the time is up; answers the last value.
export async function waitFor(check, { timeout = 10000, every = 50 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await check();
    if (last || Date.now() >= end) return last;
    await sleep(every);
  }
}

// A value as JSON with the keys of its objects sorted, so that values compare whatever order the
// keys came in.
export function canonical(value) {
  return JSON.stringify(value, (_key, v) =>
    v && typeof v === "object" && !Array.isArray(v)
      ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]]))
      : v,
  );
}

// Polls until check() answers the expected value (compared as canonical JSON); throws with the
// last value when the time is up. Answers the value.
export async function waitForEqual(check, expected, message, { timeout = 10000, every = 50 } = {}) {
  const want = canonical(expected);
  let last;
  const matched = await waitFor(
    async () => {
      last = await check();
      return canonical(last) === want;
    },
    { timeout, every },
  );
  if (!matched) throw new Error(`${message}: expected ${want}, still ${JSON.stringify(last)} after ${timeout} ms`);
  return last;
}

export function assert(cond, message) {
  if (!cond) throw new Error("assertion failed: " + message);
}

export function assertEqual(actual, expected, message) {
  const a = canonical(actual);
  const e = canonical(expected);
  if (a !== e) throw new Error(`${message}: expected ${e}, got ${a}`);
}

// Runs the cases in order and ends the script: 0 when none failed, 1 otherwise.
export async function run(cases) {
  let failed = 0;
  try {
    for (const [name, fn] of cases) {
      const start = Date.now();
      try {
        await fn();
        console.log(`ok       ${name} (${Date.now() - start} ms)`);
      } catch (e) {
        failed++;
        console.log(`FAILED   ${name}: ${e && e.stack ? e.stack : e}`);
      }
    }
  } finally {
    await cleanUp();
  }
  console.log(`${cases.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
