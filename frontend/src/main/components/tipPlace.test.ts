import { describe, expect, it } from "vitest";
import { TIP_EDGE_MARGIN, placeTip } from "./tipPlace";

describe("placeTip", () => {
  it.each([
    // anchor centre, tooltip width, window width, shift, arrow
    ["centred where it fits", 500, 100, 1000, 0, 50],
    ["at the left edge (Back)", 24, 60, 1000, 14, 16],
    ["at the right edge (Close)", 977, 60, 1000, -15, 45],
    ["touching the margin exactly", 38, 60, 1000, 0, 30],
    ["pointer kept off the left corner", 2, 60, 1000, 36, 12],
    ["pointer kept off the right corner", 999, 60, 1000, -37, 48],
    ["wider than the window: left edge in view", 100, 300, 200, 58, 92],
  ])("%s", (_name, centre, width, win, shift, arrow) => {
    const p = placeTip(centre, width, win);
    expect(p.shift).toBeCloseTo(shift);
    expect(p.arrow).toBeCloseTo(arrow);
  });

  it("keeps every tooltip inside the window across the whole row", () => {
    for (let centre = 0; centre <= 800; centre += 7) {
      const { shift } = placeTip(centre, 140, 800);
      const left = centre - 70 + shift;
      expect(left).toBeGreaterThanOrEqual(TIP_EDGE_MARGIN);
      expect(left + 140).toBeLessThanOrEqual(800 - TIP_EDGE_MARGIN);
    }
  });
});
