// Where a tooltip goes along its row so that it stays inside the window: centred under its anchor
// where it fits, otherwise moved just enough to clear the edge, with its pointer still over the
// anchor's centre.

export type TipPlace = {
  // How far the tooltip moves from the centred position, in pixels (negative: to the left).
  shift: number;
  // Where the pointer stands, from the tooltip's left edge, in pixels.
  arrow: number;
};

// Space kept between a tooltip and the window's edge.
export const TIP_EDGE_MARGIN = 8;
// The pointer never stands closer to a tooltip's side than this, so that it stays off the corners.
export const TIP_ARROW_INSET = 12;

export function placeTip(anchorCentre: number, tipWidth: number, windowWidth: number): TipPlace {
  const centred = anchorCentre - tipWidth / 2;
  const maxLeft = windowWidth - TIP_EDGE_MARGIN - tipWidth;
  // A tooltip wider than the window keeps its left edge in view.
  const left = Math.max(TIP_EDGE_MARGIN, Math.min(centred, maxLeft));
  const shift = left - centred;
  const arrow = Math.max(TIP_ARROW_INSET, Math.min(tipWidth / 2 - shift, tipWidth - TIP_ARROW_INSET));
  return { shift, arrow };
}
