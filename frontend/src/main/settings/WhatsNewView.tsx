// The release notes (placeholder until the view lands).
export type WhatsNewViewProps = { onBack: () => void };

export function WhatsNewView(_props: WhatsNewViewProps) {
  return <div />;
}
