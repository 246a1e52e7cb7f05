// The test host itself: its end (with the application's exit code), a start on a data folder that
// is in use, test-control lines and stubs, and events reaching the pages' long polls.
import { spawn } from "node:child_process";
import net from "node:net";
import {
  HOST_PROGRAM,
  assert,
  assertEqual,
  launchBrowser,
  openPage,
  requireBrowserSetup,
  run,
  sleep,
  startHost,
  tempDir,
} from "./lib.mjs";

requireBrowserSetup();

const cases = [];

cases.push([
  "/test/quit ends the host after the application's exit flush, with its exit code 0",
  async () => {
    const host = await startHost();
    const res = await host.request("POST", "/test/quit");
    assertEqual([res.status, res.text], [200, '{"ok":null}'], "the answer to /test/quit");
    const end = await Promise.race([host.exited, sleep(15000).then(() => "still running")]);
    assertEqual(end, { code: 0, signal: null }, "the host's end");
    assert(host.stderr().includes(".stopped marker written"), "the exit flush ran:\n" + host.stderr());
  },
]);

cases.push([
  "SIGTERM ends the host after the flush, with exit code 0",
  async () => {
    const host = await startHost();
    host.proc.kill("SIGTERM");
    const end = await Promise.race([host.exited, sleep(15000).then(() => "still running")]);
    assertEqual(end, { code: 0, signal: null }, "the host's end");
    assert(host.stderr().includes("data saved"), "the shutdown flush ran:\n" + host.stderr());
  },
]);

cases.push([
  "a page's quit_app ends the host",
  async () => {
    const host = await startHost();
    assertEqual(await host.ipc("main", "quit_app"), { ok: null }, "the reply to quit_app");
    const end = await Promise.race([host.exited, sleep(15000).then(() => "still running")]);
    assertEqual(end, { code: 0, signal: null }, "the host's end");
  },
]);

cases.push([
  "a second host on the same home folder is handed over and ends with 1 without its line",
  async () => {
    const first = await startHost();
    const second = spawn(HOST_PROGRAM, [], {
      env: { ...process.env, HOME: first.home, ORVELA_ANALYTICS_URL: first.analytics.url },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    second.stdout.on("data", (c) => (out += c));
    second.stderr.on("data", (c) => (err += c));
    const code = await new Promise((resolve) => second.once("exit", (c) => resolve(c)));
    assertEqual([code, out], [1, ""], "the second host's exit code and standard output");
    assert(err.includes("handed over"), "it says why:\n" + err);
    const w = await first.windows();
    assert(w.main.exists, "the first one still runs");
  },
]);

cases.push([
  "bad options are refused with a usage line",
  async () => {
    for (const args of [["--port", "0"], ["--port", "70000"], ["--bogus", "1"], ["--update-endpoint", "ftp://x"], ["--port"],
      ["--update-pubkey", ""], ["--shimmy-folder", ""]]) {
      const child = spawn(HOST_PROGRAM, args, { env: { ...process.env, HOME: tempDir("orvela-e2e-home-") }, stdio: ["ignore", "pipe", "pipe"] });
      let err = "";
      child.stderr.on("data", (c) => (err += c));
      const code = await new Promise((resolve) => child.once("exit", (c) => resolve(c)));
      assertEqual(code, 2, `exit code for ${args.join(" ")}`);
      assert(err.includes("usage: orvela-test-host"), `usage for ${args.join(" ")}:\n${err}`);
    }
  },
]);

cases.push([
  "test lines are answered as the headless driver answers them",
  async () => {
    const host = await startHost();
    const table = [
      [{ sim: "now" }, (r) => typeof r.ok.now_ms === "number" && r.ok.virtual === false],
      [{ cmd: "get_task_groups" }, (r) => JSON.stringify(r) === '{"ok":[]}'],
      [{ cmd: "no_such_command" }, (r) => r.err === "Command no_such_command not found"],
      [{ cmd: "get_task_groups", sim: "now" }, (r) => r.err === "invalid request: a line has `cmd` or `sim`, not both"],
      [{ sim: 3 }, (r) => r.err === "invalid request: `sim` must be a string"],
      [{ sim: "wait", args: { ms: 5 } }, (r) => typeof r.ok.now_ms === "number"],
    ];
    for (const [line, check] of table) {
      const answer = await host.line(line);
      assert(check(answer), `${JSON.stringify(line)} -> ${JSON.stringify(answer)}`);
    }
    const bad = await host.request("POST", "/test/line", "{not json");
    assert(bad.text.startsWith('{"err":"invalid request: '), "a line that is not JSON: " + bad.text);
  },
]);

cases.push([
  "a stub answers a command the application does not provide, never one it does",
  async () => {
    const host = await startHost();
    const real = await host.ipc("main", "get_replay_status");
    assert(real.ok && real.ok.running === false, "the application's own replay status: " + JSON.stringify(real));
    await host.stub("get_replay_status", { ok: { paused: false, running: true } });
    await host.stub("get_task_groups", { err: "stubbed" });
    await host.stub("also_missing", { err: "not today" });
    assertEqual(await host.ipc("recorder", "get_replay_status"), real, "a stub of a command the application has");
    assertEqual(await host.ipc("main", "get_task_groups"), { ok: [] }, "another command the application has");
    assertEqual(await host.ipc("main", "also_missing"), { err: "not today" }, "a stubbed failure");
    await host.stub("also_missing", null);
    assertEqual(await host.ipc("main", "also_missing"), { err: "Command also_missing not found" },
      "after the stub is removed");
    const bad = await host.request("POST", "/test/stub", { cmd: "x", reply: { ok: 1, err: "both" } });
    assertEqual(bad.status, 400, "a reply with both ok and err");
    const calls = await host.calls();
    assertEqual(calls.slice(0, 3), [{ cmd: "get_replay_status", label: "main" }, { cmd: "get_replay_status", label: "recorder" }, { cmd: "get_task_groups", label: "main" }],
      "the first page calls logged");
  },
]);

cases.push([
  "a call must name a window of the application",
  async () => {
    const host = await startHost();
    for (const body of [{ label: "settings", cmd: "get_task_groups" }, { cmd: "get_task_groups" }, { label: "main" }, { label: "main", cmd: "x", args: [] }]) {
      const res = await host.request("POST", "/ipc", body);
      assertEqual(res.status, 400, "status for " + JSON.stringify(body));
    }
    assertEqual((await host.calls()).length, 0, "no call reached the application");
  },
]);

cases.push([
  "an event sent to every window reaches each page's long poll, numbered per window",
  async () => {
    const host = await startHost();
    const browser = await launchBrowser();
    const pages = {};
    for (const [label, file] of [["main", "index.html"], ["splash", "splash.html"], ["recorder", "recorder.html"]]) {
      pages[label] = await openPage(browser, host, file);
    }
    // Each page reads its window's events as the page side does, until the pill's stop arrives.
    const poll = (label) =>
      pages[label].evaluate(
        async ({ token, label }) => {
          const seen = [];
          let after = 0;
          const end = Date.now() + 10000;
          while (Date.now() < end) {
            const res = await fetch("/events", {
              method: "POST",
              headers: { "Content-Type": "application/json", "X-Orvela-Token": token },
              body: JSON.stringify({ label, after }),
            });
            const batch = await res.json();
            if (batch.seq <= after && batch.events.length) return { error: "numbers went back", batch };
            after = batch.seq;
            seen.push(...batch.events);
            if (seen.some((e) => e.event === "stop-recording-from-overlay")) break;
          }
          return { seq: after, events: seen };
        },
        { token: host.token, label },
      );
    const waiting = ["main", "splash", "recorder"].map((l) => poll(l));
    await sleep(200);
    assertEqual(await host.ipc("recorder", "stop_recording_from_overlay"), { ok: null }, "the pill's stop");
    const batches = await Promise.all(waiting);
    for (const [i, label] of ["main", "splash", "recorder"].entries()) {
      const found = (batches[i].events || []).filter((e) => e.event === "stop-recording-from-overlay");
      assertEqual(found, [{ event: "stop-recording-from-overlay", payload: null }], `the event in ${label}'s queue`);
      assert(batches[i].seq >= 1, `${label}'s number: ${JSON.stringify(batches[i])}`);
    }
    // A reader that asks after the newest number waits; one from an earlier run starts over.
    const again = await host.json("POST", "/events", { label: "splash", after: 1000000 });
    assert(again.events.length === 0 && again.seq === batches[1].seq, "a number from an earlier run: " + JSON.stringify(again));
  },
]);

cases.push([
  "scripted dialogs answer the pages' dialogs in order; an unscripted one is cancelled",
  async () => {
    const host = await startHost();
    await host.json("POST", "/test/dialog", { open: "/data/one.json" });
    await host.json("POST", "/test/dialog", { open: ["/data/a.json", "/data/b.json"] });
    await host.json("POST", "/test/dialog", { save: "/data/out.zip" });
    await host.json("POST", "/test/dialog", { open: { err: "the portal is gone" } });
    const opts = (multiple) => ({ options: { title: "Pick", filters: [], multiple } });
    assertEqual(await host.ipc("main", "plugin:dialog|open", opts(false)), { ok: "/data/one.json" }, "the first open");
    assertEqual(await host.ipc("main", "plugin:dialog|open", opts(true)), { ok: ["/data/a.json", "/data/b.json"] },
      "the second open, several files");
    assertEqual(await host.ipc("main", "plugin:dialog|save", { options: { title: "Save" } }), { ok: "/data/out.zip" },
      "the save");
    const failed = await host.ipc("main", "plugin:dialog|open", opts(false));
    assert(typeof failed.err === "string" && failed.err.includes("the portal is gone"), "a failing dialog: " + JSON.stringify(failed));
    assertEqual(await host.ipc("main", "plugin:dialog|open", opts(false)), { ok: null }, "an unscripted open");
    assertEqual(await host.ipc("main", "plugin:dialog|save", { options: {} }), { ok: null }, "an unscripted save");
    for (const bad of [{}, { open: 3 }, { save: ["a"] }, { open: "a", save: "b" }, { open: { err: 1 } }]) {
      const res = await host.request("POST", "/test/dialog", bad);
      assertEqual(res.status, 400, "a bad script " + JSON.stringify(bad));
    }
  },
]);

cases.push([
  "notifications the pages send are listed; a desktop that forbids them refuses",
  async () => {
    const host = await startHost();
    assertEqual(await host.ipc("main", "plugin:notification|is_permission_granted"), { ok: true }, "permission");
    const sent = await host.ipc("main", "plugin:notification|notify", { options: { title: "Replay finished", body: "3 steps" } });
    assertEqual(sent, { ok: null }, "the notification's reply");
    assertEqual(await host.json("GET", "/test/notifications"), [{ body: "3 steps", title: "Replay finished" }],
      "the notifications sent");
    await host.json("POST", "/test/notifications", { permitted: false });
    assertEqual(await host.ipc("main", "plugin:notification|is_permission_granted"), { ok: false }, "permission after");
  },
]);

cases.push([
  "clients that trickle requests without the token, a byte at a time, do not hold up the calls",
  async () => {
    const host = await startHost();
    const text = `POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nX-Padding: ` + "a".repeat(100000);
    let stop = false;
    let trickling = false;
    // 80 clients, connecting a few at a time, each sending a byte every 50 ms and never ending
    // its header block.
    const trickle = (async () => {
      const clients = [];
      while (!stop) {
        for (let i = 0; i < 4 && clients.length < 80; i++) {
          const socket = net.connect(host.port, "127.0.0.1");
          socket.on("error", () => {});
          clients.push({ socket, sent: 0 });
        }
        for (const c of clients) {
          if (c.socket.readyState === "open") c.socket.write(text[c.sent++]);
        }
        trickling = clients.length === 80 && clients.every((c) => c.sent >= 3);
        await sleep(50);
      }
      for (const c of clients) c.socket.destroy();
    })();
    try {
      while (!trickling) await sleep(20);
      for (let i = 0; i < 3; i++) {
        const reply = await Promise.race([host.ipc("main", "get_task_groups"), sleep(3000).then(() => "no answer")]);
        assertEqual(reply, { ok: [] }, "the call's reply while the clients trickle");
      }
    } finally {
      stop = true;
      await trickle;
    }
  },
]);

await run(cases);
