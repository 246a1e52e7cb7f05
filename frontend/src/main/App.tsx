// The shell of the main window: which view is shown, the open task group, the task groups, the
// search text, the toasts, theme and privacy preferences, update checks, and the start-up
// sequence that reveals the main window and closes the splash.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AppWindow, getCurrentWindow, getVersion, invoke, listen, type UnlistenFn } from "../shell";
import { HomeView } from "./components/HomeView";
import { PlayHeld } from "./components/PlayTaskButton";
import { RecordingOverlay } from "./components/RecordingOverlay";
import { TaskGroupView } from "./components/TaskGroupView";
import { TitleBar } from "./components/TitleBar";
import { ToastStack } from "./components/ToastStack";
import { Modal } from "./components/ui/Modal";
import { useBoxes } from "./hooks/useBoxes";
import { useGroupActions } from "./hooks/useGroupActions";
import { usePrivacyPrefs } from "./hooks/usePrivacyPrefs";
import { useRecordingFlow } from "./hooks/useRecordingFlow";
import { useReplayFlow } from "./hooks/useReplayFlow";
import { useTheme } from "./hooks/useTheme";
import { useToasts } from "./hooks/useToasts";
import { useUpdates } from "./hooks/useUpdates";
import { latestOnly } from "./logic/latest";
import { REVEAL_AFTER_MS, revealMainWindow } from "./logic/startup";
import { readKey, VERSION_SEEN_KEY, writeKey } from "./logic/storage";
import { isVersionSeen } from "./logic/version";
import { SettingsPanel } from "./settings/SettingsPanel";
import { WhatsNewView } from "./settings/WhatsNewView";
import type { TaskGroup, View } from "./types";

type DownloadProgress = { stage?: string; message?: string; percent?: number };

export function App() {
  const [view, setView] = useState<View>("main");
  const [openGroup, setOpenGroup] = useState<TaskGroup | null>(null);
  const [taskGroups, setTaskGroups] = useState<TaskGroup[]>([]);
  const [search, setSearch] = useState("");
  const [appVersion, setAppVersion] = useState("");
  const [versionSeen, setVersionSeen] = useState(true);

  const toasts = useToasts();
  const theme = useTheme();
  const privacy = usePrivacyPrefs();
  const { boxes, addBox, deleteBox } = useBoxes();

  // Fetches overlap (each change of the recordings and each group action starts one): the list
  // takes the latest one's answer only.
  const [takeLatestGroups] = useState(latestOnly);
  const fetchGroups = useCallback(() => {
    takeLatestGroups(invoke<TaskGroup[]>("get_task_groups"), (list) =>
      setTaskGroups(Array.isArray(list) ? list : []),
    ).catch((e) => console.error("Failed to load task groups:", e));
  }, [takeLatestGroups]);

  // The groups follow the recording index: fetched at mount and on every change of the list.
  useEffect(() => {
    fetchGroups();
  }, [boxes, fetchGroups]);

  // Starting a recording shows the main view with no group open.
  const openMain = useCallback(() => {
    setView("main");
    setOpenGroup(null);
  }, []);
  // A replay keeps the view Play was pressed in (the home view or a group's detail view), so that
  // the main window comes back to it when the run ends.
  const keepView = useCallback(() => setView("main"), []);
  const closeGroup = useCallback(() => setOpenGroup(null), []);

  const recording = useRecordingFlow({ toasts, addBox, fetchGroups, openMain });
  const replay = useReplayFlow({ toasts, notificationsOn: privacy.notificationsOn, openMain: keepView });
  const groups = useGroupActions({ fetchGroups, deleteBox, closeGroup, toasts });
  const updates = useUpdates(recording.status, toasts);

  // The listeners live as long as the shell and read the current statuses through these refs.
  const recordingStatus = useRef(recording.status);
  recordingStatus.current = recording.status;
  const replayHeld = useRef(replay.replayStatus !== null);
  replayHeld.current = replay.replayStatus !== null;
  const stopRecordingRef = useRef(recording.stop);
  stopRecordingRef.current = recording.stop;
  const stopReplayRef = useRef(replay.stop);
  stopReplayRef.current = replay.stop;

  // Mount: version, set-up mark, launch ping, the two event listeners and the reveal.
  useEffect(() => {
    let live = true;
    getVersion()
      .then((v) => {
        if (!live) return;
        setAppVersion(v);
        setVersionSeen(isVersionSeen(readKey(VERSION_SEEN_KEY), v));
      })
      .catch(() => {});

    const markSetupComplete = () => {
      invoke("mark_setup_complete").catch(() => {});
    };
    invoke<boolean>("is_setup_complete")
      .then((done) => {
        if (done === false) markSetupComplete();
      })
      .catch(() => {});
    invoke("send_ping").catch(() => {});

    const unlisteners: UnlistenFn[] = [];
    const keep = (p: Promise<UnlistenFn>) =>
      p
        .then((u) => {
          if (live) unlisteners.push(u);
          else u();
        })
        .catch(() => {});
    keep(
      listen<DownloadProgress>("model_download_progress", (e) => {
        if (e.payload?.stage === "done") markSetupComplete();
      }),
    );
    keep(
      listen("stop-recording-from-overlay", () => {
        if (recordingStatus.current === "recording") stopRecordingRef.current();
        else if (replayHeld.current) stopReplayRef.current();
      }),
    );

    const reveal = setTimeout(() => {
      const main = getCurrentWindow();
      void revealMainWindow({
        showMain: () => main.show(),
        focusMain: () => main.setFocus(),
        setIcon: () => invoke("set_app_icon", { dark: document.documentElement.getAttribute("data-theme") === "dark" }),
        wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
        closeSplash: async () => {
          const splash = await AppWindow.getByLabel("splash");
          if (splash) await splash.close();
        },
        cancelled: () => !live,
      });
    }, REVEAL_AFTER_MS);

    return () => {
      live = false;
      clearTimeout(reveal);
      for (const u of unlisteners) u();
    };
  }, []);

  const dismissVersionTag = useCallback(() => {
    setVersionSeen(true);
    if (appVersion) writeKey(VERSION_SEEN_KEY, appVersion);
  }, [appVersion]);

  const openWhatsNew = useCallback(() => {
    dismissVersionTag();
    setView("whatsnew");
  }, [dismissVersionTag]);

  const goBack = useCallback(() => {
    if (openGroup) setOpenGroup(null);
    else setView("main");
  }, [openGroup]);

  // A brain export or import says how it ended in a toast; an import lists the groups again.
  const { success: toastSuccess, error: toastError } = toasts;
  const brainReport = useMemo(
    () => ({ success: toastSuccess, error: toastError, imported: fetchGroups }),
    [toastSuccess, toastError, fetchGroups],
  );

  // The layer covers the page while the run goes on; a finished status held for the replay card
  // leaves the page uncovered, as the main window is shown again as soon as the run ends.
  const replayRunning = replay.replayStatus?.running === true;
  const covered = recording.status === "recording" || replayRunning;

  const body =
    view === "whatsnew" ? (
      <WhatsNewView onBack={() => setView("main")} />
    ) : openGroup ? (
      <TaskGroupView
        key={openGroup.task_type}
        group={openGroup}
        onReplay={replay.play}
        onNewRecording={() => recording.start(openGroup.task_name)}
        onBack={closeGroup}
        onDelete={() => void groups.remove(openGroup)}
        onRename={(name) => groups.rename(openGroup, name)}
        onOpenRecording={() => {}}
      />
    ) : (
      <HomeView
        taskGroups={taskGroups}
        search={search}
        header={{
          updates,
          version: { app: appVersion, seen: versionSeen, openWhatsNew, dismiss: dismissVersionTag },
          theme,
        }}
        recording={recording}
        replay={replay}
        groups={{
          open: (g) => {
            setOpenGroup(g);
            setView("main");
          },
          openRecording: () => {},
          remove: (g) => void groups.remove(g),
          rename: (g, name) => void groups.rename(g, name),
          reorder: (order) => void groups.reorder(order),
          merge: (source, target, name) => void groups.merge(source, target, name),
        }}
      />
    );

  return (
    <>
      <TitleBar
        showBack={view === "whatsnew" || openGroup !== null}
        onBack={goBack}
        onOpenSettings={() => setView("settings")}
        search={search}
        onSearchChange={setSearch}
      />
      <div style={{ flex: 1, minHeight: 0, position: "relative", display: "flex", flexDirection: "column" }}>
        <PlayHeld.Provider value={replay.playHeld}>{body}</PlayHeld.Provider>
        {view === "settings" && (
          <Modal
            label="Settings"
            onClose={() => setView("main")}
            scrimStyle={{
              zIndex: 200,
              padding: "20px 60px",
              display: "flex",
              justifyContent: "center",
              animation: "fadein .16s var(--ease-default)",
            }}
            cardStyle={{ width: "100%", maxWidth: 920, height: "100%", display: "flex" }}
          >
            <SettingsPanel
              theme={theme.theme}
              onSetTheme={theme.setTheme}
              privateOn={privacy.privateOn}
              onSetPrivateOn={privacy.setPrivateOn}
              notificationsOn={privacy.notificationsOn}
              onSetNotificationsOn={privacy.setNotificationsOn}
              onClose={() => setView("main")}
              onOpenReleaseNotes={openWhatsNew}
              brainReport={brainReport}
            />
          </Modal>
        )}
      </div>
      {covered && <RecordingOverlay isPlaying={replayRunning} />}
      <ToastStack toasts={toasts.toasts} dismiss={toasts.dismiss} />
    </>
  );
}
