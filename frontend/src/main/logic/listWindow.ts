// Which rows of a long list to draw: the rows are laid out one under the other (their measured
// heights, or an estimate until measured, with a gap between them) and only those that meet the
// visible part of the list, widened by a margin above and below, are drawn.

export type RowLayout = {
  tops: number[];
  heights: number[];
  total: number;
};

export function layoutRows(
  keys: readonly string[],
  measured: ReadonlyMap<string, number>,
  estimate: number,
  gap: number,
): RowLayout {
  const tops: number[] = new Array(keys.length);
  const heights: number[] = new Array(keys.length);
  let y = 0;
  for (let i = 0; i < keys.length; i++) {
    const h = measured.get(keys[i]) ?? estimate;
    tops[i] = y;
    heights[i] = h;
    y += h + gap;
  }
  return { tops, heights, total: keys.length ? y - gap : 0 };
}

// The first and last index (inclusive) of the rows that meet [from, to] in the list's own
// coordinates; [0, -1] when none does.
export function rowsBetween(layout: RowLayout, from: number, to: number): [number, number] {
  const { tops, heights } = layout;
  const n = tops.length;
  // the first row whose bottom reaches `from`
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] + heights[mid] < from) lo = mid + 1;
    else hi = mid;
  }
  const first = lo;
  // the last row whose top is not below `to`
  lo = first;
  hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] <= to) lo = mid + 1;
    else hi = mid;
  }
  const last = lo - 1;
  return last < first ? [0, -1] : [first, last];
}

// How far a row picked up from the keyboard moves for an arrow key: onto the nearest row top below
// (down) or above (up) its top now; 0 when there is none that way. Tops within 1 px count as the
// same place.
export function stepToNextRow(tops: Iterable<number>, currentTop: number, down: boolean): number {
  let best: number | null = null;
  for (const top of tops) {
    const dy = top - currentTop;
    if (down ? dy > 1 && (best === null || dy < best) : dy < -1 && (best === null || dy > best)) best = dy;
  }
  return best ?? 0;
}
