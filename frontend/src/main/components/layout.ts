// The width of the home view's centred column: the header's content, the banners and the task list
// line up on it in a wide window.
export const HOME_COLUMN_WIDTH = 880;
