// The building blocks of the settings sections: headers, row groups, rows, switches, theme pills.
import { Children, Fragment, useRef, type KeyboardEvent, type ReactNode } from "react";
import { radioMove } from "../components/ui/keys";
import * as st from "./styles";

export function SectionHeader({ title, description }: { title: string; description: ReactNode }) {
  return (
    <>
      <h2 style={st.sectionTitle}>{title}</h2>
      <p style={st.sectionDescription}>{description}</p>
    </>
  );
}

export function SubHeader({ title, description }: { title: string; description: string }) {
  return (
    <>
      <h3 style={st.subTitle}>{title}</h3>
      <p style={st.subDescription}>{description}</p>
    </>
  );
}

// A rounded group of rows with hairline dividers between them.
export function RowGroup({ children }: { children: ReactNode }) {
  return (
    <div style={st.group}>
      {Children.toArray(children).map((child, i) => (
        <Fragment key={i}>
          {i > 0 && <div style={st.divider} />}
          {child}
        </Fragment>
      ))}
    </div>
  );
}

export function Row({
  icon,
  label,
  description,
  children,
}: {
  icon?: ReactNode;
  label: string;
  description: string;
  children?: ReactNode;
}) {
  return (
    <div style={st.row}>
      {icon && <div style={st.rowIcon}>{icon}</div>}
      <div style={st.rowText}>
        <div style={st.rowLabel}>{label}</div>
        <div style={st.rowDescription}>{description}</div>
      </div>
      {children}
    </div>
  );
}

export function Switch({ on, label, onPress }: { on: boolean; label: string; onPress: () => void }) {
  return (
    <button type="button" role="switch" aria-checked={on} aria-label={label} style={st.switchTrack(on)} onClick={onPress}>
      <span style={st.switchKnob(on)} />
    </button>
  );
}

// One named group of choices: a radio group that the Tab key enters on the chosen pill and the arrow
// keys move through, choosing as they go.
export function Pills<T extends string>({
  label,
  options,
  value,
  onPick,
}: {
  label: string;
  options: readonly { value: T; label: string }[];
  value: T;
  onPick: (value: T) => void;
}) {
  const strip = useRef<HTMLDivElement>(null);
  const chosen = options.findIndex((o) => o.value === value);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const radios = Array.from(strip.current?.querySelectorAll<HTMLElement>('[role="radio"]') ?? []);
    const next = radioMove(radios.indexOf(document.activeElement as HTMLElement), options.length, e.key);
    if (next === null) return;
    e.preventDefault();
    onPick(options[next].value);
    radios[next]?.focus();
  };
  return (
    <div ref={strip} style={st.pillStrip} role="radiogroup" aria-label={label} onKeyDown={onKeyDown}>
      {options.map((o, i) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          tabIndex={i === (chosen < 0 ? 0 : chosen) ? 0 : -1}
          style={o.value === value ? st.pillCurrent : st.pill}
          onClick={() => onPick(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
