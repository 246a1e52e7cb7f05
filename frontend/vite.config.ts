// Builds the three pages of the desktop program into dist/: index.html (main window), splash.html
// (splash window, self-contained) and recorder.html (recorder pill).
import { defineConfig } from "vitest/config";

export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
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
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
