// Builds the three pages of the desktop program into dist/: index.html (main window), splash.html
// (splash window, self-contained) and recorder.html (recorder pill).
import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";
import { emojiFace } from "./emojiFace";

// The program's version has one definition, the VERSION file at the top of the repository; the
// pages (and their unit tests) see it as the constant __ORVELA_VERSION__.
const version = readFileSync(new URL("../VERSION", import.meta.url), "utf8").trim();

export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
  plugins: [emojiFace()],
  define: { __ORVELA_VERSION__: JSON.stringify(version) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The pages' policy allows scripts only from the program itself: no inline helper script.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: "index.html",
        splash: "splash.html",
        recorder: "recorder.html",
      },
    },
  },
  // The unit tests read the native sources too (the texts that reach the pages).
  server: { fs: { allow: [".", "../src"] } },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // The emoji face's style sheet is read as text by its test.
    css: { include: [/styles\/emoji\.css/] },
    environment: "node",
    // The tests are rules on plain data, with no globals to keep apart: one process runs every
    // file, which costs a tenth of a worker per file.
    isolate: false,
    fileParallelism: false,
  },
});
