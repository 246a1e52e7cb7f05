// The main window's settings view: a navigation column (five sections, support links, sign out and
// quit) and the chosen section. The shell lays it over the page and discards it when it closes, so
// every open starts on General with fresh state.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { menuMove } from "../components/ui/keys";
import { invoke } from "../../shell";
import type { ThemeSetting } from "../logic/theme";
import {
  IconAbout,
  IconBell,
  IconBrain,
  IconChip,
  IconContact,
  IconGeneral,
  IconHealth,
  IconHelp,
  IconKeyboard,
  IconLock,
  IconNotes,
  IconPortable,
  IconPower,
  IconSignOut,
  IconStartup,
  IconTheme,
} from "./icons";
import {
  ABOUT_ROWS,
  FIRST_SECTION,
  SECTIONS,
  THEME_PILLS,
  fetchLocalServerOn,
  quitApp,
  switchLocalServer,
  type SectionId,
} from "./model";
import { Pills, Row, RowGroup, SectionHeader, SubHeader, Switch } from "./parts";
import * as st from "./styles";
import { BrainHealthSection } from "./BrainHealthPanel";
import { PersonalBrainSection } from "./PersonalBrainSection";
import { PortableBrainSection } from "./PortableBrainSection";
import type { BrainReport } from "./brain";
import { usePersonalBrain } from "./usePersonalBrain";

export type SettingsPanelProps = {
  theme: ThemeSetting;
  onSetTheme: (value: ThemeSetting) => void;
  privateOn: boolean;
  onSetPrivateOn: (value: boolean) => void;
  notificationsOn: boolean;
  onSetNotificationsOn: (value: boolean) => void;
  onClose: () => void;
  onOpenReleaseNotes: () => void;
  // Where a brain export or import says how it ended.
  brainReport: BrainReport;
};

const SECTION_ICONS: Record<SectionId, () => ReactNode> = {
  general: () => <IconGeneral />,
  personalbrain: () => <IconBrain />,
  brainhealth: () => <IconHealth />,
  portable: () => <IconPortable />,
  about: () => <IconAbout />,
};

export function SettingsPanel(props: SettingsPanelProps) {
  const [section, setSection] = useState<SectionId>(FIRST_SECTION);
  const [localServerOn, setLocalServerOn] = useState(true);
  // Once the user has pressed the switch, a late answer to the opening question must not undo it.
  const serverTouched = useRef(false);
  const brain = usePersonalBrain();

  useEffect(() => {
    let gone = false;
    void fetchLocalServerOn(invoke).then((on) => {
      if (!gone && on !== null && !serverTouched.current) setLocalServerOn(on);
    });
    return () => {
      gone = true;
    };
  }, []);

  const onLocalServer = (): void => {
    serverTouched.current = true;
    void switchLocalServer(invoke, localServerOn, setLocalServerOn);
  };

  // The up and down arrows move between the navigation's buttons as Tab does.
  const onNavKey = (e: KeyboardEvent<HTMLElement>): void => {
    const buttons = Array.from(e.currentTarget.querySelectorAll<HTMLElement>("button"));
    const next = menuMove(buttons.indexOf(document.activeElement as HTMLElement), buttons.length, e.key);
    if (next === null || (e.key !== "ArrowDown" && e.key !== "ArrowUp")) return;
    e.preventDefault();
    buttons[next]?.focus();
  };

  return (
    <div style={st.panel} onClick={(e) => e.stopPropagation()}>
      <nav style={st.nav} aria-label="Settings" onKeyDown={onNavKey}>
        <button type="button" aria-label="Close settings" style={st.closeButton} onClick={props.onClose}>
          ×
        </button>
        <div style={st.navList}>
          {SECTIONS.map((s) => (
            <NavButton
              key={s.id}
              icon={SECTION_ICONS[s.id]()}
              label={s.label}
              current={s.id === section}
              onPress={() => setSection(s.id)}
            />
          ))}
          <div style={st.supportHeading}>Support</div>
          <NavButton icon={<IconNotes />} label="Release Notes" onPress={props.onOpenReleaseNotes} />
          <NavButton icon={<IconHelp />} label="Help Center" />
          <NavButton icon={<IconContact />} label="Contact Support" />
        </div>
        <div style={{ flex: 1 }} />
        <div style={st.hairline} />
        <div style={st.navList}>
          <NavButton icon={<IconSignOut />} label="Sign out" />
          <NavButton icon={<IconPower />} label="Quit Orvela" onPress={() => void quitApp(invoke)} />
        </div>
      </nav>
      <div style={st.content} role="region" aria-label={sectionLabel(section)}>
        {section === "general" && (
          <GeneralSection {...props} localServerOn={localServerOn} onLocalServer={onLocalServer} />
        )}
        {section === "personalbrain" && <PersonalBrainSection brain={brain} />}
        {section === "brainhealth" && <BrainHealthSection />}
        {section === "portable" && <PortableBrainSection report={props.brainReport} />}
        {section === "about" && <AboutSection />}
      </div>
    </div>
  );
}

function sectionLabel(id: SectionId): string {
  return SECTIONS.find((s) => s.id === id)?.label ?? "";
}

function NavButton({
  icon,
  label,
  current = false,
  onPress,
}: {
  icon: ReactNode;
  label: string;
  current?: boolean;
  onPress?: () => void;
}) {
  return (
    <button
      type="button"
      style={current ? st.navButtonCurrent : st.navButton}
      aria-current={current ? "page" : undefined}
      onClick={onPress}
    >
      <span style={st.navIcon} aria-hidden="true">
        {icon}
      </span>
      <span>{label}</span>
    </button>
  );
}

function GeneralSection(
  props: SettingsPanelProps & { localServerOn: boolean; onLocalServer: () => void },
) {
  return (
    <>
      <SectionHeader title="General" description="Appearance and notification preferences." />
      <RowGroup>
        <Row icon={<IconTheme />} label="Theme" description="Latte, Espresso, or follow system">
          <Pills label="Theme" options={THEME_PILLS} value={props.theme} onPick={props.onSetTheme} />
        </Row>
        <Row icon={<IconLock />} label="Private Mode" description="Recordings never leave your PC">
          <Switch on={props.privateOn} label="Private Mode" onPress={() => props.onSetPrivateOn(!props.privateOn)} />
        </Row>
        <Row icon={<IconBell />} label="Notifications" description="Alerts when tasks complete or fail">
          <Switch
            on={props.notificationsOn}
            label="Notifications"
            onPress={() => props.onSetNotificationsOn(!props.notificationsOn)}
          />
        </Row>
      </RowGroup>

      <SubHeader title="Background activity" description="Control the local AI server." />
      <RowGroup>
        <Row icon={<IconChip />} label="Local AI server" description="Runs the bundled model for the AI brain">
          <Switch on={props.localServerOn} label="Local AI server" onPress={props.onLocalServer} />
        </Row>
      </RowGroup>

      <SubHeader title="Advanced" description="Power user options." />
      <RowGroup>
        <Row icon={<IconStartup />} label="Startup behavior" description="Launch Orvela when you log in">
          <span style={st.chevron}>›</span>
        </Row>
        <Row icon={<IconKeyboard />} label="Keyboard shortcuts" description="Hotkeys for recording and replay">
          <span style={st.chevron}>›</span>
        </Row>
      </RowGroup>
    </>
  );
}

function AboutSection() {
  return (
    <>
      <SectionHeader title="About" description="Version info and data practices." />
      <RowGroup>
        {ABOUT_ROWS.map((r) => (
          <Row key={r.label} label={r.label} description={r.description}>
            <span style={st.rowValue}>{r.value}</span>
          </Row>
        ))}
      </RowGroup>
    </>
  );
}
