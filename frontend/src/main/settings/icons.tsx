// 16 px line icons of the settings panel: one stroke colour (the current text colour), no fill.
import type { ReactNode, SVGProps } from "react";

type IconProps = Omit<SVGProps<SVGSVGElement>, "children"> & { size?: number };

function Icon({ size = 16, children, ...rest }: IconProps & { children: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.4}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      style={{ flexShrink: 0, display: "block" }}
      {...rest}
    >
      {children}
    </svg>
  );
}

// Sliders: general preferences.
export const IconGeneral = (p: IconProps) => (
  <Icon {...p}>
    <path d="M2.5 4.5h6M11.5 4.5h2M2.5 11.5h2M7.5 11.5h6" />
    <circle cx="10" cy="4.5" r="1.5" />
    <circle cx="6" cy="11.5" r="1.5" />
  </Icon>
);

// Two lobes: the personal brain.
export const IconBrain = (p: IconProps) => (
  <Icon {...p}>
    <path d="M8 3.5v9.5" />
    <path d="M8 3.5A2.2 2.2 0 0 0 4.2 3.8 2.2 2.2 0 0 0 2.6 7.2 2.3 2.3 0 0 0 3.5 11 2.3 2.3 0 0 0 8 13" />
    <path d="M8 3.5A2.2 2.2 0 0 1 11.8 3.8 2.2 2.2 0 0 1 13.4 7.2 2.3 2.3 0 0 1 12.5 11 2.3 2.3 0 0 1 8 13" />
    <path d="M5.5 6.8a1.6 1.6 0 0 0 2.5.4M10.5 6.8a1.6 1.6 0 0 1-2.5.4" />
  </Icon>
);

// A pulse line: brain health.
export const IconHealth = (p: IconProps) => (
  <Icon {...p}>
    <path d="M1.5 8h3l1.5-3.5 2.5 7 1.5-3.5h4.5" />
  </Icon>
);

// A box with an arrow out of it: the portable brain.
export const IconPortable = (p: IconProps) => (
  <Icon {...p}>
    <path d="M2.5 6.5v6a1 1 0 0 0 1 1h9a1 1 0 0 0 1-1v-6" />
    <path d="M8 10V2M5.5 4.5 8 2l2.5 2.5" />
  </Icon>
);

// A circled "i": about.
export const IconAbout = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="8" cy="8" r="6" />
    <path d="M8 7.5v3.5M8 5h.01" />
  </Icon>
);

// A page with lines: release notes.
export const IconNotes = (p: IconProps) => (
  <Icon {...p}>
    <path d="M4 1.5h5.5L12.5 4.5v9a1 1 0 0 1-1 1h-7.5a1 1 0 0 1-1-1v-11a1 1 0 0 1 1-1z" />
    <path d="M5.5 8h5M5.5 10.5h5M5.5 5.5h2" />
  </Icon>
);

// A circled question mark: help.
export const IconHelp = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="8" cy="8" r="6" />
    <path d="M6.3 6.2a1.8 1.8 0 0 1 3.4.6c0 1.2-1.7 1.5-1.7 2.4M8 11.3h.01" />
  </Icon>
);

// A speech bubble: contact.
export const IconContact = (p: IconProps) => (
  <Icon {...p}>
    <path d="M2.5 3.5h11v7.5h-6.5l-3 2.5V11h-1.5z" />
  </Icon>
);

// A door with an arrow leaving it: sign out.
export const IconSignOut = (p: IconProps) => (
  <Icon {...p}>
    <path d="M6.5 2.5h-3a1 1 0 0 0-1 1v9a1 1 0 0 0 1 1h3" />
    <path d="M10.5 11 13.5 8l-3-3M13.5 8h-7" />
  </Icon>
);

// The power symbol: quit.
export const IconPower = (p: IconProps) => (
  <Icon {...p}>
    <path d="M8 1.8v5.7" />
    <path d="M4.6 4.1a5 5 0 1 0 6.8 0" />
  </Icon>
);

// Half sun, half moon: the theme.
export const IconTheme = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="8" cy="8" r="5.5" />
    <path d="M8 2.5a5.5 5.5 0 0 1 0 11z" fill="currentColor" />
  </Icon>
);

// A padlock: private mode.
export const IconLock = (p: IconProps) => (
  <Icon {...p}>
    <rect x="3" y="7" width="10" height="7" rx="1.5" />
    <path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" />
  </Icon>
);

// A bell: notifications.
export const IconBell = (p: IconProps) => (
  <Icon {...p}>
    <path d="M4 11.5V7a4 4 0 0 1 8 0v4.5l1 1H3z" />
    <path d="M6.7 14a1.4 1.4 0 0 0 2.6 0" />
  </Icon>
);

// A chip: the local AI server.
export const IconChip = (p: IconProps) => (
  <Icon {...p}>
    <rect x="4" y="4" width="8" height="8" rx="1.2" />
    <path d="M6.5 6.5h3v3h-3z" />
    <path d="M6 1.5V4M10 1.5V4M6 12v2.5M10 12v2.5M1.5 6H4M1.5 10H4M12 6h2.5M12 10h2.5" />
  </Icon>
);

// A play triangle in a circle: start-up behaviour.
export const IconStartup = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="8" cy="8" r="6" />
    <path d="M6.8 5.6 10.4 8l-3.6 2.4z" />
  </Icon>
);

// A keyboard: shortcuts.
export const IconKeyboard = (p: IconProps) => (
  <Icon {...p}>
    <rect x="1.5" y="4" width="13" height="8" rx="1.5" />
    <path d="M4 6.5h.01M6.5 6.5h.01M9 6.5h.01M11.5 6.5h.01M5 9.5h6" />
  </Icon>
);
