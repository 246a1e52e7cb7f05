import { describe, expect, it } from "vitest";
import { menuMove, radioMove, tabTrap } from "./keys";

describe("menuMove", () => {
  it.each([
    // index, count, key, expected
    [-1, 3, "ArrowDown", 0],
    [-1, 3, "ArrowUp", 2],
    [0, 3, "ArrowDown", 1],
    [2, 3, "ArrowDown", 0],
    [0, 3, "ArrowUp", 2],
    [1, 3, "Home", 0],
    [1, 3, "End", 2],
    [1, 3, "Enter", null],
    [0, 0, "ArrowDown", null],
  ] as const)("from %i of %i by %s goes to %s", (index, count, key, expected) => {
    expect(menuMove(index, count, key)).toBe(expected);
  });
});

describe("radioMove", () => {
  it.each([
    [0, 3, "ArrowRight", 1],
    [0, 3, "ArrowDown", 1],
    [2, 3, "ArrowRight", 0],
    [0, 3, "ArrowLeft", 2],
    [1, 3, "ArrowUp", 0],
    [2, 3, "Home", 0],
    [0, 3, "End", 2],
    [-1, 3, "ArrowLeft", 2],
    [1, 3, " ", null],
    [0, 0, "ArrowRight", null],
  ] as const)("from %i of %i by %s goes to %s", (index, count, key, expected) => {
    expect(radioMove(index, count, key)).toBe(expected);
  });
});

describe("tabTrap", () => {
  it.each([
    [0, 3, false, 1],
    [2, 3, false, 0],
    [0, 3, true, 2],
    [2, 3, true, 1],
    [-1, 3, false, 0],
    [-1, 3, true, 2],
    [0, 1, false, 0],
    [0, 0, false, -1],
  ] as const)("from %i of %i (shift %s) goes to %i", (index, count, shift, expected) => {
    expect(tabTrap(index, count, shift)).toBe(expected);
  });
});
