// Updates through the test host: the updater asks the stand-in endpoint given by
// --update-endpoint (plain http on 127.0.0.1, which only the test host permits), offers a newer
// version to the page, and refuses a package whose signature does not verify, leaving the
// installed program file as it was. With a key made here (--update-pubkey) a signed package is
// offered by the home view's banner, and pressing it stops the local model server, installs the
// package over the install target and relaunches the program.
import crypto from "node:crypto";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  assert,
  assertEqual,
  fakeServer,
  launchBrowser,
  openPage,
  requireBrowserSetup,
  run,
  sleep,
  startHost,
  tempDir,
  waitFor,
  waitForEqual,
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

const PACKAGE = Buffer.from("#!/bin/sh\necho new\n");

// A minisign key pair made for this run: the Base64 of its public-key file (as --update-pubkey
// takes it) and a signer that gives the Base64 of a signature file (as the manifest carries it),
// with the release's version in the signed trusted comment as releases are signed.
function makeSigningKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const id = crypto.randomBytes(8);
  const keyFile = [
    `untrusted comment: minisign public key ${Buffer.from(id).reverse().toString("hex").toUpperCase()}`,
    Buffer.concat([Buffer.from("Ed"), id, raw]).toString("base64"),
    "",
  ].join("\n");
  // The prehashed form: the signature is over the BLAKE2b-512 digest of the data, the global
  // signature over that signature and the trusted comment.
  const sign = (data, version) => {
    const trusted = `timestamp:1764583200\tfile:orvela\thashed\tversion:${version}`;
    const signature = crypto.sign(null, crypto.createHash("blake2b512").update(data).digest(), privateKey);
    const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
    const file = [
      "untrusted comment: signature from a key made for this test",
      Buffer.concat([Buffer.from("ED"), id, signature]).toString("base64"),
      `trusted comment: ${trusted}`,
      global.toString("base64"),
      "",
    ].join("\n");
    return Buffer.from(file).toString("base64");
  };
  return { pubkey: Buffer.from(keyFile).toString("base64"), sign };
}

// The stand-in endpoint: the manifest of `version` with the given signature, and the package.
async function updateServer(version, { signature = FOREIGN_SIGNATURE, body = PACKAGE } = {}) {
  const server = await fakeServer((req) => {
    if (req.url === "/latest.json") {
      const manifest = {
        version,
        notes: "Faster replays",
        pub_date: "2026-12-01T10:00:00Z",
        platforms: { "linux-x86_64": { url: `${server.url}/orvela-${version}`, signature } },
      };
      return { status: 200, headers: { "Content-Type": "application/json" }, body: JSON.stringify(manifest) };
    }
    if (req.url === `/orvela-${version}`) {
      return { status: 200, headers: { "Content-Type": "application/octet-stream" }, body };
    }
    return null;
  });
  return server;
}

// A host with the stand-in endpoint, the key and a stand-in installed program; answers the host,
// the install target and the main page.
let browser = null;
async function hostWithUpdate(server, key) {
  browser = browser || (await launchBrowser());
  const target = path.join(tempDir("orvela-e2e-install-"), "orvela");
  writeFileSync(target, "the installed program\n");
  const host = await startHost({
    args: ["--update-endpoint", `${server.url}/latest.json`, "--install-target", target, "--update-pubkey", key.pubkey],
  });
  const page = await openPage(browser, host, "index.html");
  return { host, target, page };
}

const BANNER = "Install & update · v0.1.17";
const pageCalls = async (host) => (await host.calls()).map((c) => c.cmd);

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

cases.push([
  "a package signed with the test's key is offered by the banner; pressing it installs it and relaunches",
  async () => {
    const key = makeSigningKey();
    const server = await updateServer("0.1.17", { signature: key.sign(PACKAGE, "0.1.17") });
    const { host, target, page } = await hostWithUpdate(server, key);
    // The page's calls in order, as they leave the page (the host's log ends with the host).
    const sent = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/ipc")) sent.push(JSON.parse(r.postData()).cmd);
    });

    // The refresh button checks at once (the first check would come 3 s after the mount).
    await page.getByRole("button", { name: "Check for updates" }).click();
    const banner = page.getByRole("button", { name: /Install & update · v0\.1\.17/ });
    await banner.waitFor();
    assertEqual(
      await banner.evaluate((b) => [...b.querySelectorAll("span")].filter((e) => !e.children.length).map((e) => e.textContent)),
      [BANNER, "Click to restart & install", "→"],
      "the banner's texts",
    );
    assertEqual(readFileSync(target, "utf8"), "the installed program\n", "nothing is installed before the press");

    await banner.click();
    const end = await Promise.race([host.exited, sleep(15000).then(() => "still running")]);
    assertEqual(end, { code: 0, signal: null }, "the host's end after the relaunch");
    assert(host.stderr().includes("asked to start again"), "the application asked to start again:\n" + host.stderr());
    assert(readFileSync(target).equals(PACKAGE), "the install target holds the package");
    assert((statSync(target).mode & 0o111) !== 0, "the installed program is executable");
    // The browser reports a request to this process a little after it left the page: the last one
    // may come after the host has already ended.
    const applied = () =>
      sent.filter((c) => ["stop_shimmy_for_update", "plugin:updater|install", "plugin:process|restart"].includes(c));
    await waitForEqual(
      applied,
      ["stop_shimmy_for_update", "plugin:updater|install", "plugin:process|restart"],
      "the apply sequence: the local model server stopped, the update installed, the program relaunched",
    );
  },
]);

cases.push([
  "a package whose signature does not verify shows no banner and leaves the installed program",
  async () => {
    const key = makeSigningKey();
    const server = await updateServer("0.1.17", { signature: key.sign(Buffer.from("another program\n"), "0.1.17") });
    const { host, target, page } = await hostWithUpdate(server, key);
    await page.getByRole("button", { name: "Check for updates" }).click();
    // The page downloads what the check offers; the download is refused.
    await waitForEqual(async () => (await pageCalls(host)).includes("plugin:updater|download"), true, "the page downloads the offer");
    assert(
      await waitFor(() => server.requests.some((r) => r.url === "/orvela-0.1.17")),
      "the package was fetched",
    );
    await waitForEqual(() => page.getByText("Downloading update…").count(), 0, "the downloading pill is gone");
    assertEqual(await page.getByRole("button", { name: /Install & update/ }).count(), 0, "no banner");
    assertEqual(readFileSync(target, "utf8"), "the installed program\n", "the installed program file");
    const calls = await pageCalls(host);
    assert(!calls.includes("plugin:updater|install") && !calls.includes("plugin:process|restart"), "nothing installed: " + calls);
    // The refusal is the updater's, not a page error.
    const offer = await host.ipc("main", "plugin:updater|check");
    const refused = await host.ipc("main", "plugin:updater|download", { rid: offer.ok.rid });
    assert(
      typeof refused.err === "string" && refused.err.includes("signature check failed"),
      "the download's refusal: " + JSON.stringify(refused),
    );
  },
]);

cases.push([
  "an older package signed with the key, offered as a newer version, is refused",
  async () => {
    const key = makeSigningKey();
    const server = await updateServer("9.9.9", { signature: key.sign(PACKAGE, "0.1.10") });
    const { host, target } = await hostWithUpdate(server, key);
    const offer = await host.ipc("main", "plugin:updater|check");
    assertEqual(offer.ok && offer.ok.version, "9.9.9", "the manifest's claim is offered: " + JSON.stringify(offer));
    const installed = await host.ipc("main", "plugin:updater|download_and_install", { rid: offer.ok.rid });
    assertEqual(
      installed.err,
      'The update\'s signed version "0.1.10" is not the offered version "9.9.9"',
      "the refusal: " + JSON.stringify(installed),
    );
    assertEqual(readFileSync(target, "utf8"), "the installed program\n", "the installed program file");
  },
]);

await run(cases);
