// The recorder pill: the always-on-top bar shown while a recording or a replay runs. It shows the
// mode, a running clock, the frame or step count, the recording's task hint or the replay's feed,
// and a Stop button; the whole body drags the window.
import { useEffect, useRef, useState, type CSSProperties, type MouseEvent } from "react";
import { getCurrentWindow, invoke, invokeText, listen, readReply } from "../shell";
import { elapsedSeconds, formatClock, startTimeFromPayload } from "./logic/clock";
import { EMPTY_FEED, MARKER_LABEL, MARKER_TEXT, markerOf, nextFeed, type FeedEntry, type FeedState } from "./logic/feed";
import { accentOf, nextPillMode, windowSize, type PillMode } from "./logic/mode";
import { StatusPoller } from "./logic/poll";
import { PollTexts, readReplay, readSessionInfo, type ReplayStatus, type SessionInfo } from "./logic/status";
import { countText, FEED_EMPTY_TEXT, hintText, labelText, STOP_TOOLTIP } from "./logic/texts";

const CLOCK_TICK_MS = 500;

const isHidden = (): boolean => document.visibilityState === "hidden";

// The page's load time: the clock counts from it until the first "recorder-start".
const PAGE_LOADED_AT = Date.now();

export function RecorderPill() {
  const [startTime, setStartTime] = useState(PAGE_LOADED_AT);
  const [elapsed, setElapsed] = useState(0);
  const [sessionInfo, setSessionInfo] = useState<SessionInfo | null>(null);
  const [replay, setReplay] = useState<ReplayStatus | null>(null);
  const [feedState, setFeedState] = useState<FeedState>(EMPTY_FEED);
  const [mode, setMode] = useState<PillMode>("recording");
  const feedRef = useRef<HTMLDivElement>(null);

  // Each "recorder-start" carries the time the pill was shown.
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    void listen<unknown>("recorder-start", (e) => {
      const t = startTimeFromPayload(e.payload);
      if (t !== null) setStartTime(t);
    }).then((fn) => {
      if (gone) fn();
      else unlisten = fn;
    });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  // The clock: restarted whenever the start time changes. While the window is hidden nobody sees
  // it, so it does not tick; it is brought up to date as the window shows again.
  useEffect(() => {
    const tick = (): void => setElapsed(elapsedSeconds(Date.now(), startTime));
    let id: number | null = null;
    const follow = (): void => {
      if (isHidden()) {
        if (id !== null) window.clearInterval(id);
        id = null;
        return;
      }
      tick();
      if (id === null) id = window.setInterval(tick, CLOCK_TICK_MS);
    };
    tick();
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      if (id !== null) window.clearInterval(id);
      document.removeEventListener("visibilitychange", follow);
    };
  }, [startTime]);

  // The status poll (see StatusPoller for when it asks): the session first, then the replay; a
  // failed call leaves its state as it was. A reply whose text is the same as the last one's
  // changes nothing: it is neither read nor drawn. Showing the window or a "recorder-start" asks at
  // once.
  useEffect(() => {
    let gone = false;
    let session: SessionInfo | null = null;
    let replaying = false;
    const last = new PollTexts();
    const round = async (): Promise<void> => {
      let sessionChanged = false;
      try {
        const text = await invokeText("get_recording_session_info");
        if (gone) return;
        if (last.changed("session", text)) {
          session = readSessionInfo(readReply<unknown>(text));
          last.keep("session", text);
          sessionChanged = true;
          setSessionInfo(session);
        }
      } catch {
        // keep the last session info
      }
      try {
        const text = await invokeText("get_replay_status");
        if (gone) return;
        if (!sessionChanged && !last.changed("replay", text)) return;
        const r = readReplay(readReply<unknown>(text));
        last.keep("replay", text);
        // After a replay's end (and no recording) the pill keeps the run's last status, whose face it
        // keeps too, until it is hidden.
        setReplay((prev) => (r !== null || session !== null ? r : prev));
        setMode((prev) => nextPillMode(prev, r, session));
        // A replay's feed stays while the pill is hidden after its end; the next replay starts a
        // feed of its own.
        const starting = r !== null && !replaying;
        replaying = r !== null;
        setFeedState((prev) => (r === null && session === null ? prev : nextFeed(starting ? EMPTY_FEED : prev, r)));
      } catch {
        // keep the last replay and feed
      }
    };
    const poller = new StatusPoller(round, isHidden);
    const onVisibility = (): void => {
      if (!isHidden()) poller.now();
    };
    let unlisten: (() => void) | null = null;
    // A "recorder-start" begins a recording or a replay of its own: a replay found from here on is
    // a new one (with a feed of its own), even when the hidden pill did not see the last one end.
    void listen<unknown>("recorder-start", () => {
      replaying = false;
      poller.now();
    }).then((fn) => {
      if (gone) fn();
      else unlisten = fn;
    });
    document.addEventListener("visibilitychange", onVisibility);
    poller.start();
    return () => {
      gone = true;
      poller.stop();
      unlisten?.();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);

  // The window fits the mode: the pill and its hint, or the pill and the feed.
  useEffect(() => {
    getCurrentWindow()
      .setSize(windowSize(mode))
      .catch(() => {});
  }, [mode]);

  // The newest feed entry scrolls into view.
  useEffect(() => {
    const el = feedRef.current;
    if (el) el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  }, [feedState.feed]);

  const onBodyMouseDown = (e: MouseEvent<HTMLDivElement>): void => {
    e.preventDefault();
    getCurrentWindow()
      .startDragging()
      .catch((err: unknown) => console.error("drag failed:", err));
  };

  const onStop = (): void => {
    if (mode === "replay") {
      invoke("stop_replay").catch(() => {});
    } else {
      invoke("stop_recording_from_overlay").catch((err: unknown) => console.error("stop_recording_from_overlay failed:", err));
    }
  };

  const { accent, tint, glow } = accentOf(mode);
  const count = countText(sessionInfo, replay);
  const hint = hintText(sessionInfo);

  return (
    <div className="qx-in" style={styles.column}>
      <div style={styles.pill} onMouseDown={onBodyMouseDown}>
        <div style={styles.mark} aria-hidden="true" />
        <div style={{ ...styles.dotDisc, background: tint }} aria-hidden="true">
          <span className="qx-ping" style={{ ...styles.ring, borderColor: accent }} />
          <span className="qx-dot" style={{ ...styles.dot, background: accent }} />
        </div>
        <span style={styles.label}>{labelText(mode, replay)}</span>
        <div style={styles.meta}>
          <span style={styles.count}>{count ?? ""}</span>
          <span style={styles.clock}>{formatClock(elapsed)}</span>
        </div>
        <button
          type="button"
          className="qx-stop"
          title={STOP_TOOLTIP}
          aria-label={STOP_TOOLTIP}
          style={{ ...styles.stop, background: accent, boxShadow: `0 3px 12px ${glow}` }}
          onMouseDown={(e) => e.stopPropagation()}
          onClick={onStop}
        >
          <span style={styles.stopSquare} />
        </button>
      </div>
      {mode === "replay" ? (
        <Feed entries={feedState.feed} notDone={replay?.steps_not_done} feedRef={feedRef} />
      ) : hint ? (
        <div style={styles.hint} title={hint}>
          {hint}
        </div>
      ) : null}
    </div>
  );
}

function Feed({
  entries,
  notDone,
  feedRef,
}: {
  entries: readonly FeedEntry[];
  notDone: readonly number[] | undefined;
  feedRef: React.RefObject<HTMLDivElement | null>;
}) {
  return (
    // Focusable so that the keyboard can scroll back through the steps.
    <div ref={feedRef} className="qx-feed" style={styles.feed} tabIndex={0} role="log" aria-label="Replay steps">
      {entries.length === 0 ? (
        <div style={{ ...styles.entry, color: "rgba(255,255,255,0.62)", fontWeight: 500 }}>{FEED_EMPTY_TEXT}</div>
      ) : (
        entries.map((entry, i) => {
          const newest = i === entries.length - 1;
          const marker = markerOf(entry.step, newest, notDone);
          const color = marker === "not_done" ? "#f87171" : marker === "current" ? "#22c55e" : "rgba(255,255,255,0.35)";
          return (
            <div key={`${entry.step}:${entry.text}`} className="qx-msg" style={styles.entry}>
              <span style={{ ...styles.marker, color }} role="img" aria-label={MARKER_LABEL[marker]}>
                {MARKER_TEXT[marker]}
              </span>
              <span
                style={{
                  color: newest ? "#ffffff" : "rgba(255,255,255,0.62)",
                  fontWeight: newest ? 600 : 500,
                }}
              >
                {entry.text}
              </span>
            </div>
          );
        })
      )}
    </div>
  );
}

const MARK_MASK = 'url("/orvela-mark.png") center / contain no-repeat';

const styles: Record<string, CSSProperties> = {
  column: {
    marginTop: 8,
    display: "flex",
    flexDirection: "column",
    alignItems: "center",
    gap: 7,
    fontFamily: '"Instrument Sans", "Orvela Emoji", system-ui, sans-serif, "Noto Color Emoji"',
  },
  pill: {
    height: 46,
    borderRadius: 24,
    padding: "0 7px 0 8px",
    display: "flex",
    alignItems: "center",
    gap: 11,
    // Opaque: see recorder.css.
    background: "rgb(17,17,22)",
    border: "1px solid rgba(255,255,255,0.12)",
    boxShadow: "0 6px 20px rgba(0,0,0,0.4)",
    cursor: "grab",
    userSelect: "none",
    WebkitUserSelect: "none",
  },
  mark: {
    width: 16,
    height: 19,
    flexShrink: 0,
    background: "rgba(255,255,255,0.92)",
    mask: MARK_MASK,
    WebkitMask: MARK_MASK,
  },
  dotDisc: {
    position: "relative",
    width: 30,
    height: 30,
    flexShrink: 0,
    borderRadius: "50%",
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
  },
  ring: {
    position: "absolute",
    left: 10,
    top: 10,
    width: 10,
    height: 10,
    borderRadius: "50%",
    border: "1.5px solid",
  },
  dot: {
    position: "relative",
    width: 9,
    height: 9,
    borderRadius: "50%",
  },
  label: {
    fontSize: 13,
    fontWeight: 600,
    color: "#ffffff",
    whiteSpace: "nowrap",
  },
  meta: {
    display: "flex",
    alignItems: "center",
    gap: 10,
    paddingLeft: 12,
    borderLeft: "1px solid rgba(255,255,255,0.12)",
    alignSelf: "stretch",
    margin: "12px 0",
  },
  count: {
    fontSize: 11,
    fontWeight: 500,
    color: "rgba(255,255,255,0.5)",
    minWidth: 58,
    textAlign: "right",
    whiteSpace: "nowrap",
  },
  clock: {
    fontSize: 13,
    fontWeight: 600,
    color: "#ffffff",
    fontFamily: "'IBM Plex Mono', 'Orvela Emoji', ui-monospace, monospace, 'Noto Color Emoji'",
    fontVariantNumeric: "tabular-nums",
    minWidth: 46,
    textAlign: "right",
    whiteSpace: "nowrap",
  },
  stop: {
    width: 34,
    height: 34,
    flexShrink: 0,
    borderRadius: "50%",
    border: "none",
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    cursor: "pointer",
  },
  stopSquare: {
    width: 11,
    height: 11,
    borderRadius: 2.5,
    background: "#ffffff",
  },
  feed: {
    width: 560,
    maxHeight: 168,
    overflowY: "auto",
    display: "flex",
    flexDirection: "column",
    gap: 6,
    padding: "10px 12px",
    borderRadius: 16,
    // The background comes from .qx-feed (recorder.css).
    border: "1px solid rgba(255,255,255,0.10)",
  },
  entry: {
    display: "flex",
    alignItems: "baseline",
    gap: 8,
    fontSize: 12.5,
    lineHeight: 1.4,
    flexShrink: 0,
  },
  marker: {
    fontSize: 12,
    flexShrink: 0,
    width: 12,
    textAlign: "center",
  },
  hint: {
    maxWidth: 660,
    padding: "4px 13px",
    borderRadius: 99,
    background: "rgb(17,17,22)",
    border: "1px solid rgba(255,255,255,0.08)",
    color: "rgba(255,255,255,0.85)",
    fontSize: 11.5,
    fontWeight: 500,
    whiteSpace: "nowrap",
    overflow: "hidden",
    textOverflow: "ellipsis",
  },
};
