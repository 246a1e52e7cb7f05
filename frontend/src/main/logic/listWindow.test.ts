import { describe, expect, it } from "vitest";
import { layoutRows, rowsBetween, stepToNextRow } from "./listWindow";

describe("row layout", () => {
  it("stacks measured heights and the estimate with gaps between", () => {
    const layout = layoutRows(["a", "b", "c"], new Map([["b", 200]]), 46, 6);
    expect(layout).toEqual({ tops: [0, 52, 258], heights: [46, 200, 46], total: 304 });
  });

  it("is empty for no rows", () => {
    expect(layoutRows([], new Map(), 46, 6)).toEqual({ tops: [], heights: [], total: 0 });
  });
});

describe("the rows in a range", () => {
  // rows of 46 px, 6 px apart: row i spans [52 i, 52 i + 46]
  const keys = Array.from({ length: 100 }, (_, i) => `k${i}`);
  const layout = layoutRows(keys, new Map(), 46, 6);

  it.each([
    [0, 0, [0, 0]],
    [0, 52, [0, 1]],
    [47, 51, [0, -1]],
    [46, 46, [0, 0]],
    [100, 300, [2, 5]],
    [-500, 10, [0, 0]],
    [5150, 9000, [99, 99]],
    [5200, 9000, [0, -1]],
    [-100, 10000, [0, 99]],
  ] as const)("from %d to %d draws %j", (from, to, range) => {
    expect(rowsBetween(layout, from, to)).toEqual(range);
  });

  it("finds nothing in an empty list", () => {
    expect(rowsBetween(layoutRows([], new Map(), 46, 6), 0, 1000)).toEqual([0, -1]);
  });
});

describe("keyboard steps between rows", () => {
  const tops = [0, 52, 104, 300];
  it.each([
    [0, true, 52],
    [0.5, true, 51.5],
    [52, true, 52],
    [104, true, 196],
    [300, true, 0],
    [300, false, -196],
    [52.5, false, -52.5],
    [0, false, 0],
  ])("from %d, %s (down) moves %d", (top, down, dy) => {
    expect(stepToNextRow(tops, top, down)).toBe(dy);
  });
});
