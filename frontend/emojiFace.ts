// Makes the pages' emoji face before a build: Debian's Noto Color Emoji (package
// fonts-noto-color-emoji, colour bitmaps, which WebKitGTK draws) cut down to the characters the
// pages show (src/common/emoji.ts): some kilobytes instead of the font's eleven megabytes. The cut
// is made by emoji-face.py with Debian's fontTools (packages python3-fonttools and python3-brotli) and kept
// in node_modules/.orvela-emoji/ with the hash of what it was made from; src/styles/emoji.css
// serves it.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { emojiFontText } from "./src/common/emoji";

const SOURCE = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
const OUT_DIR = fileURLToPath(new URL("node_modules/.orvela-emoji/", import.meta.url));
const FACE = OUT_DIR + "emoji.woff2";
const SCRIPT = fileURLToPath(new URL("emoji-face.py", import.meta.url));
// Debian's own interpreter, which has Debian's fontTools.
const PYTHON = "/usr/bin/python3";
const INSTALL = "scripts/install-deps installs the Debian packages fonts-noto-color-emoji, python3-fonttools and python3-brotli";

export function makeEmojiFace(): void {
  if (!existsSync(SOURCE)) throw new Error(`the pages' emoji face is cut from ${SOURCE}, which is missing (${INSTALL})`);
  const unicodes = [...new Set(emojiFontText())].map((c) => c.codePointAt(0)!.toString(16).toUpperCase());
  const key = createHash("sha256").update(readFileSync(SOURCE)).update(readFileSync(SCRIPT)).update(unicodes.join(",")).digest("hex");
  const stamp = OUT_DIR + "emoji.key";
  if (existsSync(FACE) && existsSync(stamp) && readFileSync(stamp, "utf8") === key) return;
  mkdirSync(OUT_DIR, { recursive: true });
  rmSync(stamp, { force: true });
  const made = FACE + ".tmp";
  try {
    execFileSync(PYTHON, [SCRIPT, SOURCE, made, unicodes.join(",")], {
      stdio: ["ignore", "ignore", "pipe"],
    });
  } catch (e) {
    const failure = e as { code?: string; stderr?: Buffer };
    throw new Error(
      "could not make the pages' emoji face: " + (failure.code === "ENOENT" ? `${PYTHON} is missing (${INSTALL})` : String(failure.stderr ?? e)),
    );
  }
  renameSync(made, FACE);
  writeFileSync(stamp, key);
}

export function emojiFace(): Plugin {
  return {
    name: "orvela-emoji-face",
    apply: "build",
    buildStart() {
      makeEmojiFace();
    },
  };
}
