// What the settings panel shows and does, apart from drawing it: its sections, the theme choices,
// the local model server switch and the fixed release record.
import type { Invoke } from "../../shell";
import type { ThemeSetting } from "../logic/theme";

export type SectionId = "general" | "personalbrain" | "brainhealth" | "portable" | "about";

// Navigation order.
export const SECTIONS: readonly { id: SectionId; label: string }[] = [
  { id: "general", label: "General" },
  { id: "personalbrain", label: "Personal Brain" },
  { id: "brainhealth", label: "Brain Health" },
  { id: "portable", label: "Portable Brain" },
  { id: "about", label: "About" },
];

// The panel opens on this section every time.
export const FIRST_SECTION: SectionId = "general";

export const THEME_PILLS: readonly { value: ThemeSetting; label: string }[] = [
  { value: "light", label: "Latte" },
  { value: "dark", label: "Espresso" },
  { value: "system", label: "Auto" },
];

export const APP_VERSION = __ORVELA_VERSION__;

export const RELEASE = {
  version: APP_VERSION,
  summary: "Small refinements and fixes for a more consistent experience.",
  notes: [
    "A cleaner, more consistent look throughout the app",
    "See what's new any time from Settings",
    "Performance improvements and bug fixes",
  ],
} as const;

export const ABOUT_ROWS: readonly { label: string; description: string; value: string }[] = [
  { label: "Orvela", description: "capture · learn · repeat", value: "v" + APP_VERSION },
  { label: "Your data", description: "Recordings and patterns stay on your PC — always", value: "Local only" },
  { label: "Analytics", description: "We only count installs — no personal data ever", value: "Anonymous" },
];

// The local model server switch starts on; the panel asks the native side when it opens. Resolves
// to the switch's position, or null when the question failed (the failure goes to the console and
// the switch keeps its position).
export async function fetchLocalServerOn(invoke: Invoke): Promise<boolean | null> {
  try {
    const on = await invoke("get_shimmy_enabled");
    if (typeof on !== "boolean") throw new Error("get_shimmy_enabled: not a bool: " + JSON.stringify(on));
    return on;
  } catch (err) {
    console.error("get_shimmy_enabled failed:", err);
    return null;
  }
}

// Pressing the switch: it shows the new position at once, and goes back to the old one when the
// native side refuses it. Resolves to whether the change was accepted.
export async function switchLocalServer(invoke: Invoke, current: boolean, show: (on: boolean) => void): Promise<boolean> {
  const next = !current;
  show(next);
  try {
    await invoke("set_shimmy_enabled", { enabled: next });
    return true;
  } catch {
    show(current);
    return false;
  }
}

// Asks the program to quit; a refusal leaves it running and goes to the console.
export async function quitApp(invoke: Invoke): Promise<void> {
  try {
    await invoke("quit_app");
  } catch (err) {
    console.error("quit_app failed:", err);
  }
}
