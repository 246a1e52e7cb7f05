// What the pages may do and what the bridge refuses: application commands are open to every page,
// the shell's built-in commands only within the capability; the bridge answers only requests that
// name it as their host, come from its own origin and carry the token; the pages' policy keeps
// out scripts, styles, images, fonts and connections of any other origin while data: images load.
import {
  assert,
  assertEqual,
  fakeServer,
  launchBrowser,
  openPage,
  rawRequest,
  requireBrowserSetup,
  run,
  startHost,
  waitFor,
} from "./lib.mjs";

requireBrowserSetup();

const host = await startHost();
const browser = await launchBrowser();
// The outside origin: a second local server on another port.
const outside = await fakeServer((req) => {
  const kinds = {
    "/evil.js": ["text/javascript", "window.__evilRan = true;"],
    "/evil.css": ["text/css", "body { background: red; }"],
    "/evil.png": ["image/png", ""],
    "/evil.woff": ["font/woff", ""],
    "/data": ["application/json", "{}"],
    "/": ["text/html", "<!doctype html><title>elsewhere</title><p>elsewhere</p>"],
  };
  const kind = kinds[req.url.split("?")[0]];
  return kind ? { status: 200, headers: { "Content-Type": kind[0] }, body: kind[1] } : null;
});

// A call from inside a page, with the page's token, straight through the bridge.
function pageCall(page, cmd, args = {}) {
  return page.evaluate(
    async ({ token, cmd, args }) => {
      const res = await fetch("/ipc", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Orvela-Token": token },
        body: JSON.stringify({ label: "main", cmd, args }),
      });
      return { status: res.status, text: await res.text() };
    },
    { token: host.token, cmd, args },
  );
}

const main = await openPage(browser, host, "index.html");

const cases = [];

cases.push([
  "a page calls an application command",
  async () => {
    const reply = await pageCall(main, "get_task_groups");
    assertEqual(reply, { status: 200, text: '{"ok":[]}' }, "get_task_groups from the main page");
    const calls = await host.calls();
    assert(calls.some((c) => c.label === "main" && c.cmd === "get_task_groups"), "the call is logged");
  },
]);

cases.push([
  "a shell command outside the capability is refused; one inside is answered",
  async () => {
    const refused = await pageCall(main, "plugin:fs|read_file", { path: "/etc/passwd" });
    assertEqual(refused, { status: 200, text: '{"err":"Command plugin:fs|read_file not allowed"}' },
      "plugin:fs|read_file");
    const version = await pageCall(main, "plugin:app|version");
    assertEqual(version, { status: 200, text: '{"ok":"0.1.16"}' }, "plugin:app|version");
    const unknown = await pageCall(main, "plugin:nothing|here");
    assertEqual(unknown, { status: 200, text: '{"err":"Command plugin:nothing|here not allowed"}' },
      "a facility that does not exist");
  },
]);

cases.push([
  "the bridge refuses requests without the token, with a wrong one, for another host or from another origin",
  async () => {
    const p = host.port;
    const body = { label: "main", cmd: "get_task_groups", args: {} };
    const good = { Host: `127.0.0.1:${p}`, "X-Orvela-Token": host.token, "Content-Type": "application/json" };
    const table = [
      ["the right request", "/ipc", good, 200, '{"ok":[]}'],
      ["localhost as the host", "/ipc", { ...good, Host: `localhost:${p}` }, 200, '{"ok":[]}'],
      ["its own origin", "/ipc", { ...good, Origin: `http://127.0.0.1:${p}` }, 200, '{"ok":[]}'],
      ["no token", "/ipc", { Host: good.Host }, 401, "missing or wrong token"],
      ["a wrong token", "/ipc", { ...good, "X-Orvela-Token": "0".repeat(64) }, 401, "missing or wrong token"],
      ["the token cut short", "/ipc", { ...good, "X-Orvela-Token": host.token.slice(0, 63) }, 401,
        "missing or wrong token"],
      ["another host", "/ipc", { ...good, Host: `evil.example:${p}` }, 403, "forbidden host"],
      ["another port", "/ipc", { ...good, Host: `127.0.0.1:${p + 1}` }, 403, "forbidden host"],
      ["another origin", "/ipc", { ...good, Origin: "http://evil.example" }, 403, "forbidden origin"],
      ["the null origin", "/ipc", { ...good, Origin: "null" }, 403, "forbidden origin"],
      ["the origin of another local port", "/ipc", { ...good, Origin: outside.url }, 403, "forbidden origin"],
      ["events without a token", "/events", { Host: good.Host }, 401, "missing or wrong token"],
      ["test control without a token", "/test/windows", { Host: good.Host }, 401, "missing or wrong token"],
      ["a page for another host", "/index.html", { Host: `evil.example:${p}` }, 403, "forbidden host"],
    ];
    for (const [name, path, headers, status, text] of table) {
      const method = path === "/test/windows" || path === "/index.html" ? "GET" : "POST";
      const res = await rawRequest(p, { method, path, headers, body: method === "POST" ? body : undefined });
      assertEqual([res.status, res.text], [status, text], name);
    }
    // A body over the bound is refused before it is read.
    const big = await rawRequest(p, {
      method: "POST",
      path: "/ipc",
      headers: { ...good, "Content-Length": String(16 * 1024 * 1024 + 1) },
    });
    assertEqual([big.status, big.text], [413, "a request body is at most 16777216 bytes"], "an oversized body");
  },
]);

cases.push([
  "a page of another origin that knows the token is refused",
  async () => {
    const before = (await host.calls()).length;
    const elsewhere = await browser.newPage();
    await elsewhere.goto(outside.url + "/");
    const outcome = await elsewhere.evaluate(
      async ({ url, token }) => {
        const results = [];
        try {
          const res = await fetch(url + "/ipc", {
            method: "POST",
            headers: { "Content-Type": "application/json", "X-Orvela-Token": token },
            body: JSON.stringify({ label: "main", cmd: "quit_app", args: {} }),
          });
          results.push("answered " + res.status);
        } catch (e) {
          results.push("failed");
        }
        try {
          // A simple request (no preflight) reaches the host, which refuses its origin.
          await fetch(url + "/ipc", {
            method: "POST",
            mode: "no-cors",
            body: JSON.stringify({ label: "main", cmd: "quit_app", args: {} }),
          });
          results.push("sent");
        } catch (e) {
          results.push("failed");
        }
        return results;
      },
      { url: host.url, token: host.token },
    );
    assertEqual(outcome[0], "failed", "the call with the token from another origin");
    await elsewhere.close();
    // Pages opened by earlier cases go on calling (the main page's reveal, update checks): only
    // the foreign page's quit_app must not have arrived.
    const calls = (await host.calls()).slice(before);
    assertEqual(calls.filter((c) => c.cmd === "quit_app").length, 0, "quit_app calls that reached the application");
    const windows = await host.windows();
    assert(windows.main.exists, "the application still runs");
  },
]);

cases.push([
  "the policy keeps out other origins' scripts, styles, images, fonts and connections; data: images load",
  async () => {
    const res = await rawRequest(host.port, { path: "/index.html", headers: { Host: `127.0.0.1:${host.port}` } });
    const policy = res.headers["content-security-policy"] || "";
    assert(policy.includes("script-src 'self'"), "the page comes with its policy: " + policy);

    const page = await openPage(browser, host, "index.html");
    const seen = await page.evaluate(async (other) => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) =>
        violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI }),
      );
      const settle = (el) =>
        new Promise((resolve) => {
          el.addEventListener("load", () => resolve("loaded"));
          el.addEventListener("error", () => resolve("error"));
          setTimeout(() => resolve("timeout"), 10000);
        });
      const outcome = {};

      const script = document.createElement("script");
      script.src = other + "/evil.js";
      const scriptDone = settle(script);
      document.head.appendChild(script);
      outcome.script = await scriptDone;

      const inline = document.createElement("script");
      inline.textContent = "window.__inlineRan = true;";
      document.head.appendChild(inline);

      const sheet = document.createElement("link");
      sheet.rel = "stylesheet";
      sheet.href = other + "/evil.css";
      const sheetDone = settle(sheet);
      document.head.appendChild(sheet);
      outcome.sheet = await sheetDone;

      const img = document.createElement("img");
      img.src = other + "/evil.png";
      const imgDone = settle(img);
      document.body.appendChild(img);
      outcome.img = await imgDone;

      const data = document.createElement("img");
      data.src =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
      const dataDone = settle(data);
      document.body.appendChild(data);
      outcome.data = await dataDone;
      outcome.dataWidth = data.naturalWidth;

      try {
        await new FontFace("Elsewhere", `url(${other}/evil.woff)`).load();
        outcome.font = "loaded";
      } catch {
        outcome.font = "refused";
      }

      try {
        await fetch(other + "/data");
        outcome.fetch = "answered";
      } catch {
        outcome.fetch = "refused";
      }

      await new Promise((r) => setTimeout(r, 100));
      outcome.scriptRan = window.__evilRan === true;
      outcome.inlineRan = window.__inlineRan === true;
      outcome.violations = violations;
      return outcome;
    }, outside.url);

    assertEqual(
      [seen.script, seen.scriptRan, seen.inlineRan, seen.sheet, seen.img, seen.data, seen.dataWidth, seen.font, seen.fetch],
      ["error", false, false, "error", "error", "loaded", 1, "refused", "refused"],
      "what the page could load",
    );
    const directives = new Set(seen.violations.map((v) => v.directive));
    for (const d of ["script-src-elem", "style-src-elem", "img-src", "font-src", "connect-src"]) {
      assert(directives.has(d), `a violation of ${d} was reported: ${JSON.stringify(seen.violations)}`);
    }
    const fetched = outside.requests.map((r) => r.url).filter((u) => u !== "/" && u !== "/favicon.ico");
    assertEqual(fetched, [], "requests that reached the other origin");
    await page.close();
  },
]);

cases.push([
  "the host still answers after the refusals",
  async () => {
    const ok = await waitFor(async () => (await host.ipc("main", "get_task_groups")).ok !== undefined);
    assert(ok, "get_task_groups through the bridge");
  },
]);

await run(cases);
