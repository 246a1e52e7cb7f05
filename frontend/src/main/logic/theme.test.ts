import { describe, expect, it } from "vitest";
import { readKey, THEME_KEY, type StorageLike } from "./storage";
import { parseThemeSetting, resolveTheme, themeName, toggledTheme, type ThemeSetting } from "./theme";

function store(values: Record<string, string>): () => StorageLike {
  return () => ({
    getItem: (k) => (k in values ? values[k] : null),
    setItem: (k, v) => {
      values[k] = v;
    },
  });
}

const failing: () => StorageLike = () => ({
  getItem: () => {
    throw new Error("SecurityError");
  },
  setItem: () => {
    throw new Error("QuotaExceededError");
  },
});

const unreachable: () => StorageLike = () => {
  throw new Error("storage disabled");
};

describe("theme rule", () => {
  // stored value (undefined: key absent), system prefers dark, expected resolved theme
  const cases: Array<[string, () => StorageLike, boolean, "light" | "dark"]> = [
    ["absent, system light", store({}), false, "light"],
    ["absent, system dark (fresh install starts in Latte)", store({}), true, "light"],
    ["light", store({ [THEME_KEY]: "light" }), true, "light"],
    ["blue", store({ [THEME_KEY]: "blue" }), true, "light"],
    ["Dark (case matters)", store({ [THEME_KEY]: "Dark" }), true, "light"],
    ["empty text", store({ [THEME_KEY]: "" }), true, "light"],
    ["getItem throws", failing, true, "light"],
    ["storage itself throws", unreachable, true, "light"],
    ["system, system light", store({ [THEME_KEY]: "system" }), false, "light"],
    ["system, system dark", store({ [THEME_KEY]: "system" }), true, "dark"],
    ["dark, system light", store({ [THEME_KEY]: "dark" }), false, "dark"],
    ["dark, system dark", store({ [THEME_KEY]: "dark" }), true, "dark"],
  ];
  it.each(cases)("%s", (_name, storage, prefersDark, expected) => {
    const setting = parseThemeSetting(readKey(THEME_KEY, storage));
    expect(resolveTheme(setting, prefersDark)).toBe(expected);
  });

  it("keeps the three known values as they are", () => {
    for (const v of ["light", "dark", "system"] as const) expect(parseThemeSetting(v)).toBe(v);
    expect(parseThemeSetting(null)).toBe("light");
  });
});

describe("theme toggle", () => {
  // stored setting, system prefers dark, value stored by the toggle
  const cases: Array<[ThemeSetting, boolean, ThemeSetting]> = [
    ["light", false, "dark"],
    ["light", true, "dark"],
    ["dark", false, "light"],
    ["dark", true, "light"],
    ["system", true, "light"],
    ["system", false, "dark"],
  ];
  it.each(cases)("from %s (system dark: %s) stores %s", (setting, prefersDark, expected) => {
    expect(toggledTheme(resolveTheme(setting, prefersDark))).toBe(expected);
  });

  it("names the themes", () => {
    expect(themeName("light")).toBe("Latte");
    expect(themeName("dark")).toBe("Espresso");
  });
});
