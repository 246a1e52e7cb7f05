// The stored theme setting and the theme it resolves to. Applying a theme sets data-theme on the
// root element (the stylesheet's palettes hang on it) and the matching application icon.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../shell";
import { readKey, THEME_KEY, writeKey } from "../logic/storage";
import {
  DARK_QUERY,
  parseThemeSetting,
  resolveTheme,
  toggledTheme,
  type ResolvedTheme,
  type ThemeSetting,
} from "../logic/theme";

export const THEME_ANIM_MS = 300;

function darkQuery(): MediaQueryList | null {
  try {
    return typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

function systemPrefersDark(): boolean {
  return darkQuery()?.matches ?? false;
}

export type ThemeApi = {
  theme: ThemeSetting;
  resolvedTheme: ResolvedTheme;
  setTheme(value: ThemeSetting): void;
  toggleTheme(): void;
};

export function useTheme(): ThemeApi {
  const [theme, setThemeState] = useState<ThemeSetting>(() => parseThemeSetting(readKey(THEME_KEY)));
  const [resolvedTheme, setResolved] = useState<ResolvedTheme>(() => resolveTheme(theme, systemPrefersDark()));
  const resolvedRef = useRef(resolvedTheme);
  const animTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Applied once at mount and on every change of the setting; while the setting is "system" the
  // system's preference is followed until the setting changes.
  useEffect(() => {
    const apply = () => {
      const resolved = resolveTheme(theme, systemPrefersDark());
      resolvedRef.current = resolved;
      setResolved(resolved);
      document.documentElement.setAttribute("data-theme", resolved);
      invoke("set_app_icon", { dark: resolved === "dark" }).catch((e) => console.warn("set_app_icon failed:", e));
    };
    apply();
    if (theme !== "system") return;
    const query = darkQuery();
    if (!query) return;
    query.addEventListener("change", apply);
    return () => query.removeEventListener("change", apply);
  }, [theme]);

  useEffect(
    () => () => {
      if (animTimer.current !== null) clearTimeout(animTimer.current);
    },
    [],
  );

  const setTheme = useCallback((value: ThemeSetting) => {
    const root = document.documentElement;
    root.classList.add("theme-anim");
    if (animTimer.current !== null) clearTimeout(animTimer.current);
    animTimer.current = setTimeout(() => {
      animTimer.current = null;
      root.classList.remove("theme-anim");
    }, THEME_ANIM_MS);
    writeKey(THEME_KEY, value);
    setThemeState(value);
  }, []);

  const toggleTheme = useCallback(() => setTheme(toggledTheme(resolvedRef.current)), [setTheme]);

  return { theme, resolvedTheme, setTheme, toggleTheme };
}
