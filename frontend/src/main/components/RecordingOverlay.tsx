// The dark layer over the whole page while a recording or a replay runs; the words at the bottom
// point the user at the recorder pill, which they drag and stop.
export type RecordingOverlayProps = { isPlaying: boolean };

export function RecordingOverlay({ isPlaying }: RecordingOverlayProps) {
  return (
    <div
      style={{
        position: "fixed",
        inset: 0,
        zIndex: 900,
        background: "#000000",
        backgroundImage: "radial-gradient(rgba(255,255,255,0.03) 1px, transparent 1px)",
        backgroundSize: "24px 24px",
      }}
    >
      <div
        style={{
          position: "absolute",
          left: 0,
          right: 0,
          bottom: 28,
          textAlign: "center",
          fontSize: 12,
          color: "rgba(255,255,255,0.35)",
        }}
      >
        {isPlaying ? "Replaying" : "Recording"} — drag to reposition · click ■ to stop
      </div>
    </div>
  );
}
