// The main window's application script: hold the keep-alive lock, keep the web view's own context
// menu out of everything but text fields, and draw the shell.
import { createRoot } from "react-dom/client";
// The pages' own fonts, served by the program itself (only the weights the views use, Latin only).
import "@fontsource/instrument-sans/latin-400.css";
import "@fontsource/instrument-sans/latin-500.css";
import "@fontsource/instrument-sans/latin-600.css";
import "@fontsource/instrument-sans/latin-700.css";
import "@fontsource/bricolage-grotesque/latin-700.css";
import "@fontsource/bricolage-grotesque/latin-800.css";
import "@fontsource/ibm-plex-mono/latin-400.css";
import "@fontsource/ibm-plex-mono/latin-500.css";
import "@fontsource/ibm-plex-mono/latin-600.css";
import "../styles/main.css";
import "../styles/emoji.css";
import "../styles/shell.css";
import { App } from "./App";

// Held for the page's whole life: the callback's promise never settles.
try {
  navigator.locks?.request("orvela-keepalive", () => new Promise<void>(() => {})).catch(() => {});
} catch {
  // no Web Locks here: nothing to hold
}

const EDITABLE = "input, textarea, [contenteditable=true], [contenteditable='']";
document.addEventListener("contextmenu", (e) => {
  const target = e.target;
  if (target instanceof Element && target.closest(EDITABLE)) return;
  e.preventDefault();
});

createRoot(document.getElementById("root")!).render(<App />);
