// A tooltip under its anchor, drawn with the stylesheet's "ui-tooltip" class. It shows while the
// pointer is over the anchor and while the keyboard has focused a control inside it, hides on a
// press and on Escape, and is moved along its row to stay inside the window, its pointer still
// over the anchor.
import { useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { placeTip } from "./tipPlace";

type TipProps = {
  text: string;
  children: ReactNode;
  // false hides the tooltip while the anchor still takes the hover
  enabled?: boolean;
  // Accepted for older callers: every tooltip is now kept inside the window by measuring it.
  align?: "center" | "end";
  style?: CSSProperties;
};

export function Tip({ text, children, enabled = true, style }: TipProps) {
  const [hover, setHover] = useState(false);
  const [focused, setFocused] = useState(false);
  const [shift, setShift] = useState(0);
  const [arrow, setArrow] = useState<number | null>(null);
  const anchor = useRef<HTMLSpanElement>(null);
  const tip = useRef<HTMLSpanElement>(null);
  const shown = (hover || focused) && enabled;

  // Measured before the first paint of the tooltip and again when its text changes.
  useLayoutEffect(() => {
    if (!shown || !anchor.current || !tip.current) return;
    const a = anchor.current.getBoundingClientRect();
    const width = tip.current.offsetWidth;
    const place = placeTip(a.left + a.width / 2, width, document.documentElement.clientWidth);
    setShift(place.shift);
    // The pointer is placed from the inside of the tooltip's border.
    setArrow(place.arrow - tip.current.clientLeft);
  }, [shown, text]);

  const place: CSSProperties = {
    top: "calc(100% + 8px)",
    left: "50%",
    transform: `translateX(calc(-50% + ${shift}px))`,
    ...(arrow === null ? {} : ({ "--tip-arrow": `${arrow}px` } as CSSProperties)),
  };
  return (
    <span
      ref={anchor}
      style={{ position: "relative", display: "inline-flex", ...style }}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onMouseDown={() => {
        setHover(false);
        setFocused(false);
      }}
      onFocus={(e) => setFocused(e.target instanceof Element && e.target.matches(":focus-visible"))}
      onBlur={() => setFocused(false)}
      onKeyDown={(e) => {
        if (e.key === "Escape" && shown) {
          setHover(false);
          setFocused(false);
        }
      }}
    >
      {children}
      {shown && (
        <span ref={tip} role="tooltip" className="ui-tooltip" style={place}>
          {text}
        </span>
      )}
    </span>
  );
}
