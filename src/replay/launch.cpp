#include "replay/launch.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "base/utf8.h"
#include "replay/focus.h"
#include "replay/gate.h"
#include "replay/waits.h"
#include "replay/worker.h"

namespace orvela::replay {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kAfterStartPause{2000};
constexpr uint64_t kLaunchedWaitSeconds = 30;
constexpr uint64_t kManualWaitSeconds = 15;
// A candidate longer than this (without its ".exe") is no application name.
constexpr size_t kMaxNameBytes = 40;
// How much of a refused name a log line shows.
constexpr size_t kLoggedBytes = 60;

// Programs known by a part of their name, looked up in the lower-cased candidate.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kPrograms = {{
    {"edge", "msedge"},
    {"chrome", "chrome"},
    {"firefox", "firefox"},
    {"word", "winword"},
    {"excel", "excel"},
    {"notepad", "notepad"},
    {"explorer", "explorer"},
    {"file", "explorer"},
}};

// System applications opened by their URI scheme, looked up in the lower-cased stem.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSystemApps = {{
    {"calc", "calculator:"},
    {"photo", "ms-photos:"},
    {"setting", "ms-settings:"},
    {"mail", "outlookmail:"},
    {"store", "ms-windows-store:"},
}};

std::string shown(std::string_view s) { return std::string(utf8::cut(s, kLoggedBytes)); }

// A web address or something that is no program name.
bool is_junk(const std::string& candidate) {
  const std::string lower = text::to_lower(candidate);
  if (text::contains(lower, "://") || text::contains(lower, "http")) return true;
  if (candidate.find_first_of("?&=/\\") != std::string::npos) return true;
  std::string_view bare = candidate;
  while (bare.ends_with(".exe")) bare.remove_suffix(4);
  return bare.size() > kMaxNameBytes;
}

// The part before the last dot; a name without a dot, or whose only dot leads, is its own stem.
std::string stem_of(const std::string& candidate) {
  const size_t dot = candidate.rfind('.');
  if (dot == std::string::npos || dot == 0) return candidate;
  return candidate.substr(0, dot);
}

// 1 to 40 bytes of ASCII letters, digits, space, "-", "." and "_".
bool is_safe_token(std::string_view s) {
  if (s.empty() || s.size() > kMaxNameBytes) return false;
  for (const char ch : s) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                    ch == ' ' || ch == '-' || ch == '.' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

// Whether a program path is absolute: from the root ("/...") or from a drive ("C:\\..."). A bare
// name or a relative path would be looked for on the search path or in the current folder.
bool absolute_program(const std::string& path) {
  if (!path.empty() && path.front() == '/') return true;
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive;
}

// Starts the installed program known by the name, with no arguments, by the absolute path the
// processes facility resolves it to (a desktop entry's program, or a program of the system's
// program folders); never by a name looked up on the search path. False when nothing installed
// has the name, its path is not absolute, or the start fails.
bool start_installed(platform::Processes& processes, const std::string& name) {
  auto path = processes.installed_program(name);
  if (!path) return false;
  if (!absolute_program(path->string())) {
    log_line("Refusing to launch a program that is not an absolute path: " + shown(path->string()));
    return false;
  }
  platform::ProcessSpec spec;
  spec.program = path.value();
  return processes.start(spec).ok();
}

template <class Table>
std::optional<std::string> look_up(const Table& table, const std::string& key) {
  for (const auto& [part, target] : table) {
    if (text::contains(key, part)) return std::string(target);
  }
  return std::nullopt;
}

// Tries one candidate through every rule; true once something started.
bool try_candidate(platform::Processes& processes, const std::string& candidate) {
  if (is_junk(candidate)) {
    log_line("Skipping launch of URL/junk target: " + shown(candidate));
    return false;
  }
  // An option, never a program.
  if (candidate.starts_with("-")) {
    log_line("Refusing to launch unsafe app token: " + shown(candidate));
    return false;
  }
  if (start_installed(processes, candidate)) return true;
  const std::string lower = text::to_lower(candidate);
  if (auto program = look_up(kPrograms, lower); program && start_installed(processes, *program)) return true;
  const std::string stem = stem_of(candidate);
  if (auto scheme = look_up(kSystemApps, text::to_lower(stem)); scheme && start_installed(processes, *scheme)) {
    return true;
  }
  if (!is_safe_token(stem)) {
    log_line("Refusing to launch unsafe app token: " + shown(stem));
    return false;
  }
  return start_installed(processes, stem);
}

}  // namespace

std::vector<std::string> launch_candidates(std::string_view app) {
  const std::string lower = text::to_lower(app);
  std::string packed;
  for (const char ch : lower) {
    if (ch != ' ') packed.push_back(ch);
  }
  return {lower + ".exe", packed + ".exe"};
}

namespace {

// A window of the application that is already there (minimised, covered, on another desktop) is
// brought forward instead of a start; none when it has no window. The run goes on when it came,
// and fails with the reason when it did not: a program is never started a second time.
std::optional<Status> forward_existing_window(const RunContext& run, const store::AppName& app) {
  const std::string& name = app.name;
  if (run.gate) run.gate->begin_forward();
  const Activation a = activate_app_window(run, app);
  if (run.gate) run.gate->end_scope();
  using Outcome = Activation::Outcome;
  switch (a.outcome) {
    case Outcome::no_window: return std::nullopt;
    case Outcome::in_front: return Status{};
    case Outcome::stopped: return Status(err(kStoppedText));
    case Outcome::unknown:
      return Status(err("Could not tell whether " + name + " is already open (" + a.why + "); it was not started"));
    case Outcome::held:
    case Outcome::not_supported:
    case Outcome::failed: break;
  }
  log_line("Replay: a window of the application is open but did not come to the front: " + text::escape_controls(a.why));
  return Status(err(name + " is already open but could not be brought to the front (" + a.why +
                    "); it was not started again"));
}

}  // namespace

Status launch_app(const RunContext& run, const store::AppName& app) {
  const std::string& name = app.name;
  if (std::optional<Status> existing = forward_existing_window(run, app)) {
    if (run.stopped()) return err(kStoppedText);
    return *existing;
  }
  set_action(run.status, "Auto-launching " + name + "...");
  bool launched = false;
  if (run.platform.processes) {
    for (const std::string& candidate : launch_candidates(name)) {
      if (try_candidate(*run.platform.processes, candidate)) {
        launched = true;
        break;
      }
    }
  }
  bool came_up = false;
  if (launched) {
    if (!run_sleep(run, static_cast<uint64_t>(kAfterStartPause.count()))) return err(kStoppedText);
    came_up = wait_for_app_window(run, app, kLaunchedWaitSeconds);
  } else {
    set_action(run.status, "Please open " + name + " manually — resuming in 15s...");
    came_up = wait_for_app_window(run, app, kManualWaitSeconds);
  }
  if (run.stopped()) return err(kStoppedText);
  if (came_up) return {};
  return err(name + " not found — please install it and try again.");
}

}  // namespace orvela::replay
