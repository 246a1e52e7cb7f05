// The theme rule, shared with the inline scripts of index.html and splash.html: dark only when the
// stored value is "dark", or "system" while the system prefers dark; light in every other case.

export type ThemeSetting = "light" | "dark" | "system";
export type ResolvedTheme = "light" | "dark";

export const DARK_QUERY = "(prefers-color-scheme: dark)";

// The stored text as a setting: any other text (or none) reads as "light".
export function parseThemeSetting(text: string | null): ThemeSetting {
  if (text === "dark" || text === "system") return text;
  return "light";
}

export function resolveTheme(setting: ThemeSetting, systemPrefersDark: boolean): ResolvedTheme {
  if (setting === "dark") return "dark";
  if (setting === "system" && systemPrefersDark) return "dark";
  return "light";
}

// The toggle sets the other theme explicitly, so toggling from "system" stores "light" or "dark".
export function toggledTheme(resolved: ResolvedTheme): ThemeSetting {
  return resolved === "dark" ? "light" : "dark";
}

// The interface's names of the two themes.
export function themeName(resolved: ResolvedTheme): "Latte" | "Espresso" {
  return resolved === "dark" ? "Espresso" : "Latte";
}
