// The settings view of the main window (placeholder until the panel lands).
export type ThemeSetting = "light" | "dark" | "system";

export type SettingsPanelProps = {
  theme: ThemeSetting;
  onSetTheme: (value: ThemeSetting) => void;
  privateOn: boolean;
  onSetPrivateOn: (value: boolean) => void;
  notificationsOn: boolean;
  onSetNotificationsOn: (value: boolean) => void;
  onClose: () => void;
  onOpenReleaseNotes: () => void;
};

export function SettingsPanel(props: SettingsPanelProps) {
  return (
    <div>
      <button onClick={props.onClose}>×</button>
    </div>
  );
}
