// The reveal at start: the main window loads hidden behind the splash; some time after the shell
// mounts it is shown and focused, its icon follows the theme, and a moment later the splash closes.

export const REVEAL_AFTER_MS = 1700;
export const SPLASH_CLOSE_DELAY_MS = 160;

export type RevealDeps = {
  showMain(): Promise<unknown>;
  focusMain(): Promise<unknown>;
  // Sets the application icon; its failure is ignored.
  setIcon(): Promise<unknown>;
  wait(ms: number): Promise<void>;
  // Closes the splash window when it exists.
  closeSplash(): Promise<unknown>;
  // True once the shell has gone away: the sequence stops where it is.
  cancelled(): boolean;
};

// Resolves to whether the splash was asked to close. A failure of showing, focusing, finding or
// closing ends the sequence silently (the splash then stays).
export async function revealMainWindow(d: RevealDeps): Promise<boolean> {
  try {
    await d.showMain();
    if (d.cancelled()) return false;
    await d.focusMain();
    if (d.cancelled()) return false;
    try {
      d.setIcon().catch(() => {});
    } catch {
      // the icon is cosmetic: its failure never holds the splash
    }
    await d.wait(SPLASH_CLOSE_DELAY_MS);
    if (d.cancelled()) return false;
    await d.closeSplash();
    return true;
  } catch {
    return false;
  }
}
