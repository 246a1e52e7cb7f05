// The building blocks of the settings sections: headers, row groups, rows, switches, theme pills.
import { Children, Fragment, type ReactNode } from "react";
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

export function Pills<T extends string>({
  options,
  value,
  onPick,
}: {
  options: readonly { value: T; label: string }[];
  value: T;
  onPick: (value: T) => void;
}) {
  return (
    <div style={st.pillStrip} role="radiogroup">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          style={o.value === value ? st.pillCurrent : st.pill}
          onClick={() => onPick(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
