// A modal dialog: a scrim over the window with a card on it. Focus moves into the card when it
// opens (to `initialFocus`, else its first focusable element), Tab and Shift+Tab stay inside it,
// Escape and a press on the scrim close it, and focus returns to what had it before.
import { useEffect, useRef, type CSSProperties, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { FOCUSABLE, tabTrap } from "./keys";

export type ModalProps = {
  label: string;
  onClose(): void;
  initialFocus?: RefObject<HTMLElement | null>;
  scrimStyle?: CSSProperties;
  cardStyle?: CSSProperties;
  cardClassName?: string;
  children: ReactNode;
};

export function Modal({ label, onClose, initialFocus, scrimStyle, cardStyle, cardClassName, children }: ModalProps) {
  const card = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const first = initialFocus?.current ?? card.current?.querySelector<HTMLElement>(FOCUSABLE) ?? card.current;
    first?.focus();
    return () => {
      if (before && before.isConnected) before.focus();
    };
    // Focus moves in once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close.current();
      return;
    }
    if (e.key !== "Tab") return;
    // Shown elements in the Tab order; a group that Tab enters at one member (a radio group's other
    // radios, tabIndex -1) counts only that member.
    const items = Array.from(card.current?.querySelectorAll<HTMLElement>(FOCUSABLE) ?? []).filter(
      (el) => el === document.activeElement || (el.offsetParent !== null && el.tabIndex >= 0),
    );
    e.preventDefault();
    const next = tabTrap(items.indexOf(document.activeElement as HTMLElement), items.length, e.shiftKey);
    (next < 0 ? card.current : items[next])?.focus();
  };

  return (
    <div
      style={{ position: "absolute", inset: 0, zIndex: 300, background: "var(--overlay-scrim)", ...scrimStyle }}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close.current();
      }}
    >
      <div
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        className={cardClassName}
        style={{ outline: "none", ...cardStyle }}
        onKeyDown={onKeyDown}
      >
        {children}
      </div>
    </div>
  );
}
