import { describe, expect, it } from "vitest";
import { EMOJI, emojiFontText } from "./emoji";

// The texts of the pages' sources and of the native sources, by file.
const pages = import.meta.glob(["../**/*.ts", "../**/*.tsx"], { query: "?raw", import: "default", eager: true });
const faceCss = import.meta.glob("../styles/emoji.css", { query: "?raw", import: "default", eager: true });
const native = import.meta.glob(["../../../src/**/*.cpp", "../../../src/**/*.h"], { query: "?raw", import: "default", eager: true });

// Every character that a text would draw as an emoji, with the first file that has it.
function emojiIn(files: Record<string, unknown>): Map<string, string> {
  const found = new Map<string, string>();
  for (const [file, text] of Object.entries(files)) {
    for (const m of String(text).matchAll(/\p{Emoji_Presentation}|\p{Extended_Pictographic}(?=\uFE0F)/gu)) {
      if (!found.has(m[0])) found.set(m[0], file);
    }
  }
  return found;
}

describe("the emoji face of the pages", () => {
  it.each([
    ["the pages' sources", pages, 50],
    ["the native sources", native, 100],
  ])("holds every emoji of %s", (_name, files, atLeast) => {
    expect(Object.keys(files).length).toBeGreaterThan(atLeast);
    const listed = new Set<string>(EMOJI);
    const missing = [...emojiIn(files)].filter(([c]) => !listed.has(c)).map(([c, file]) => `${c} (${file})`);
    expect(missing).toEqual([]);
  });

  it("is loaded for exactly the listed characters", () => {
    const range = /unicode-range:([^;]*);/.exec(String(Object.values(faceCss)[0]))?.[1] ?? "";
    const listed = range.split(",").map((u) => parseInt(u.trim().replace(/^U\+/, ""), 16));
    const wanted = [...new Set(emojiFontText())].map((c) => c.codePointAt(0)!);
    expect(listed.sort((a, b) => a - b)).toEqual(wanted.sort((a, b) => a - b));
  });
});
