// Keyboard rules shared by the pages' menus and dialogs, kept apart from React so that they can be
// tested on their own.

// Where focus goes inside a menu of `count` enabled items for a key: the item index, or null when
// the key does not move within the menu. The arrows wrap around.
export function menuMove(index: number, count: number, key: string): number | null {
  if (count <= 0) return null;
  switch (key) {
    case "ArrowDown":
      return index < 0 ? 0 : (index + 1) % count;
    case "ArrowUp":
      return index < 0 ? count - 1 : (index - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

// Where a group of radios (a row of choices) moves for a key: both arrow pairs step and wrap, Home
// and End go to the ends; null when the key is not one of these.
export function radioMove(index: number, count: number, key: string): number | null {
  const along = key === "ArrowRight" ? "ArrowDown" : key === "ArrowLeft" ? "ArrowUp" : key;
  return menuMove(index, count, along);
}

// The element Tab (or Shift+Tab) moves to inside a dialog of `count` focusable elements, so that
// focus never leaves it: from the last forwards to the first, from the first backwards to the last.
// `index` is -1 when focus is on none of them (the dialog itself).
export function tabTrap(index: number, count: number, shift: boolean): number {
  if (count <= 0) return -1;
  if (index < 0) return shift ? count - 1 : 0;
  if (shift) return index === 0 ? count - 1 : index - 1;
  return index === count - 1 ? 0 : index + 1;
}

// What a dialog counts as focusable.
export const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
