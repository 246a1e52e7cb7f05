// The desktop's accessibility switch: whether the programs of the desktop show their accessibility
// trees. Toolkits that build their tree only when asked (Chromium, Firefox, Qt) read it when they
// start; GTK shows its tree whatever it says. The switch belongs to the person's desktop settings
// and outlives the program that sets it.
//
// Threads: every call from any thread; each call is bounded in time.
#pragma once

#include <mutex>

#include "base/result.h"

namespace orvela::platform {

class AccessibilitySwitch {
 public:
  virtual ~AccessibilitySwitch() = default;

  // The switch's value now. Failed when it cannot be read (no accessibility bus in the session,
  // or one that does not answer in time).
  virtual Result<bool> enabled() = 0;

  // Sets the switch. Failed when it cannot be set.
  virtual Status set_enabled(bool on) = 0;
};

// A switch that only keeps its value, for the simulated desktop's tests: it can be made to fail
// its reads and its sets.
class MemoryAccessibilitySwitch final : public AccessibilitySwitch {
 public:
  explicit MemoryAccessibilitySwitch(bool on = false) : on_(on) {}

  Result<bool> enabled() override {
    std::lock_guard lock(mu_);
    if (failing_) return err("no accessibility bus");
    return on_;
  }

  Status set_enabled(bool on) override {
    std::lock_guard lock(mu_);
    if (failing_) return err("no accessibility bus");
    on_ = on;
    ++sets_;
    return {};
  }

  // The value as the desktop holds it, whatever the failure mode says (the person's side).
  bool value() {
    std::lock_guard lock(mu_);
    return on_;
  }
  void set_value(bool on) {
    std::lock_guard lock(mu_);
    on_ = on;
  }
  void set_failing(bool failing) {
    std::lock_guard lock(mu_);
    failing_ = failing;
  }
  // How many times the program set the switch.
  int sets() {
    std::lock_guard lock(mu_);
    return sets_;
  }

 private:
  std::mutex mu_;
  bool on_;
  bool failing_ = false;
  int sets_ = 0;
};

}  // namespace orvela::platform
