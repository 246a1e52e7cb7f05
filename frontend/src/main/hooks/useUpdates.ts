// Update checks and applying a downloaded update. Checks run 3 s after mount, every 15 minutes,
// when the window wakes up (focus or becoming visible, throttled), and from the refresh button;
// an update found is downloaded at once and offered by the home view's banner.
import { useCallback, useEffect, useRef, useState } from "react";
import { check, invoke, relaunch, type Update } from "../../shell";
import {
  applyUpdate,
  CHECK_EVERY_MS,
  FIRST_CHECK_MS,
  runUpdateCheck,
  triggerPasses,
  WakeThrottle,
  type CheckTrigger,
} from "../logic/updates";
import type { RecordingStatus } from "../types";
import type { ToastsApi } from "./useToasts";

export type UpdatesApi = {
  updateReady: { version: string } | null;
  downloading: boolean;
  checking: boolean;
  pendingApply: boolean;
  checkNow(): void;
  apply(): void;
};

export function useUpdates(recordingStatus: RecordingStatus, toasts: ToastsApi): UpdatesApi {
  const [updateReady, setUpdateReady] = useState<{ version: string } | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [checking, setChecking] = useState(false);
  const [pendingApply, setPendingApply] = useState(false);
  // The downloaded update's handle; while it is set no further check runs.
  const downloadedUpdate = useRef<Update | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const statusRef = useRef(recordingStatus);
  statusRef.current = recordingStatus;
  const success = toasts.success;

  const runCheck = useCallback(() => {
    void runUpdateCheck<Update>({
      hasDownloaded: () => downloadedUpdate.current !== null,
      check,
      setChecking,
      setDownloading,
      onReady: (update) => {
        downloadedUpdate.current = update;
        setUpdateReady({ version: update.version });
      },
      later: (ms, fn) => {
        const t = setTimeout(() => {
          timers.current.delete(t);
          fn();
        }, ms);
        timers.current.add(t);
      },
    });
  }, []);

  const runApply = useCallback(() => {
    const update = downloadedUpdate.current;
    if (!update) return;
    void applyUpdate({
      stopLocalServer: () => invoke("stop_shimmy_for_update"),
      install: () => update.install(),
      relaunch,
    });
  }, []);

  useEffect(() => {
    const throttle = new WakeThrottle();
    const fire = (trigger: CheckTrigger) => {
      if (triggerPasses(trigger, throttle, Date.now())) runCheck();
    };
    const first = setTimeout(() => fire("first"), FIRST_CHECK_MS);
    const every = setInterval(() => fire("interval"), CHECK_EVERY_MS);
    const onFocus = () => fire("wake");
    const onVisibility = () => {
      if (document.visibilityState === "visible") fire("wake");
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisibility);
    const pending = timers.current;
    return () => {
      clearTimeout(first);
      clearInterval(every);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisibility);
      for (const t of pending) clearTimeout(t);
      pending.clear();
    };
  }, [runCheck]);

  // The banner's click: while recording the update waits for the recording to end.
  const apply = useCallback(() => {
    if (statusRef.current === "recording") {
      setPendingApply(true);
      success("Update will apply automatically once you stop recording");
      return;
    }
    runApply();
  }, [runApply, success]);

  useEffect(() => {
    if (pendingApply && recordingStatus !== "recording") {
      setPendingApply(false);
      runApply();
    }
  }, [pendingApply, recordingStatus, runApply]);

  return { updateReady, downloading, checking, pendingApply, checkNow: runCheck, apply };
}
