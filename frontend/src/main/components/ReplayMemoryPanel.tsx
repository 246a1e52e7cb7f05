// The replay memory of a task's pattern: the automation risk level and the steps that failed, each
// with Retry, Skip and Disable.
export type ReplayMemoryPanelProps = { patternId: string | null };

export function ReplayMemoryPanel({ patternId }: ReplayMemoryPanelProps) {
  if (!patternId) return null;
  return null;
}
