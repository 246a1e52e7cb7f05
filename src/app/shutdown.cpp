#include "app/shutdown.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/app_state.h"
#include "app/desktop_accessibility.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/rt.h"
#include "base/time.h"
#include "local_ai/shimmy.h"
#include "store/boxes.h"
#include "store/data_dir.h"

namespace orvela::app {

void end_process_now(int code, std::chrono::milliseconds write_wait) {
  // The person's accessibility setting goes back as it was before anything else ends.
  put_desktop_accessibility_back();
  // A write cut off here would leave its temporary file behind (the next start removes it, but the
  // change itself would be lost): let the writes of other threads finish first.
  if (!fs::wait_for_writes(write_wait)) {
    log_line("Orvela: ending with a file write still unfinished");
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

std::filesystem::path stopped_marker_path() { return store::brain_dir() / kStoppedMarker; }

void bring_main_window_back(platform::Shell& shell) {
  shell.on_ui([&] {
    if (!shell.has_window(kMainWindow)) return;
    (void)shell.show(kMainWindow);
    (void)shell.unminimize(kMainWindow);
    (void)shell.set_focus(kMainWindow);
  });
}

void on_second_instance(const Env& env, const std::vector<std::string>&, const std::string&) {
  if (auto shell = env.shell.lock()) bring_main_window_back(*shell);
}

void on_tray_menu_event(const Env& env, const std::string& item_id) {
  auto shell = env.shell.lock();
  if (!shell) return;
  if (item_id == kTrayShowId) {
    bring_main_window_back(*shell);
  } else if (item_id == kTrayQuitId) {
    shell->on_ui([&] {
      env.flags->quitting.exchange(true);
      shell->exit(0);
    });
  }
}

void on_tray_icon_event(const Env& env, const platform::TrayIconEvent& event) {
  if (event.kind != platform::TrayIconEvent::Kind::Click ||
      event.button != platform::MouseButton::Left || event.state != platform::ButtonState::Up) {
    return;
  }
  if (auto shell = env.shell.lock()) bring_main_window_back(*shell);
}

void on_main_window_event(const Env& env, platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEventKind::CloseRequested || env.flags->quitting.load()) return;
  event.prevent_close();
  if (auto shell = env.shell.lock()) {
    shell->on_ui([&] { (void)shell->hide(kMainWindow); });
  }
  rt::spawn_detached("", [env] { (void)flush_data(env); }, "failed to spawn thread");
  log_line("Zorvik: window hidden, app stays in tray");
}

namespace {

// A recording still running at exit is saved first, so that the flush writes the index with it.
bool finish_recording(const Env& env) {
  return env.finish_recording ? env.finish_recording(kExitRecordingWait) : true;
}

}  // namespace

void on_run_event(const Env& env, platform::RunEvent event) {
  if (event != platform::RunEvent::Exit) return;
  log_line("Zorvik: exit event \u2014 flushing data...");
  (void)finish_recording(env);
  flush_and_mark_stopped(env);
}

void on_ctrl_c(const Env& env) {
  log_line("Zorvik: shutdown signal \u2014 flushing data...");
  const bool recording_saved = finish_recording(env);
  const bool saved = flush_and_mark_stopped(env) && recording_saved;
  if (env.shimmy) env.shimmy->stop();
  log_line(saved ? "Zorvik: data saved. Exiting." : "Zorvik: data NOT all saved. Exiting.");
  if (env.end_process) {
    env.end_process(0);
  } else {
    end_process_now(0);
  }
}

bool flush_data(const Env& env) {
  std::lock_guard<std::mutex> lock(env.flags->flush_mu);
  const Status brain = env.rebuild_brain ? env.rebuild_brain() : Status();
  log_line(brain.ok() ? "Zorvik: brain.json saved"
                      : "Zorvik: brain.json NOT saved: " + brain.error());
  const Status boxes = store::update_boxes([](std::vector<store::Box_>&) {});
  log_line(boxes.ok() ? "Zorvik: boxes.json saved"
                      : "Zorvik: boxes.json NOT saved: " + boxes.error());
  return brain.ok() && boxes.ok();
}

bool flush_and_mark_stopped(const Env& env) {
  const bool saved = flush_data(env);
  const std::filesystem::path marker = stopped_marker_path();
  (void)fs::create_dirs(marker.parent_path());
  const Status marked = fs::write_file_atomic(marker, local_now(kFolderTimeFormat));
  log_line(marked.ok() ? "Zorvik: .stopped marker written"
                       : "Zorvik: .stopped marker NOT written: " + marked.error());
  return saved;
}

}  // namespace orvela::app
