// Which application a step belongs to, and whether a window is one of its windows.
//
// An application is a program: the class of its windows (the second string of WM_CLASS on X11),
// else its executable's file name without a final ".exe", letter case ignored. The recorder keeps
// it on every step as `app`. Steps recorded without one (older files) name their application by
// their window title's last " - " part (app_from_title), and windows are then named the same way:
// a step is compared with windows by one rule, the one it was recorded with.
#pragma once

#include <string>
#include <string_view>

#include "platform/windows.h"
#include "store/pattern.h"

namespace orvela::store {

struct AppName {
  // The name shown in texts and compared ignoring case; empty: no application.
  std::string name;
  // True: `name` is a program. False: `name` came from a window title, and windows are named by
  // their titles too.
  bool program = false;

  AppName() = default;
  // A name by the title rule.
  AppName(std::string title_name) : name(std::move(title_name)) {}  // NOLINT: implicit
  AppName(std::string_view title_name) : name(title_name) {}        // NOLINT: implicit
  AppName(const char* title_name) : name(title_name) {}             // NOLINT: implicit
  static AppName of_program(std::string program_name) {
    AppName a(std::move(program_name));
    a.program = true;
    return a;
  }
  friend bool operator==(const AppName&, const AppName&) = default;
};

// The application of a step: its `app` when it has a non-empty one, else the title rule.
AppName step_app(const BehaviorStep& step);

// The name a window has as an application of the kind of `app`: its program, or its title's
// application name.
std::string window_app_name(const AppName& app, std::string_view title, std::string_view program);
std::string window_app_name(const AppName& app, const platform::WindowInfo& w);

// Whether a window is named as `app` (ignoring case); an empty application names no window.
bool window_is_app(const AppName& app, const platform::WindowInfo& w);

// Whether two application names are the same, ignoring case.
bool same_app_name(std::string_view a, std::string_view b);

// Whether the steps were recorded with their programs (then the pattern's application names,
// dominant_app, app_sequence and end_app, are programs too).
bool steps_name_programs(const std::vector<BehaviorStep>& steps);

}  // namespace orvela::store
