#include "app/setup.h"

#include <unistd.h>

#include <functional>

#include "app/app_state.h"
#include "app/desktop_accessibility.h"
#include "app/shutdown.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/rt.h"
#include "base/time.h"
#include "platform/platform.h"
#include "patterns/commands_patterns.h"
#include "recording/listener.h"
#include "recording/recovery.h"
#include "recording/tracker.h"
#include "store/boxes.h"
#include "store/data_dir.h"
#include "store/pattern_store.h"

namespace orvela::app {

namespace {

// The thread waits for nothing but the end, so it stops counting for the script clocks.
[[noreturn]] void idle_forever() {
  mark_thread_idle();
  rt::wait_forever();
}

void register_autostart(const Env& env) {
  if (!env.autostart) return;
  const std::optional<std::filesystem::path> exe = env.autostart->current_exe();
  if (!exe) return;
  if (env.autostart->register_logon_start(kAutostartName, *exe).ok()) {
    log_line("Zorvik: autostart registered");
  } else {
    log_line("Zorvik: autostart registration failed (non-critical)");
  }
}

}  // namespace

RecorderThreads recorder_threads() {
  RecorderThreads t;
  t.window_tracker = [](recording::SharedRecorderState state, patterns::LastMatchSlot slot,
                         std::shared_ptr<store::PatternStore> pattern_store,
                         std::shared_ptr<desktop::DesktopMemory> memory) {
    recording::window_tracker_loop(
        [] { return platform::installed() ? platform::current() : platform::Platform{}; },
        std::move(memory), std::move(state), std::move(slot),
        [pattern_store = std::move(pattern_store)](const std::string& title,
                                                   const patterns::LastMatchSlot& last_match) {
          patterns::background_pattern_match(*pattern_store, title, last_match);
        });
  };
  t.accessibility_resolver = [](recording::ClickPoints points, recording::ResolvedLabel resolved,
                                std::shared_ptr<desktop::AccessibilityWorkers> workers,
                                std::shared_ptr<desktop::DesktopMemory> memory) {
    recording::resolve_click_labels(
        [] { return platform::installed() ? platform::current() : platform::Platform{}; }, std::move(memory),
        std::move(workers), std::move(points), std::move(resolved));
  };
  t.input_listener = [](recording::ClickPoints points, recording::SharedRecorderState state,
                        recording::ResolvedLabel resolved) {
    recording::input_listener_main([] { return platform::installed() ? platform::current() : platform::Platform{}; },
                                   std::move(points), std::move(state), std::move(resolved));
  };
  return t;
}

RecorderThreads idle_recorder_threads() {
  RecorderThreads t;
  t.window_tracker = [](recording::SharedRecorderState, patterns::LastMatchSlot,
                         std::shared_ptr<store::PatternStore>,
                         std::shared_ptr<desktop::DesktopMemory>) { idle_forever(); };
  t.accessibility_resolver = [](recording::ClickPoints points, recording::ResolvedLabel,
                                std::shared_ptr<desktop::AccessibilityWorkers>,
                                std::shared_ptr<desktop::DesktopMemory>) {
    while (points->recv()) {
    }
    idle_forever();
  };
  t.input_listener = [](recording::ClickPoints, recording::SharedRecorderState,
                        recording::ResolvedLabel) { idle_forever(); };
  return t;
}

void install_ctrl_c_handler(std::shared_ptr<const Env> env) {
  if (!env->console) return;
  // Held weakly: the console facility belongs to the environment that the handler uses.
  std::weak_ptr<const Env> weak = env;
  (void)env->console->install([weak] {
    if (auto e = weak.lock()) on_ctrl_c(*e);
  });
}

namespace {

// What the task-group listing reads (the patterns' heads and the recordings' index), each read on
// a thread of its own. A listing asked while such a read runs waits for it (the store's lock)
// instead of reading the files a second time; a thread that cannot be started leaves its read to
// the listing. Started after the leftover sweep, which lists the same folders: the two listings
// side by side slowed the start of a large folder.
void read_task_list_ahead(const std::shared_ptr<store::PatternStore>& patterns,
                          const std::shared_ptr<store::BoxesCache>& boxes) {
  const std::pair<const char*, std::function<void()>> reads[] = {
      {"pattern-heads", [patterns] { (void)patterns->heads(); }},
      {"boxes-ahead", [boxes] { (void)boxes->now(); }},
  };
  for (const auto& [name, read] : reads) {
    if (Result<rt::Thread> reader = rt::Thread::spawn(name, read); reader.ok()) {
      reader.value().detach();
    }
  }
}

// Written at the first start with a data folder and kept: a later start without the .stopped
// marker follows a session that did not end cleanly.
constexpr const char* kStartedMarker = ".started";

// Whether the data folder holds what an earlier session made (recordings or patterns): a folder
// that an older version used, before the .started marker existed.
bool holds_earlier_work() {
  for (const char* folder : {"patterns", "sessions"}) {
    Result<std::vector<std::filesystem::path>> entries = fs::list_sorted(store::data_dir() / folder);
    if (entries.ok() && !entries->empty()) return true;
  }
  return false;
}

}  // namespace

void check_clean_shutdown_marker(RunFlags& flags) {
  const std::filesystem::path marker = stopped_marker_path();
  const std::filesystem::path started = marker.parent_path() / kStartedMarker;
  const bool existed = fs::something_at(marker);
  if (existed) {
    (void)::unlink(marker.c_str());  // a folder of that name stays
    log_line("Zorvik: cleared .stopped marker");
    flags.last_shutdown_clean.set(true);
  } else if (fs::something_at(started) || holds_earlier_work()) {
    log_line("Zorvik: previous session may have crashed");
    flags.last_shutdown_clean.set(false);
  } else {
    // Nothing ran here before: no session can have crashed.
    log_line("Zorvik: first start with this data folder");
    flags.last_shutdown_clean.set(true);
  }
  // From now on an end without the .stopped marker is an end that was not clean.
  if (!fs::something_at(started)) {
    (void)fs::create_dirs(started.parent_path());
    if (Status s = fs::write_file_atomic(started, local_now(kFolderTimeFormat)); !s.ok()) {
      log_line("Zorvik: .started marker NOT written: " + s.error());
    }
  }
}

Status setup_app(std::shared_ptr<const Env> env, recording::SharedRecorderState recorder_state,
                 patterns::LastMatchSlot last_match) {
  const RecorderThreads& bodies = env->recorder_threads;

  // Temporary files of whole-file writes that an earlier process did not finish (it crashed or was
  // killed), before any thread of this one writes. A second start that hands over to a running
  // instance never gets here, so it cannot take away that instance's writes in progress.
  (void)store::remove_leftover_temp_files();

  // The desktop's accessibility, on until the process ends (every end puts the person's value
  // back, see end_process_now), before the recorder threads look at the desktop: programs that
  // start from here on show their accessibility trees.
  if (platform::installed()) {
    hold_desktop_accessibility_on(platform::current().accessibility_switch,
                                  store::data_dir() / kAccessibilityNoteName);
  }

  // The main page lists the task groups as soon as it loads: what the listing reads is read from
  // here on, beside the rest of the start.
  read_task_list_ahead(env->patterns, env->boxes);

  // 1-4. The recorder threads. On a script clock each counts as running from here until it first
  // waits (the tracker for its first look, the resolver for a press point, the listener once its
  // hook is in): a switch to virtual time waits for that, so the tracker's looks fall at the same
  // times and the first input finds the hook, however long the threads take to start.
  rt::spawn_detached("window-tracker",
                     [body = bodies.window_tracker, state = recorder_state, slot = last_match,
                      patterns = env->patterns, memory = env->desktop_memory,
                      hold = ClockHold::for_new_thread()]() mutable {
                       hold.take();
                       body(state, slot, patterns, memory);
                     },
                     "Failed to spawn window tracker");
  auto click_points = std::make_shared<rt::Channel<recording::ClickPoint>>();
  auto resolved = make_shared_guarded<std::optional<recording::ResolvedPress>>();
  // Without the resolver the input hook simply never receives a resolved name.
  if (auto resolver = rt::Thread::spawn(
          "uia-resolver",
          [body = bodies.accessibility_resolver, click_points, resolved, workers = env->accessibility_workers,
           memory = env->desktop_memory, hold = ClockHold::for_new_thread()]() mutable {
            hold.take();
            body(click_points, resolved, workers, memory);
          });
      resolver.ok()) {
    resolver.value().detach();
  }
  rt::spawn_detached("input-listener",
                     [body = bodies.input_listener, click_points, state = recorder_state, resolved,
                      hold = ClockHold::for_new_thread()]() mutable {
                       hold.take();
                       body(click_points, state, resolved);
                     },
                     "Failed to spawn input listener");

  // 5. The console control handler, once per run.
  if (!env->flags->ctrl_c_installed.exchange(true)) {
    rt::spawn_detached("ctrl-c-install",
                       [env, flags = env->flags] {
                         install_ctrl_c_handler(env);
                         flags->ctrl_c_handler_ready.set();
                       },
                       "failed to spawn thread");
  }

  // 6. Start at log-on.
  register_autostart(*env);

  // 7. No local model server starts at launch.
  log_line("AI brain: disabled by design - see Shimmy_removal_runbook.md");

  // 8. The clean-shutdown marker.
  check_clean_shutdown_marker(*env->flags);

  // Session folders that an earlier process left unindexed or unanalysed are taken up in the
  // background. The folders are listed here, before any command can start a recording, so that
  // only what an earlier process left is taken.
  if (env->recover_sessions) {
    std::vector<std::filesystem::path> folders = recording::session_folders();
    if (!folders.empty()) {
      auto work = std::make_shared<rt::WorkGauge::Token>(rt::background_work());
      rt::spawn_detached("",
                         [env, folders = std::move(folders), work]() mutable {
                           env->recover_sessions(folders);
                           work.reset();
                         },
                         "failed to spawn thread");
    }
  }

  std::shared_ptr<platform::Shell> shell = env->shell.lock();
  if (!shell) return err("the application shell is gone");

  // 9. The recorder pill.
  if (shell->has_window(kRecorderWindow)) {
    (void)shell->apply_pill_style(kRecorderWindow);
    log_line("Zorvik: recorder pill set to no-activate + topmost");
  }

  // 10. The main window's close request.
  if (shell->has_window(kMainWindow)) {
    (void)shell->on_window_event(kMainWindow,
                                 [env](platform::WindowEvent& e) { on_main_window_event(*env, e); });
  }

  // 11. The tray.
  platform::TrayConfig tray;
  tray.id = kTrayId;
  tray.tooltip = "Orvela";
  tray.icon = shell->default_window_icon();
  tray.menu = {platform::TrayMenuItem{kTrayShowId, "Show Orvela", true, std::nullopt},
               platform::TrayMenuItem{kTrayQuitId, "Quit Orvela", true, std::nullopt}};
  tray.show_menu_on_left_click = false;
  tray.on_menu_event = [env](const std::string& id) { on_tray_menu_event(*env, id); };
  tray.on_icon_event = [env](const platform::TrayIconEvent& e) { on_tray_icon_event(*env, e); };
  if (Status s = shell->create_tray(std::move(tray)); !s.ok()) return s;

  return {};
}

}  // namespace orvela::app
