// A hover tooltip under its anchor, drawn with the stylesheet's "ui-tooltip" class.
import { useState, type CSSProperties, type ReactNode } from "react";

type TipProps = {
  text: string;
  children: ReactNode;
  // false hides the tooltip while the anchor still takes the hover
  enabled?: boolean;
  // "end" keeps the tooltip inside the window for anchors at its right edge
  align?: "center" | "end";
  style?: CSSProperties;
};

export function Tip({ text, children, enabled = true, align = "center", style }: TipProps) {
  const [hover, setHover] = useState(false);
  const place: CSSProperties =
    align === "end" ? { top: "calc(100% + 8px)", right: 6 } : { top: "calc(100% + 8px)", left: "50%", transform: "translateX(-50%)" };
  return (
    <span
      style={{ position: "relative", display: "inline-flex", ...style }}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onMouseDown={() => setHover(false)}
      // A button reached from the keyboard shows its tooltip too.
      onFocus={(e) => {
        if (e.target instanceof HTMLButtonElement && e.target.matches(":focus-visible")) setHover(true);
      }}
      onBlur={() => setHover(false)}
    >
      {children}
      {hover && enabled && (
        <span role="tooltip" className={align === "end" ? "ui-tooltip tip-end" : "ui-tooltip"} style={place}>
          {text}
        </span>
      )}
    </span>
  );
}
