// The desktop's accessibility switch of the simulated desktop's tests: a value in memory. The
// simulated desktop itself offers no switch (its bundle leaves it out); tests of the program's
// hold on the switch give this one.
#pragma once

#include <mutex>

#include "platform/accessibility_switch.h"

namespace orvela::platform::sim {

// A switch that only keeps its value; it can be made to fail its reads and its sets.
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

}  // namespace orvela::platform::sim
