// The width of the home view's column: the header's content, the cards above the list and the
// list itself line up on it, centred in a wide window.
export const HOME_COLUMN_WIDTH = 880;
