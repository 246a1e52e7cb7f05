// Updates through the test host: the updater asks the stand-in endpoint given by
// --update-endpoint (plain http on 127.0.0.1, which only the test host permits), offers a newer
// version to the page, and refuses a package whose signature does not verify, leaving the
// installed program file as it was.
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  assert,
  assertEqual,
  fakeServer,
  requireBrowserSetup,
  run,
  startHost,
  tempDir,
} from "./lib.mjs";

requireBrowserSetup();

// A signature file that is well formed but made with another key (its key id and signatures are
// not the program's).
const FOREIGN_SIGNATURE = Buffer.from(
  [
    "untrusted comment: signature from another key",
    Buffer.concat([Buffer.from("ED"), Buffer.from([1, 2, 3, 4, 5, 6, 7, 8]), Buffer.alloc(64, 7)]).toString("base64"),
    "trusted comment: timestamp:1700000000\tfile:orvela",
    Buffer.alloc(64, 9).toString("base64"),
    "",
  ].join("\n"),
).toString("base64");

async function updateServer(version) {
  const server = await fakeServer((req) => {
    if (req.url === "/latest.json") {
      const manifest = {
        version,
        notes: "Faster replays",
        pub_date: "2026-12-01T10:00:00Z",
        platforms: { "linux-x86_64": { url: `${server.url}/orvela-${version}`, signature: FOREIGN_SIGNATURE } },
      };
      return { status: 200, headers: { "Content-Type": "application/json" }, body: JSON.stringify(manifest) };
    }
    if (req.url === `/orvela-${version}`) {
      return { status: 200, headers: { "Content-Type": "application/octet-stream" }, body: "#!/bin/sh\necho new\n" };
    }
    return null;
  });
  return server;
}

const cases = [];

cases.push([
  "a newer version at the stand-in endpoint is offered; a package signed with another key is refused",
  async () => {
    const server = await updateServer("0.1.17");
    const target = path.join(tempDir("orvela-e2e-install-"), "orvela");
    writeFileSync(target, "the installed program\n");
    const host = await startHost({ args: ["--update-endpoint", `${server.url}/latest.json`, "--install-target", target] });

    const check = await host.ipc("main", "plugin:updater|check");
    assert(check.ok, "the check's reply: " + JSON.stringify(check));
    assertEqual(
      [check.ok.version, check.ok.currentVersion, check.ok.body],
      ["0.1.17", "0.1.16", "Faster replays"],
      "the offered update",
    );
    const installed = await host.ipc("main", "plugin:updater|download_and_install", { rid: check.ok.rid });
    assert(
      typeof installed.err === "string" && installed.err.includes("signature does not verify"),
      "a package with a foreign signature is refused: " + JSON.stringify(installed),
    );
    assertEqual(readFileSync(target, "utf8"), "the installed program\n", "the installed program file");
    assert(server.requests.some((r) => r.url === "/latest.json"), "the manifest was asked for");
  },
]);

cases.push([
  "the same version at the endpoint offers nothing",
  async () => {
    const server = await updateServer("0.1.16");
    const host = await startHost({ args: ["--update-endpoint", `${server.url}/latest.json`] });
    assertEqual(await host.ipc("main", "plugin:updater|check"), { ok: null }, "the check's reply");
  },
]);

await run(cases);
