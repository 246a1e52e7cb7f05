// A pop-up menu as desktop programs have them: focus moves to its first item when it opens, the
// arrow keys (and Home and End) move between the enabled items, Escape closes it and puts focus back
// on what opened it, Tab closes it and moves on. Items are buttons with role "menuitem".
import { useEffect, useRef, type CSSProperties, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { menuMove } from "./keys";

export type MenuProps = {
  label: string;
  onClose(): void;
  // The button that opened the menu: focus returns there when Escape closes it.
  returnFocus?: RefObject<HTMLElement | null>;
  className?: string;
  style?: CSSProperties;
  children: ReactNode;
};

// The look of every pop-up menu; each menu adds where it stands and how wide it is.
export const menuSurface: CSSProperties = {
  background: "var(--menu-bg)",
  border: "1px solid var(--border)",
  borderRadius: 10,
  boxShadow: "var(--shadow-dropdown)",
  padding: 6,
  animation: "fadein .14s var(--ease-default)",
};

const ITEMS = '[role="menuitem"]:not([disabled]):not([aria-disabled="true"])';

export function Menu({ label, onClose, returnFocus, className, style, children }: MenuProps) {
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    ref.current?.querySelector<HTMLElement>(ITEMS)?.focus();
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
      returnFocus?.current?.focus();
      return;
    }
    if (e.key === "Tab") {
      onClose();
      return;
    }
    const items = Array.from(ref.current?.querySelectorAll<HTMLElement>(ITEMS) ?? []);
    const next = menuMove(items.indexOf(document.activeElement as HTMLElement), items.length, e.key);
    if (next === null) return;
    e.preventDefault();
    items[next]?.focus();
  };

  return (
    <div
      ref={ref}
      role="menu"
      aria-label={label}
      className={className}
      style={style}
      onKeyDown={onKeyDown}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
    >
      {children}
    </div>
  );
}

// Keys on a menu's button: the down arrow opens the menu as Enter and Space do.
export function onMenuButtonKey(e: KeyboardEvent<HTMLElement>, open: () => void): void {
  if (e.key === "ArrowDown") {
    e.preventDefault();
    open();
  }
}
