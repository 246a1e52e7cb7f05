// The application state that lives for the whole process, and the process-wide values of the
// application shell.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/guarded.h"
#include "patterns/commands.h"
#include "recording/recorder_state.h"
#include "recording/session.h"
#include "replay/replay_status.h"
#include "store/last_match.h"

namespace orvela::app {

// Created once by run and handed to the shell as managed state; commands reach it through the
// shell's managed-state lookup. Each field sits behind its own mutex; the shared ones are also
// held by the background threads.
struct AppState {
  recording::SharedRecorderState recorder_state;
  replay::SharedReplayStatus replay_status;
  // How many session analyses run; "processing" while above 0.
  recording::ProcessingCount processing;
  // The folders whose analysis runs.
  recording::RunningAnalyses running_analyses;
  recording::SharedActiveSession active_session;
  patterns::LastMatchSlot last_match;
};

// A fresh state as run creates it; the recorder state and the last-match slot are the given
// shared objects (the set-up hook holds second references to them).
std::shared_ptr<AppState> make_app_state(recording::SharedRecorderState recorder_state,
                                         patterns::LastMatchSlot last_match);

// A bool that is set once per process.
class OnceFlag {
 public:
  // Sets the value when it is still unset; answers whether this call set it.
  bool set(bool value) {
    int expected = -1;
    return state_.compare_exchange_strong(expected, value ? 1 : 0);
  }
  std::optional<bool> get() const {
    const int v = state_.load();
    if (v < 0) return std::nullopt;
    return v == 1;
  }
  void reset_for_tests() { state_.store(-1); }

 private:
  std::atomic<int> state_{-1};
};

// Set just before the application is told to exit (tray "quit", quit_app); once true, a close
// request of the main window closes it instead of hiding it.
inline std::atomic<bool> quitting{false};

// Set by the set-up hook; only the swap that finds false starts the Ctrl-C installer thread.
inline std::atomic<bool> ctrl_c_installed{false};

// A one-way signal between threads: set once, waited for with a bound.
class Latch {
 public:
  void set() {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  // True once set; false when the limit passed first.
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return set_; });
  }
  void reset_for_tests() {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Set once the Ctrl-C installer thread has run (the handler is in, or could not be put in): from
// then on a stop signal goes through the shutdown flush. Never destroyed: the installer thread may
// still set it while the process exits.
inline Latch& ctrl_c_handler_ready = *new Latch;

// Whether the clean-shutdown marker existed at start; set once by the set-up hook. Readers treat
// an unset value as a clean previous run.
inline OnceFlag last_shutdown_clean;

// Tests only: puts the process-wide values back to their start values.
void reset_process_values_for_tests();

}  // namespace orvela::app
