// The values that the handlers of one application run share: whether it is quitting, how the
// previous run ended, the console control handler's installation, and the data flush's turn.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace orvela::app {

// A bool that is set once.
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

 private:
  std::atomic<int> state_{-1};
};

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

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Made by run (or given in its options) and shared by the handlers, the set-up hook and the
// command table of that run; tests make their own. Threads that may outlive the run hold it too.
struct RunFlags {
  // Set just before the application is told to exit (tray "quit", quit_app); once true, a close
  // request of the main window closes it instead of hiding it.
  std::atomic<bool> quitting{false};
  // Whether the clean-shutdown marker existed at start; set once by the set-up hook. Readers
  // treat an unset value as a clean previous run.
  OnceFlag last_shutdown_clean;
  // Set by the set-up hook; only the swap that finds false starts the Ctrl-C installer thread.
  std::atomic<bool> ctrl_c_installed{false};
  // Set once the Ctrl-C installer thread has run (the handler is in, or could not be put in): from
  // then on a stop signal goes through the shutdown flush.
  Latch ctrl_c_handler_ready;
  // Held by the data flush (shutdown.h) for its whole length: two flushes of the run never overlap.
  std::mutex flush_mu;
};

using RunFlagsPtr = std::shared_ptr<RunFlags>;

}  // namespace orvela::app
