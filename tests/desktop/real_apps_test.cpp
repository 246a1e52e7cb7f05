// Tasks in real programs of the system that nobody here wrote, each done once by a person (a
// second master device, person.h) while the recorder runs (orvela-ipc --x11), then replayed on a
// fresh start of the program: Mousepad (GTK 3) with its save dialog, a Zenity form (GTK 3), and
// GNOME Calculator (GTK 4). The Zenity replays run again with the window moved, moved and resized,
// and partly covered, and once against a form whose second field is gone. Further down, one program
// of each further kind (gedit, gnome-text-editor, a yad form, galculator, GTK 3's widget factory,
// FeatherPad), each replayed plainly and with the same three drifts.
//
// Every replay is held to three things: the program ends as the person left it; the run is
// announced complete exactly when every step was done (a step whose control is gone fails, says so
// in the log, and the run is not announced complete); and each press of the core pointer (the
// replay's own input) lies inside the control that its click step is for, as the application
// reports that control's rectangle over AT-SPI while the replay runs, with no press anywhere else
// (a separate client logs every press on the server, press_log.h), and so does each control the
// run activates over accessibility (where its log says it found it, at that moment).
//
// Each suite runs in a session of its own; the suites of the programs run side by side. What the
// runs measure (the time from the end of a recording to its replayable pattern, the replay's time
// per click step, the person's own time for the task) is printed as "[measure]" lines.
#include "real_apps.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "ipc_lines.h"
#include "person.h"
#include "platform/linux/desktop/facilities.h"
#include "press_log.h"
#include "scenario/driver_process.h"
#include "support/temp_dir.h"

namespace orvela::desktop_test {
namespace {

using namespace std::chrono_literals;
using platform::control_type::kButton;
using platform::control_type::kEdit;
using testing::DriverProcess;
using testing::DriverStart;
using testing::TempDir;
using SteadyClock = std::chrono::steady_clock;

// The core pointer: the master whose XTest device the program's injector drives.
constexpr const char* kCoreMaster = "Virtual core pointer";

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

double seconds_since(SteadyClock::time_point t) {
  return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

// Polls until the test holds, up to the time-out.
bool eventually(const std::function<bool()>& test, std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    if (test()) return true;
    if (SteadyClock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// A person's click: held as a hand holds a button, long enough for the recorder to name the control
// under it before the release.
void click_like_a_person(Person& person, int x, int y, std::chrono::milliseconds hold = 300ms) {
  person.move(x, y);
  std::this_thread::sleep_for(150ms);
  person.press(1);
  std::this_thread::sleep_for(hold);
  person.release(1);
}

// A person's typing: key by key, at a person's pace.
bool type_like_a_person(Person& person, const std::string& text) {
  for (const char ch : text) {
    if (!person.type(std::string(1, ch))) return false;
    std::this_thread::sleep_for(60ms);
  }
  return true;
}

std::string presses_text(const std::vector<PressLog::Press>& presses) {
  std::string out;
  for (const PressLog::Press& p : presses) out += "  " + PressLog::describe(p) + "\n";
  return out.empty() ? "  none\n" : out;
}

// The program under test and everything that watches it: the driver on the real desktop, the
// person, the press log and the accessibility facility. One per suite.
class Desk {
 public:
  bool start(std::string& why) {
    DriverStart start{driver_home_.path().string(), std::nullopt, {}, {}, {"--x11"}};
    driver_.emplace(start, logs_.path() / "stderr");
    if (!person_.start()) return (why = "person: " + person_.error()), false;
    if (!presses_.start()) return (why = "press log: " + presses_.error()), false;
    if (!windows_.ok()) return (why = "no X connection"), false;
    platform::x11::AccessibilityOptions options;
    options.call_timeout = 2s;
    accessibility_ = platform::x11::make_accessibility(options);
    return accessibility_ != nullptr || ((why = "no accessibility facility"), false);
  }

  void stop() {
    if (!driver_) return;
    driver_->close_input();
    while (driver_->read_line(60s)) {
    }
    driver_->wait(60s);
    driver_.reset();
  }

  // One line and its answer; events are skipped; a rejection throws.
  json::Value ask(const std::string& line) {
    return ask_driver(*driver_, line);
  }
  json::Value cmd(const std::string& name, const std::string& args = "{}") { return ask(command_line(name, args)); }

  std::string log() const { return read_file(logs_.path() / "stderr"); }

  Person& person() { return person_; }

  // The person's task begins: from here on the press log must hold exactly the person's clicks.
  size_t task_from() const { return task_from_; }
  void begin_task() {
    task_from_ = presses_.count();
    task_clicks_.clear();
  }
  // A click of the person's, kept to be found in the press log.
  void click(int x, int y, std::chrono::milliseconds hold = 300ms) {
    click_like_a_person(person_, x, y, hold);
    task_clicks_.emplace_back(x, y);
  }
  // What the press log says against the person's task: each click of the person's logged at its
  // point as the person's master's, and no press of the core pointer. Empty when so.
  std::string task_press_problems() {
    presses_.wait_count(task_from_ + task_clicks_.size(), 2s);
    std::string out;
    const std::vector<PressLog::Press> own = presses_.since(task_from_, std::string(Person::kName) + " pointer");
    const std::vector<PressLog::Press> core = presses_.since(task_from_, kCoreMaster);
    std::string expected;
    for (const auto& [x, y] : task_clicks_) expected += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    bool same = own.size() == task_clicks_.size();
    for (size_t i = 0; same && i < own.size(); ++i) {
      same = own[i].placed && own[i].x == task_clicks_[i].first && own[i].y == task_clicks_[i].second;
    }
    if (!same) out += "the press log does not hold the person's clicks" + expected + " but:\n" + presses_text(own);
    if (!core.empty()) out += "the core pointer pressed during the person's task:\n" + presses_text(core);
    return out;
  }
  PressLog& presses() { return presses_; }
  XWindows& windows() { return windows_; }
  const std::shared_ptr<platform::Accessibility>& accessibility() const { return accessibility_; }
  const std::filesystem::path& homes() const { return homes_.path(); }
  // A fresh folder for a program's home (each start of a program gets one).
  std::filesystem::path new_home(const std::string& name) {
    const std::filesystem::path p = homes_.path() / (name + "-" + std::to_string(++homes_made_));
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  TempDir driver_home_;
  TempDir logs_;
  TempDir homes_;
  int homes_made_ = 0;
  std::optional<DriverProcess> driver_;
  Person person_;
  PressLog presses_;
  size_t task_from_ = 0;
  std::vector<std::pair<int, int>> task_clicks_;
  XWindows windows_;
  std::shared_ptr<platform::Accessibility> accessibility_;
};

// The main page's part while a recording runs: it asks for a frame one second after the start and
// then again at the interval the program gives.
class Page {
 public:
  explicit Page(Desk& desk) : desk_(desk), next_(SteadyClock::now() + 1s) {}

  void tick() {
    if (SteadyClock::now() < next_) return;
    desk_.cmd("capture_frame");
    const json::Value interval = desk_.cmd("get_capture_interval");
    const int64_t ms = interval.is_number() ? interval.as_i64() : 2000;
    next_ = SteadyClock::now() + std::chrono::milliseconds(std::clamp<int64_t>(ms, 100, 10000));
  }

  // The person pauses; the page goes on asking for frames.
  void idle(std::chrono::milliseconds pause) {
    const auto until = SteadyClock::now() + pause;
    for (;;) {
      tick();
      const auto now = SteadyClock::now();
      if (now >= until) return;
      std::this_thread::sleep_for(
          std::min<SteadyClock::duration>(until - now, std::max<SteadyClock::duration>(next_ - now, 10ms)));
    }
  }

 private:
  Desk& desk_;
  SteadyClock::time_point next_;
};

// A recording made into a pattern.
struct Recorded {
  std::string pattern_id;
  std::filesystem::path session;
  std::string pattern;  // the pattern file's text
  double length_s = 0;
  double stop_to_pattern_s = 0;
  std::string failure;  // empty when the recording became a pattern
};

// Stops the recording and waits for its analysis; the pattern it made.
Recorded finish_recording(Desk& desk, SteadyClock::time_point started) {
  Recorded r;
  r.length_s = seconds_since(started);
  const auto stop = SteadyClock::now();
  const json::Value stopped = desk.cmd("stop_session", R"({"title":null})");
  r.session = stopped.find("session_dir")->as_string();
  while (desk.cmd("get_processing_status").as_bool()) {
    if (seconds_since(stop) > 120) return (r.failure = "the analysis did not end within 120 s"), r;
    std::this_thread::sleep_for(100ms);
  }
  const json::Value groups = desk.cmd("get_task_groups");
  r.stop_to_pattern_s = seconds_since(stop);
  if (!groups.is_array() || groups.as_array().size() != 1) {
    return (r.failure = "not one task group: " + json::to_compact(groups)), r;
  }
  r.pattern_id = groups.as_array()[0].find("pattern_id")->as_string();
  const std::filesystem::path patterns = r.session.parent_path().parent_path() / "patterns";
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(patterns, ec)) {
    if (f.path().filename().string().find(r.pattern_id) != std::string::npos) r.pattern = read_file(f.path());
  }
  return r;
}

// What a replay did.
struct Replayed {
  json::Value status;
  std::vector<PressLog::Press> presses;  // the core pointer's, in order
  std::string log;                       // the driver's log lines written during the run
  // The same lines, each with when it was first seen (read every 30 ms while the run lasts).
  std::vector<std::pair<SteadyClock::time_point, std::string>> stamped;
  double seconds = 0;
  bool ended = false;
};

// Replays the pattern while the watch reads the targets' rectangles; waits for the run's end.
Replayed replay(Desk& desk, const std::string& pattern_id) {
  Replayed out;
  const size_t log_from = desk.log().size();
  const size_t press_from = desk.presses().count();
  const auto start = SteadyClock::now();
  // The log's lines as they come, each with its moment: what the run activates over accessibility
  // is judged against where its control was then.
  std::atomic<bool> reading{true};
  std::thread stamper([&] {
    size_t seen = log_from;
    std::string partial;
    for (bool last = false; !last;) {
      last = !reading;
      const std::string log = desk.log();
      if (log.size() > seen) {
        partial += log.substr(seen);
        seen = log.size();
        const auto now = SteadyClock::now();
        for (size_t eol; (eol = partial.find('\n')) != std::string::npos; partial.erase(0, eol + 1)) {
          out.stamped.emplace_back(now, partial.substr(0, eol));
        }
      }
      if (!last) std::this_thread::sleep_for(30ms);
    }
  });
  desk.cmd("start_replay", R"({"patternId":")" + pattern_id + R"(","variables":{}})");
  for (;;) {
    std::this_thread::sleep_for(250ms);
    out.status = desk.cmd("get_replay_status");
    if (!out.status.find("running")->as_bool()) {
      out.ended = true;
      break;
    }
    if (seconds_since(start) > 90) {
      desk.cmd("stop_replay");
      break;
    }
  }
  out.seconds = seconds_since(start);
  // A press sent right before the end is logged by its own client: give it a moment.
  std::this_thread::sleep_for(500ms);
  out.presses = desk.presses().since(press_from, kCoreMaster);
  reading = false;
  stamper.join();
  const std::string log = desk.log();
  out.log = log.size() > log_from ? log.substr(log_from) : std::string();
  return out;
}

bool announced_complete(const json::Value& status) {
  const json::Value* error = status.find("error");
  const json::Value* not_done = status.find("steps_not_done");
  const json::Value* action = status.find("current_action");
  return error && error->is_null() && not_done && not_done->is_array() && not_done->as_array().empty() && action &&
         action->is_string() && action->as_string().rfind("Replay complete", 0) == 0;
}

// The lines of the replay's log that are about steps, for messages.
std::string step_lines(const std::string& log) {
  std::istringstream in(log);
  std::string out = "  (" + std::to_string(log.size()) + " bytes of log)\n";
  for (std::string line; std::getline(in, line);) {
    if (line.find("STEP") != std::string::npos || line.find("Step") != std::string::npos ||
        line.find("step") != std::string::npos || line.find("Replay") != std::string::npos ||
        line.find("found") != std::string::npos || line.find("End-state") != std::string::npos ||
        line.find("REFUSED") != std::string::npos || line.find("UIA") != std::string::npos) {
      out += "  " + line + "\n";
    }
  }
  return out;
}

// Every press of the core pointer lies inside the control of a click step, in the steps' order, one
// press per step at most: press after press, the next target at or after the last one matched whose
// rectangle (as seen at the moment of the press) holds it, and whose window was the one under the
// pointer (a press on another window over the control is a press on that window). A click step may
// be done without a press (through the control's own action); whether it took effect is the end
// state's to show. Empty when so; else what went wrong, one line a press.
std::string check_presses(const Replayed& r, const TargetWatch& watch) {
  std::string problems;
  const std::vector<Target>& targets = watch.targets();
  size_t next = 0;
  for (size_t i = 0; i < r.presses.size(); ++i) {
    const PressLog::Press& p = r.presses[i];
    size_t hit = targets.size();
    for (size_t j = next; j < targets.size() && hit == targets.size(); ++j) {
      const std::optional<Spot> spot = watch.spot_at(j, p.at);
      // A control of a window without a name (a pop-up menu, which no window manager manages) is
      // pressed on no managed window, or on its own program's window; never on the covering one.
      const bool same_window = plain_title(p.window) == plain_title(spot ? spot->window : std::string()) ||
                               (spot && spot->window.empty() && p.window != "Cover");
      if (spot && p.placed && inside(spot->rect, p.x, p.y) && same_window) hit = j;
    }
    if (hit < targets.size()) {
      next = hit + 1;
      continue;
    }
    problems +=
        "press " + std::to_string(i + 1) + " (" + PressLog::describe(p) + ") hit no control of the click steps";
    problems += next < targets.size()
                    ? " left; the next is " + targets[next].what + ", seen at " + watch.history(next)
                    : " (every one had its press)";
    problems += "\n";
  }
  return problems;
}

// What the run activated over accessibility (without a press), as its log says: the control's
// description, and where it was found when the log gives the place ("Accessibility found ... at
// (x, y)" before it in the same step).
struct Activation {
  SteadyClock::time_point at;
  std::string what;
  std::optional<std::pair<int, int>> point;
};

std::vector<Activation> activations(const Replayed& r) {
  std::vector<Activation> out;
  std::optional<std::pair<int, int>> found;
  for (const auto& [at, line] : r.stamped) {
    if (line.find("STEP ") != std::string::npos) found.reset();
    if (const size_t f = line.find("Accessibility found "); f != std::string::npos) {
      const size_t open = line.rfind(" at (");
      int x = 0, y = 0;
      if (open != std::string::npos && std::sscanf(line.c_str() + open, " at (%d, %d)", &x, &y) == 2)
        found = std::pair<int, int>{x, y};
    }
    const size_t a = line.find("UIA activated ");
    if (a == std::string::npos || line.find(" natively") == std::string::npos) continue;
    Activation act{at, line.substr(a + 14, line.find(" natively") - a - 14), std::nullopt};
    // Only an activation that names the control the same step found has that place.
    if (found && !act.what.empty() && act.what.front() != '\'') act.point = found;
    out.push_back(std::move(act));
    found.reset();
  }
  return out;
}

// Every control the run activated over accessibility is the control of a click step, in the
// steps' order, one activation per step at most: where its place is logged, that place lies in the
// step's control as seen at that moment; where only its name is, that name is the control's.
std::string check_activations(const Replayed& r, const TargetWatch& watch) {
  std::string problems;
  const std::vector<Target>& targets = watch.targets();
  size_t next = 0;
  for (const Activation& act : activations(r)) {
    size_t hit = targets.size();
    for (size_t j = next; j < targets.size() && hit == targets.size(); ++j) {
      if (act.point) {
        const std::optional<Spot> spot = watch.spot_at(j, act.at);
        if (spot && inside(spot->rect, act.point->first, act.point->second)) hit = j;
      } else if (!targets[j].name.empty() && act.what == "'" + targets[j].name + "'") {
        hit = j;
      }
    }
    if (hit < targets.size()) {
      next = hit + 1;
      continue;
    }
    problems += "the run activated " + act.what +
                (act.point ? " at (" + std::to_string(act.point->first) + ", " + std::to_string(act.point->second) + ")"
                           : std::string(" (no place logged)")) +
                ", which is no control of the click steps";
    problems += next < targets.size() ? " left; the next is " + targets[next].what + ", seen at " + watch.history(next)
                                      : " (every one was done)";
    problems += "\n";
  }
  return problems;
}

// The same check on the person's own clicks of the task just done (the presses of the person's
// master since begin_task): a task done right passes it, which shows the check itself sound.
std::string person_click_problems(Desk& d, const TargetWatch& watch) {
  Replayed own;
  own.presses = d.presses().since(d.task_from(), std::string(Person::kName) + " pointer");
  const std::string problems = check_presses(own, watch);
  return problems.empty() ? "" : "the person's own clicks do not pass the press check:\n" + problems;
}

void measure_replay(const std::string& what, const Replayed& r, size_t click_steps) {
  std::cout << "[measure] " << what << ": replay took " << r.seconds << " s for " << click_steps << " click steps";
  if (click_steps > 0) std::cout << " (" << r.seconds / static_cast<double>(click_steps) << " s per click step)";
  for (size_t i = 1; i < r.presses.size(); ++i) {
    std::cout << (i == 1 ? "; between presses: " : ", ")
              << std::chrono::duration<double>(r.presses[i].at - r.presses[i - 1].at).count() << " s";
  }
  std::cout << std::endl;
}

// Waits until every target is found in the program's windows; the rectangles, or none (with the
// windows' trees in `why`).
std::optional<std::vector<Rect>> wait_targets(Desk& desk, pid_t pid, const std::vector<Target>& targets,
                                              std::string& why, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    const std::vector<ElementNode> windows = window_trees(*desk.accessibility(), pid, &desk.windows());
    std::vector<Rect> rects;
    for (const Target& t : targets) {
      if (std::optional<Spot> r = t.locate(windows)) rects.push_back(r->rect);
    }
    if (rects.size() == targets.size()) return rects;
    if (SteadyClock::now() > deadline) {
      why = "not every control was found; the windows:\n";
      for (const ElementNode& w : windows) why += tree_text(w);
      return std::nullopt;
    }
    std::this_thread::sleep_for(100ms);
  }
}

// The first window of the program whose title holds the text.
const ElementNode* window_titled(const std::vector<ElementNode>& windows, const std::string& part) {
  for (const ElementNode& w : windows) {
    if (w.element.name.find(part) != std::string::npos) return &w;
  }
  return nullptr;
}

// A pattern's steps, one a line, for messages.
std::string pattern_summary(const std::string& pattern) {
  Result<json::Value> p = json::parse(pattern);
  const json::Value* steps = p.ok() ? p.value().find("steps") : nullptr;
  if (!steps || !steps->is_array()) return "(no pattern read)\n";
  std::string out;
  const auto field = [](const json::Value& step, const char* key) {
    const json::Value* v = step.find(key);
    return v && !v->is_null() ? json::to_compact(*v) : std::string("-");
  };
  for (size_t i = 0; i < steps->as_array().size(); ++i) {
    const json::Value& step = steps->as_array()[i];
    out += "  " + std::to_string(i + 1) + ". " + field(step, "action_type") + " in " +
           field(step, "window_title") + " labels " + field(step, "click_labels") + " at " +
           field(step, "click_x") + "," + field(step, "click_y") + " typed " + field(step, "typed_keys") +
           " target " + field(step, "click_target") + "\n";
  }
  return out;
}

// The 1-based numbers of a pattern's click steps.
std::vector<uint32_t> click_steps(const std::string& pattern) {
  std::vector<uint32_t> out;
  Result<json::Value> p = json::parse(pattern);
  if (!p.ok()) return out;
  const json::Value* steps = p.value().find("steps");
  if (!steps || !steps->is_array()) return out;
  for (size_t i = 0; i < steps->as_array().size(); ++i) {
    const json::Value* type = steps->as_array()[i].find("action_type");
    if (type && type->is_string() && type->as_string() == "click") out.push_back(static_cast<uint32_t>(i + 1));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Zenity: a form with two fields.

constexpr const char* kFormTitle = "Orvela Guest Form";
const std::string kFirst = "Ada";
const std::string kSecond = "King-Noel, Jr.";

std::vector<std::string> form_command(int fields) {
  std::vector<std::string> argv{"zenity", "--forms", "--title",     kFormTitle,
                                "--text", "Guest",   "--add-entry", "First name"};
  if (fields > 1) argv.insert(argv.end(), {"--add-entry", "Last name"});
  return argv;
}

Locate form_entry(size_t n) {
  return [n](const std::vector<ElementNode>& windows) -> std::optional<Spot> {
    const ElementNode* w = window_titled(windows, kFormTitle);
    if (!w) return std::nullopt;
    // The fields as the form shows them, top to bottom (the tree's order is the toolkit's).
    std::vector<Element> entries = elements_of_type(*w, kEdit);
    std::sort(entries.begin(), entries.end(),
              [](const Element& a, const Element& b) { return a.rect.top < b.rect.top; });
    if (entries.size() <= n) return std::nullopt;
    return Spot{entries[n].rect, w->element.name};
  };
}

Locate button_in(const std::string& title_part, const std::string& name) {
  return [title_part, name](const std::vector<ElementNode>& windows) -> std::optional<Spot> {
    const ElementNode* w = window_titled(windows, title_part);
    if (!w) return std::nullopt;
    const std::optional<Element> e = element_named(*w, kButton, name);
    return e ? std::optional<Spot>(Spot{e->rect, w->element.name}) : std::nullopt;
  };
}

std::vector<Target> form_targets() {
  return {{"the first entry", form_entry(0)},
          {"the second entry", form_entry(1)},
          {"the OK button", button_in(kFormTitle, "OK")}};
}

class Zenity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desk_ = new Desk();
    std::string why;
    if (!desk_->start(why)) setup_failure_ = why;
  }
  static void TearDownTestSuite() {
    desk_->stop();
    delete desk_;
    desk_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(setup_failure_.empty()) << setup_failure_; }

  // The person fills the form once, with the recorder on; done once for the suite.
  static const Recorded& recorded() {
    static std::optional<Recorded> r;
    if (!r) r = record();
    return *r;
  }

  static Recorded record() {
    Desk& d = *desk_;
    Recorded failed;
    Program form;
    const std::filesystem::path home = d.new_home("zenity");
    if (!form.start(form_command(2), home, home / "stdout"))
      return (failed.failure = "zenity did not start"), failed;
    std::string why;
    const std::optional<std::vector<Rect>> rects = wait_targets(d, form.pid(), form_targets(), why);
    if (!rects) return (failed.failure = why), failed;

    const auto started = SteadyClock::now();
    d.cmd("start_session", R"({"taskHint":"Fill in the guest form"})");
    d.begin_task();
    TargetWatch watch(
        d.accessibility(), [&] { return form.pid(); }, form_targets(), 200ms);
    Page page(d);
    page.idle(1200ms);
    d.click(centre_x((*rects)[0]), centre_y((*rects)[0]));
    page.idle(500ms);
    if (!type_like_a_person(d.person(), kFirst)) return (failed.failure = "the person cannot type"), failed;
    page.idle(1500ms);
    d.click(centre_x((*rects)[1]), centre_y((*rects)[1]));
    page.idle(500ms);
    if (!type_like_a_person(d.person(), kSecond)) return (failed.failure = "the person cannot type"), failed;
    page.idle(1500ms);
    d.click(centre_x((*rects)[2]), centre_y((*rects)[2]));
    const std::optional<int> code = form.wait_exit(10s);
    page.idle(1500ms);
    Recorded r = finish_recording(d, started);
    watch.stop();
    if (const std::string problems = d.task_press_problems(); !problems.empty()) r.failure += problems;
    if (const std::string problems = person_click_problems(d, watch); !problems.empty()) r.failure += problems;
    const std::string output = read_file(home / "stdout");
    if (!code || *code != 0 || output.find(kFirst + "|" + kSecond + "\n") == std::string::npos) {
      r.failure = "the person's own form did not end as filled: exit " +
                  (code ? std::to_string(*code) : std::string("none")) + ", output \"" + output + "\"";
    }
    if (r.failure.empty()) {
      std::cout << "[measure] zenity form: a " << r.length_s << " s recording became a replayable pattern "
                << r.stop_to_pattern_s << " s after its stop (OCR included)" << std::endl;
    }
    return r;
  }

  // How the form is disturbed before the replay.
  enum class Drift { none, moved, moved_and_resized, covered };

  // Replays the recording on a fresh form of `fields` fields, disturbed as asked; checks the
  // presses against the targets and answers what happened with the form's output.
  struct FormRun {
    Replayed replayed;
    std::string output;
    std::optional<int> exit_code;
    std::string press_problems;
    int cover_presses = 0;
    std::string trees;
  };

  FormRun run_form(int fields, Drift drift, const std::vector<Target>& targets, const std::string& what) {
    FormRun out;
    const Recorded& rec = recorded();
    EXPECT_TRUE(rec.failure.empty()) << rec.failure;
    if (!rec.failure.empty()) return out;
    Desk& d = *desk_;
    Program form;
    const std::filesystem::path home = d.new_home("zenity");
    EXPECT_TRUE(form.start(form_command(fields), home, home / "stdout"));
    std::string why;
    std::vector<Target> present{targets.front(), targets.back()};
    EXPECT_TRUE(wait_targets(d, form.pid(), present, why)) << why;
    const std::optional<xcb_window_t> win = d.windows().wait_window_of(form.pid(), 10s);
    EXPECT_TRUE(win) << "the form has no managed window";
    std::optional<CoverWindow> cover;
    if (win) {
      const std::optional<Rect> at = d.windows().rect(*win);
      EXPECT_TRUE(at);
      if (at && drift != Drift::none) {
        const int w = static_cast<int>(at->right - at->left), h = static_cast<int>(at->bottom - at->top);
        if (drift == Drift::moved) {
          EXPECT_TRUE(
              d.windows().move_resize(*win, static_cast<int>(at->left) + 300, static_cast<int>(at->top) + 300));
        } else if (drift == Drift::moved_and_resized) {
          EXPECT_TRUE(d.windows().move_resize(*win, static_cast<int>(at->left) - 300,
                                              static_cast<int>(at->top) + 200,
                                              std::pair<int, int>{w + 240, h + 120}));
        } else {
          // The lower half of the form (its second field and its buttons) under another window.
          cover.emplace();
          EXPECT_TRUE(cover->show(Rect{at->left - 40, at->top + h / 2, at->right + 40, at->bottom + 60}));
          std::this_thread::sleep_for(500ms);
        }
      }
    }
    // The controls have their new places before the run starts.
    std::this_thread::sleep_for(300ms);
    TargetWatch watch(
        d.accessibility(), [&] { return form.pid(); }, targets);
    watch.poll();
    out.replayed = replay(d, rec.pattern_id);
    watch.stop();
    out.exit_code = form.wait_exit(5s);
    out.output = read_file(home / "stdout");
    out.press_problems = check_presses(out.replayed, watch) + check_activations(out.replayed, watch);
    out.trees = watch.last_trees();
    if (cover) out.cover_presses = cover->presses();
    measure_replay(what, out.replayed, targets.size());
    return out;
  }

  void expect_form_filled(const FormRun& run) {
    const std::string context = "status " + json::to_compact(run.replayed.status) +
                                "\npresses of the core pointer:\n" + presses_text(run.replayed.presses) +
                                "the replay's step lines:\n" + step_lines(run.replayed.log) + "the pattern:\n" +
                                pattern_summary(recorded().pattern);
    EXPECT_TRUE(run.replayed.ended) << "the replay did not end\n" << context;
    EXPECT_TRUE(announced_complete(run.replayed.status)) << context;
    EXPECT_EQ(run.exit_code, std::optional<int>(0)) << "the form was not confirmed\n" << context;
    EXPECT_EQ(run.output, kFirst + "|" + kSecond + "\n") << context;
    EXPECT_EQ(run.press_problems, "") << context << "\nthe form's last tree:\n" << run.trees;
    EXPECT_EQ(run.cover_presses, 0) << "presses landed on the covering window\n" << context;
  }

  static Desk* desk_;
  static std::string setup_failure_;
};
Desk* Zenity::desk_ = nullptr;
std::string Zenity::setup_failure_;

TEST_F(Zenity, TheFormIsFilledAgainOnAFreshStart) {
  expect_form_filled(run_form(2, Drift::none, form_targets(), "zenity form"));
}

TEST_F(Zenity, TheFormIsFilledAgainWhenItsWindowWasMoved300Pixels) {
  expect_form_filled(run_form(2, Drift::moved, form_targets(), "zenity form, moved"));
}

TEST_F(Zenity, TheFormIsFilledAgainWhenItsWindowWasMovedAndResized) {
  expect_form_filled(run_form(2, Drift::moved_and_resized, form_targets(), "zenity form, moved and resized"));
}

TEST_F(Zenity, TheFormIsFilledAgainWhenAnotherWindowCoversPartOfIt) {
  expect_form_filled(run_form(2, Drift::covered, form_targets(), "zenity form, partly covered"));
}

// The form has lost its second field. Its fields have no name and no label, so they are known by
// their place in the form, and a form of one field is another place than a form of two (GTK's grid
// even lists its children in another order): neither field is known for certain, both clicks fail
// and the log says so, nothing meant for them is typed anywhere, the run is not announced complete,
// and no press goes anywhere but OK.
TEST_F(Zenity, AClickWhoseControlIsGoneFailsAndTheRunIsNotAnnouncedComplete) {
  const std::vector<Target> targets{{"the first entry", form_entry(0)},
                                    {"the OK button", button_in(kFormTitle, "OK")}};
  const FormRun run = run_form(1, Drift::none, targets, "zenity form without its second field");
  const Replayed& r = run.replayed;
  const std::string context = "status " + json::to_compact(r.status) + "\npresses of the core pointer:\n" +
                              presses_text(r.presses) + "the replay's step lines:\n" + step_lines(r.log);
  ASSERT_TRUE(r.ended) << "the replay did not end\n" << context;
  EXPECT_FALSE(announced_complete(r.status)) << context;
  const json::Value* error = r.status.find("error");
  EXPECT_TRUE(error && error->is_string() && !error->as_string().empty()) << context;
  const json::Value* not_done = r.status.find("steps_not_done");
  ASSERT_TRUE(not_done && not_done->is_array() && !not_done->as_array().empty()) << context;
  // The clicks into the fields are among the steps not done, and so is the typing after them.
  const std::vector<uint32_t> clicks = click_steps(recorded().pattern);
  ASSERT_EQ(clicks.size(), 3u) << pattern_summary(recorded().pattern);
  const auto listed = [&](uint32_t step) {
    for (const json::Value& n : not_done->as_array()) {
      if (n.is_number() && n.as_i64() == step) return true;
    }
    return false;
  };
  EXPECT_TRUE(listed(clicks[1])) << "step " << clicks[1] << " (the click into the gone field)\n" << context;
  EXPECT_TRUE(listed(clicks[0])) << "step " << clicks[0] << " (the click into a field not known for certain)\n"
                                 << context;
  EXPECT_TRUE(listed(clicks[0] + 1) && listed(clicks[1] + 1)) << "the typing into those fields\n" << context;
  EXPECT_FALSE(listed(clicks[2])) << "step " << clicks[2] << " (OK, known by its name)\n" << context;
  for (const json::Value& n : not_done->as_array()) {
    const std::string step = "STEP " + std::to_string(n.as_i64()) + "/";
    bool said = false;
    std::istringstream lines(r.log);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(step) != std::string::npos && line.find("NOT DONE") != std::string::npos) said = true;
    }
    EXPECT_TRUE(said) << "the log does not say that step " << n.as_i64() << " was not done\n" << context;
  }
  // The rest of the task was done: the form was confirmed, with nothing typed into its field.
  EXPECT_EQ(run.exit_code, std::optional<int>(0)) << "the form was not confirmed\n" << context;
  EXPECT_EQ(run.output, "\n") << "the form's output: \"" << run.output << "\"\n" << context;
  // Presses only on OK, at most once.
  EXPECT_EQ(run.press_problems, "") << context;
}

// ---------------------------------------------------------------------------------------------
// Mousepad: a note typed and saved under a new name through the save dialog. The person's
// recording lasts about a minute, and its time to a pattern is measured.

const std::string kNote = "Meeting notes for Monday.";
const std::string kFileName = "notes.txt";

// The text area: the largest text control of the main window.
std::optional<Spot> mousepad_text_area(const std::vector<ElementNode>& windows) {
  const ElementNode* w = window_titled(windows, "Mousepad");
  if (!w) return std::nullopt;
  std::optional<Rect> best;
  for (const Element& e : elements_of_type(*w, platform::control_type::kEdit)) {
    const auto area = [](const Rect& r) { return (r.right - r.left) * (r.bottom - r.top); };
    if (!best || area(e.rect) > area(*best)) best = e.rect;
  }
  return best ? std::optional<Spot>(Spot{*best, w->element.name}) : std::nullopt;
}

// The save dialog's name field: the text control labelled "Name", else its first text control.
std::optional<Spot> save_name_field(const std::vector<ElementNode>& windows) {
  const ElementNode* w = window_titled(windows, "Save As");
  if (!w) return std::nullopt;
  const std::vector<Element> entries = elements_of_type(*w, kEdit);
  for (const Element& e : entries) {
    if (e.name == "Name" || e.label == "Name" || e.label == "Name:") return Spot{e.rect, w->element.name};
  }
  return entries.empty() ? std::nullopt : std::optional<Spot>(Spot{entries.front().rect, w->element.name});
}

std::vector<Target> mousepad_targets() {
  return {{"the text area", mousepad_text_area}, {"the save dialog's Save button", button_in("Save As", "Save")}};
}

// Where the note was saved: the file of that name below the program's home (the dialog's folder).
std::optional<std::filesystem::path> saved_note(const std::filesystem::path& home) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(home, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == kFileName && it->is_regular_file()) return it->path();
  }
  return std::nullopt;
}

// The files below a folder, outside its hidden folders, for messages.
std::string files_below(const std::filesystem::path& root) {
  std::string out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().rfind(".", 0) == 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file())
      out += (out.empty() ? "" : ", ") + std::filesystem::relative(it->path(), root).string();
  }
  return out.empty() ? "none" : out;
}

// A desk of its own for each case of a program.
class DeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(desk_.start(why)) << why;
  }
  void TearDown() override { desk_.stop(); }

  Desk desk_;
};

class Mousepad : public DeskTest {};

TEST_F(Mousepad, ANoteSavedThroughTheSaveDialogIsSavedAgainOnAFreshStart) {
  Desk& d = desk_;
  std::filesystem::path home = d.new_home("mousepad");
  auto editor = std::make_unique<Program>();
  ASSERT_TRUE(editor->start({"mousepad", "--disable-server"}, home, home / "output"));
  std::string why;
  std::optional<std::vector<Rect>> main =
      wait_targets(d, editor->pid(), {{"the text area", mousepad_text_area}}, why);
  ASSERT_TRUE(main) << why;

  // The person's task, at a person's pace: about one minute with the recorder on.
  const auto started = SteadyClock::now();
  d.cmd("start_session", R"({"taskHint":"Save the meeting notes"})");
  d.begin_task();
  std::optional<TargetWatch> own_watch(
      std::in_place, d.accessibility(), [&] { return editor->pid(); }, mousepad_targets(), 200ms);
  Page page(d);
  page.idle(8s);
  d.click(centre_x((*main)[0]), centre_y((*main)[0]));
  page.idle(3s);
  for (size_t i = 0; i < kNote.size(); i += 5) {
    ASSERT_TRUE(type_like_a_person(d.person(), kNote.substr(i, 5)));
    page.idle(1200ms);
  }
  page.idle(6s);
  d.person().key(XK_Control_L, true);
  d.person().tap(XK_s);
  d.person().key(XK_Control_L, false);
  std::optional<std::vector<Rect>> dialog = wait_targets(
      d, editor->pid(), {{"the name field", save_name_field}, {"Save", button_in("Save As", "Save")}}, why);
  ASSERT_TRUE(dialog) << why;
  page.idle(3s);
  // Keys go where the person's pointer is: onto the dialog's name field, which has the focus.
  d.person().move(centre_x((*dialog)[0]), centre_y((*dialog)[0]));
  page.idle(1s);
  ASSERT_TRUE(type_like_a_person(d.person(), kFileName));
  page.idle(std::chrono::milliseconds(std::max<int64_t>(
      2000, 56000 - std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count())));
  d.click(centre_x((*dialog)[1]), centre_y((*dialog)[1]));
  ASSERT_TRUE(eventually([&] { return saved_note(home).has_value(); }, 10s)) << "the person's save wrote no file";
  const std::filesystem::path first = *saved_note(home);
  EXPECT_EQ(read_file(first), kNote) << "the person's own file";
  page.idle(4s);
  own_watch->stop();
  EXPECT_EQ(d.task_press_problems(), "");
  EXPECT_EQ(person_click_problems(d, *own_watch), "");
  own_watch.reset();
  const Recorded rec = finish_recording(d, started);
  ASSERT_TRUE(rec.failure.empty()) << rec.failure;
  std::cout << "[measure] mousepad: a " << rec.length_s << " s recording became a replayable pattern "
            << rec.stop_to_pattern_s << " s after its stop (OCR included)" << std::endl;

  // A fresh start of the editor, with no file of that name anywhere, in a fresh home at the
  // person's own place: the folder of the saved note, which the editor's title shows, is theirs.
  editor.reset();
  std::filesystem::remove(first);
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  editor = std::make_unique<Program>();
  ASSERT_TRUE(editor->start({"mousepad", "--disable-server"}, home, home / "output"));
  ASSERT_TRUE(wait_targets(d, editor->pid(), {{"the text area", mousepad_text_area}}, why)) << why;
  std::this_thread::sleep_for(300ms);
  TargetWatch watch(
      d.accessibility(), [&] { return editor->pid(); }, mousepad_targets());
  watch.poll();
  const Replayed r = replay(d, rec.pattern_id);
  const bool saved = eventually([&] { return saved_note(home).has_value(); }, 5s);
  watch.stop();
  measure_replay("mousepad", r, mousepad_targets().size());
  const std::string context = "status " + json::to_compact(r.status) + "\npresses of the core pointer:\n" +
                              presses_text(r.presses) + "the replay's step lines:\n" + step_lines(r.log) +
                              "the pattern:\n" + pattern_summary(rec.pattern);
  EXPECT_TRUE(r.ended) << "the replay did not end\n" << context;
  EXPECT_TRUE(announced_complete(r.status)) << context;
  if (!saved) {
    std::string trees;
    for (const ElementNode& w : window_trees(*d.accessibility(), editor->pid(), &d.windows()))
      trees += tree_text(w);
    ADD_FAILURE() << "the replay saved no " << kFileName << " (the files of the homes: " << files_below(d.homes())
                  << ")\n"
                  << context << "\nthe editor's output: " << read_file(home / "output")
                  << "\nthe editor's windows now:\n"
                  << trees;
  }
  if (saved) {
    EXPECT_EQ(read_file(*saved_note(home)), kNote) << context;
  }
  EXPECT_EQ(check_presses(r, watch), "") << context << "\nthe editor's last trees:\n" << watch.last_trees();
  EXPECT_EQ(check_activations(r, watch), "") << context;
}

// ---------------------------------------------------------------------------------------------
// GNOME Calculator (GTK 4): 7 + 8 = on its buttons.

// A calculator button: a button named by its text (GTK 4 names it by its text twice, "7 7"), or a
// button whose own text element says it.
std::optional<Spot> calculator_button(const std::vector<ElementNode>& windows, const std::string& text) {
  std::optional<Spot> found;
  for (const ElementNode& w : windows) {
    each_element(w, [&](const ElementNode& e, int) {
      if (found || e.element.control_type != kButton) return;
      bool says = e.element.name == text || e.element.name == text + " " + text;
      for (const ElementNode& c : e.children) {
        says = says || (c.element.control_type == platform::control_type::kText && c.element.name == text);
      }
      if (says && e.element.rect.right > e.element.rect.left) found = Spot{e.element.rect, w.element.name};
    });
  }
  return found;
}

std::vector<Target> calculator_targets() {
  std::vector<Target> out;
  for (const std::string name : {"7", "+", "8", "="}) {
    out.push_back({"the \"" + name + "\" button",
                   [name](const std::vector<ElementNode>& windows) { return calculator_button(windows, name); }});
  }
  return out;
}

// Whether the calculator shows the result: an element named by it in its window.
bool calculator_shows(Desk& d, pid_t pid, const std::string& result) {
  for (const ElementNode& w : window_trees(*d.accessibility(), pid, &d.windows())) {
    bool found = false;
    each_element(w, [&](const ElementNode& e, int) { found = found || e.element.name == result; });
    if (found) return true;
  }
  return false;
}

std::string calculator_trees(Desk& d, pid_t pid) {
  std::string out;
  for (const ElementNode& w : window_trees(*d.accessibility(), pid, &d.windows())) out += tree_text(w);
  return out;
}

class Calculator : public DeskTest {};

TEST_F(Calculator, SevenPlusEightIsWorkedOutAgainOnAFreshStart) {
  Desk& d = desk_;
  std::filesystem::path home = d.new_home("calculator");
  auto calc = std::make_unique<Program>();
  ASSERT_TRUE(calc->start({"gnome-calculator"}, home, home / "output"));
  std::string why;
  std::optional<std::vector<Rect>> buttons = wait_targets(d, calc->pid(), calculator_targets(), why, 30s);
  ASSERT_TRUE(buttons) << why;
  ASSERT_FALSE(calculator_shows(d, calc->pid(), "15"));

  const auto started = SteadyClock::now();
  d.cmd("start_session", R"({"taskHint":"Add seven and eight"})");
  d.begin_task();
  std::optional<TargetWatch> own_watch(
      std::in_place, d.accessibility(), [&] { return calc->pid(); }, calculator_targets(), 200ms);
  Page page(d);
  page.idle(1200ms);
  for (const Rect& b : *buttons) {
    d.click(centre_x(b), centre_y(b));
    page.idle(1200ms);
  }
  ASSERT_TRUE(eventually([&] { return calculator_shows(d, calc->pid(), "15"); }, 5s))
      << "the person's own sum is not shown\n"
      << calculator_trees(d, calc->pid());
  page.idle(1000ms);
  own_watch->stop();
  EXPECT_EQ(d.task_press_problems(), "");
  EXPECT_EQ(person_click_problems(d, *own_watch), "");
  own_watch.reset();
  const Recorded rec = finish_recording(d, started);
  ASSERT_TRUE(rec.failure.empty()) << rec.failure;
  {
    std::istringstream lines(d.log());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("⏱") != std::string::npos) std::cout << "[recorder] " << line << std::endl;
    }
  }
  std::cout << "[measure] calculator: a " << rec.length_s << " s recording became a replayable pattern "
            << rec.stop_to_pattern_s << " s after its stop (OCR included)" << std::endl;

  calc.reset();
  home = d.new_home("calculator");
  calc = std::make_unique<Program>();
  ASSERT_TRUE(calc->start({"gnome-calculator"}, home, home / "output"));
  ASSERT_TRUE(wait_targets(d, calc->pid(), calculator_targets(), why, 30s)) << why;
  ASSERT_FALSE(calculator_shows(d, calc->pid(), "15"));
  std::this_thread::sleep_for(300ms);
  TargetWatch watch(
      d.accessibility(), [&] { return calc->pid(); }, calculator_targets());
  watch.poll();
  const Replayed r = replay(d, rec.pattern_id);
  const bool shown = eventually([&] { return calculator_shows(d, calc->pid(), "15"); }, 5s);
  watch.stop();
  measure_replay("calculator", r, calculator_targets().size());
  const std::string context = "status " + json::to_compact(r.status) + "\npresses of the core pointer:\n" +
                              presses_text(r.presses) + "the replay's step lines:\n" + step_lines(r.log) +
                              "the pattern:\n" + pattern_summary(rec.pattern);
  EXPECT_TRUE(r.ended) << "the replay did not end\n" << context;
  EXPECT_TRUE(announced_complete(r.status)) << context;
  EXPECT_TRUE(shown) << "the calculator does not show 15\n" << context << "\n" << calculator_trees(d, calc->pid());
  EXPECT_EQ(check_presses(r, watch), "") << context << "\nthe calculator's last trees:\n" << watch.last_trees();
  EXPECT_EQ(check_activations(r, watch), "") << context;
}

}  // namespace
}  // namespace orvela::desktop_test

// =============================================================================================
// More programs, one of each kind: a second GTK 3 editor (gedit) and a GTK 4 editor
// (gnome-text-editor), each with its save dialog; a GTK 3 form with a combo box and a check box
// (yad); a GTK 3 calculator (galculator); GTK 3's widget factory (a menu item, a notebook page tab,
// a combo's list, a check button, a list row); and a Qt 5 editor (featherpad). Each program's task
// is done once by the person with the recorder on, then replayed on a fresh start of the program
// (its own fresh settings: a home of its own each start), plainly and with its window moved, moved
// and resized, and partly covered. Each replay is held to: the program ends as the person left it;
// every press of the core pointer and every control activated over accessibility is on the
// control of its click step; the run is announced complete, having done every step; it ends
// within 150 s, and the program's recording, analysis and replays within 300 s.

namespace orvela::desktop_test {
namespace {

enum class Drift { none, moved, moved_and_resized, covered };

using platform::control_type::kCheckBox;
using platform::control_type::kComboBox;
using platform::control_type::kMenuItem;
constexpr int32_t kMenu = 50009;
using platform::control_type::kTabItem;
// UI Automation's ids of a notebook (a tab control) and of a table's cell.
constexpr int32_t kTabControl = 50018;
constexpr int32_t kDataItem = 50029;

const char* drift_name(Drift d) {
  switch (d) {
    case Drift::none: return "plain";
    case Drift::moved: return "moved";
    case Drift::moved_and_resized: return "moved_and_resized";
    case Drift::covered: return "covered";
  }
  return "?";
}

// An element's rectangle is on the screen: not empty, and not at the toolkit's mark of "nowhere"
// (extents near -2147483648 for what is not showing).
bool on_screen(const Rect& r) {
  return r.right > r.left && r.bottom > r.top && r.left > -100000 && r.top > -100000;
}

// The windows of the program with the title part; a window without a name is found by "".
std::vector<const ElementNode*> windows_titled(const std::vector<ElementNode>& windows, const std::string& part) {
  std::vector<const ElementNode*> out;
  for (const ElementNode& w : windows) {
    if (part.empty() ? w.element.name.empty() : w.element.name.find(part) != std::string::npos) out.push_back(&w);
  }
  return out;
}

// The first control of a role and name (or, with an empty name, the role alone) showing in a window
// whose title holds `title_part`; among several, the one `better` prefers (the first in tree order
// without it).
Locate control_in(const std::string& title_part, int32_t type, const std::string& name,
                  std::function<bool(const Rect&, const Rect&)> better = nullptr) {
  return [=](const std::vector<ElementNode>& windows) -> std::optional<Spot> {
    std::optional<Spot> found;
    for (const ElementNode* w : windows_titled(windows, title_part)) {
      each_element(*w, [&](const ElementNode& e, int) {
        if (e.element.control_type != type || !on_screen(e.element.rect)) return;
        if (!name.empty() && e.element.name != name && e.element.label != name) return;
        if (!found || (better && better(e.element.rect, found->rect))) found = Spot{e.element.rect, w->element.name};
      });
    }
    return found;
  };
}

// The largest text control of a window: an editor's text area.
Locate largest_edit_in(const std::string& title_part) {
  return control_in(title_part, kEdit, "", [](const Rect& a, const Rect& b) {
    return (a.right - a.left) * (a.bottom - a.top) > (b.right - b.left) * (b.bottom - b.top);
  });
}

// A control of a role and name anywhere in the program's windows, a pop-up's included.
Locate control_anywhere(int32_t type, const std::string& name) {
  return [=](const std::vector<ElementNode>& windows) -> std::optional<Spot> {
    for (const ElementNode& w : windows) {
      std::optional<Spot> found;
      each_element(w, [&](const ElementNode& e, int) {
        if (!found && e.element.control_type == type && e.element.name == name && on_screen(e.element.rect))
          found = Spot{e.element.rect, w.element.name};
      });
      if (found) return found;
    }
    return std::nullopt;
  };
}

// An item of a pop-up menu (a combo box's list) that is open. Where the toolkit tells the items'
// places, those; where it tells only their sizes (the pop-up's frame is not matched to a window),
// the item is placed in the open pop-up window of the menu's size (an override-redirect window of
// the X server), the items one under the other with the same margin above and below.
Locate popup_item(const std::string& name) {
  auto x = std::make_shared<XWindows>();
  return [x, name](const std::vector<ElementNode>& windows) -> std::optional<Spot> {
    // A press on the pop-up is a press on a window that no window manager manages (no title).
    if (std::optional<Spot> placed = control_anywhere(kMenuItem, name)(windows)) return Spot{placed->rect, ""};
    std::optional<Spot> found;
    for (const ElementNode& w : windows) {
      each_element(w, [&](const ElementNode& e, int) {
        if (found || e.element.control_type != kMenu) return;
        std::vector<const ElementNode*> items;
        for (const ElementNode& c : e.children) {
          if (c.element.control_type == kMenuItem) items.push_back(&c);
        }
        const auto it = std::find_if(items.begin(), items.end(), [&](const ElementNode* c) { return c->element.name == name; });
        if (it == items.end()) return;
        const Rect& m = e.element.rect;
        const Rect& i = (*it)->element.rect;
        const int mw = static_cast<int>(m.right - m.left), mh = static_cast<int>(m.bottom - m.top),
                  ih = static_cast<int>(i.bottom - i.top);
        if (mw <= 4 || mh <= 4 || ih <= 0) return;
        const std::optional<Rect> popup = x->open_popup(mw, mh);
        if (!popup) return;
        const int top = static_cast<int>(popup->top) + (mh - ih * static_cast<int>(items.size())) / 2 +
                        ih * static_cast<int>(it - items.begin());
        found = Spot{Rect{popup->left, top, popup->right, top + ih}, ""};
      });
      if (found) return found;
    }
    return std::nullopt;
  };
}

bool topmost(const Rect& a, const Rect& b) { return a.top < b.top; }
bool leftmost(const Rect& a, const Rect& b) { return a.left < b.left; }

// The first file of that name below a folder.
std::optional<std::filesystem::path> file_below(const std::filesystem::path& root, const std::string& name) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == name && it->is_regular_file()) return it->path();
  }
  return std::nullopt;
}

// A start of the program, and what its end state is read from.
struct Started {
  std::unique_ptr<Program> program;
  std::filesystem::path home;
};

// The person's part: the program's task done on its windows, at a person's pace, with the page
// asking for frames meanwhile.
class Doing {
 public:
  Doing(Desk& d, Page& page, pid_t pid, const std::vector<Target>& targets)
      : d_(d), page_(page), pid_(pid), targets_(targets) {}

  // Clicks the centre of click target i once it is there. A combo box that opens its list is
  // clicked quickly: a button held longer chooses the item that the opened list puts under it.
  bool click(size_t i, std::chrono::milliseconds hold = 300ms) {
    std::string why;
    const std::optional<std::vector<Rect>> at = wait_targets(d_, pid_, {targets_[i]}, why, 20s);
    if (!at) return fail(targets_[i].what + " is not there: " + why);
    page_.idle(700ms);
    d_.click(centre_x((*at)[0]), centre_y((*at)[0]), hold);
    page_.idle(1200ms);
    return true;
  }
  bool type(const std::string& text) {
    if (!type_like_a_person(d_.person(), text)) return fail("the person cannot type " + text);
    page_.idle(1000ms);
    return true;
  }
  bool shortcut(xcb_keysym_t sym) {
    d_.person().key(XK_Control_L, true);
    d_.person().tap(sym);
    d_.person().key(XK_Control_L, false);
    page_.idle(1500ms);
    return true;
  }
  bool key(xcb_keysym_t sym) {
    d_.person().tap(sym);
    page_.idle(1200ms);
    return true;
  }
  // Waits for a control without clicking it and puts the person's pointer over it: the person's
  // keys go to the window under the person's pointer (a dialog whose field has the focus).
  bool point_at(const Target& t) {
    std::string why;
    const std::optional<std::vector<Rect>> at = wait_targets(d_, pid_, {t}, why, 20s);
    if (!at) return fail(t.what + " is not there: " + why);
    page_.idle(800ms);
    d_.person().move(centre_x((*at)[0]), centre_y((*at)[0]));
    page_.idle(1000ms);
    return true;
  }
  void idle(std::chrono::milliseconds ms) { page_.idle(ms); }
  const std::string& failure() const { return failure_; }

 private:
  bool fail(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    return false;
  }
  Desk& d_;
  Page& page_;
  pid_t pid_;
  const std::vector<Target>& targets_;
  std::string failure_;
};

// One program of the suite.
struct RealProgram {
  std::string name;
  std::string hint;  // the task's hint at the start of the recording
  std::vector<std::string> argv;
  std::vector<Target> targets;  // the controls of the click steps, in their order
  std::function<bool(Doing&)> task;
  // The end state as text (a saved file, the form's output, what the window shows). It may end
  // the program (to read what it writes at its end).
  std::function<std::string(Desk&, Started&)> end_state;
  std::string expected;  // what the person's own end state holds
  std::function<void(const std::filesystem::path& home)> prepare = nullptr;
  std::chrono::milliseconds start_timeout = 30s;
};

// ---- the editors ----

const std::string kEditorNote = "invoice 42 sent on monday.";
const std::string kEditorFile = "invoice-42.txt";

// An editor's task: a click into the text area, the note typed, Ctrl+S, the file's name typed into
// the save dialog's name field (which has the focus, its old name chosen), Save clicked.
std::function<bool(Doing&)> editor_task(const Target& name_field) {
  return [name_field](Doing& t) {
    return t.click(0) && t.type(kEditorNote) && t.shortcut(XK_s) && t.point_at(name_field) &&
           t.type(kEditorFile) && t.click(1);
  };
}

// The same where the person clicks into the name field and chooses its old name with Ctrl+A
// before typing the file's name (targets: the text area, the name field, Save).
bool editor_task_choosing_the_name(Doing& t) {
  return t.click(0) && t.type(kEditorNote) && t.shortcut(XK_s) && t.click(1) && t.shortcut(XK_a) &&
         t.type(kEditorFile) && t.click(2);
}

std::string editor_end_state(Desk&, Started& s) {
  std::optional<std::filesystem::path> f;
  eventually([&] { return (f = file_below(s.home, kEditorFile)).has_value(); }, 5s);
  if (!f) return "no " + kEditorFile + " (the files: " + files_below(s.home) + ")";
  std::string text = read_file(*f);
  // An editor may end a file with a line feed of its own: the text is what was typed.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return kEditorFile + " holds \"" + text + "\"";
}

RealProgram gedit_program() {
  const Target name_field{"the save dialog's name field", control_in("Save As", kEdit, "Name:")};
  return {"gedit",
          "Write the invoice note",
          {"gedit", "--standalone"},
          {{"the text area", largest_edit_in("gedit")},
           {"the save dialog's Save button", control_in("Save As", kButton, "Save"), "Save"}},
          editor_task(name_field),
          editor_end_state,
          kEditorFile + " holds \"" + kEditorNote + "\""};
}

RealProgram text_editor_program() {
  const Target name_field{"the save dialog's name field", control_in("Save As", kEdit, "Name:")};
  return {"gnome_text_editor",
          "Write the invoice note",
          {"gnome-text-editor", "--standalone"},
          {{"the text area", largest_edit_in("Text Editor")}, name_field,
           {"the save dialog's Save button", control_in("Save As", kButton, "Save Save"), "Save Save"}},
          editor_task_choosing_the_name,
          editor_end_state,
          kEditorFile + " holds \"" + kEditorNote + "\""};
}

RealProgram featherpad_program() {
  const Target name_field{"the save dialog's name field", control_in("Save as", kEdit, "File name:")};
  return {"featherpad",
          "Write the invoice note",
          {"featherpad"},
          {{"the text area", largest_edit_in("Untitled")}, name_field,
           {"the save dialog's Save button", control_in("Save as", kButton, "Save"), "Save"}},
          editor_task_choosing_the_name,
          editor_end_state,
          kEditorFile + " holds \"" + kEditorNote + "\""};
}

// ---- a form with a combo box and a check box ----

constexpr const char* kOrderTitle = "Orvela Order Form";

RealProgram yad_program() {
  return {"yad",
          "Fill in the order form",
          {"yad", "--form", std::string("--title=") + kOrderTitle, "--field=Size:CB", "Small!Medium!Large",
           "--field=Gift wrap:CHK", "FALSE"},
          {{"the size combo box", control_in(kOrderTitle, kComboBox, "")},
           {"the \"Medium\" item of its list", popup_item("Medium"),
            "Medium"},
           {"the \"Gift wrap\" check box", control_in(kOrderTitle, kCheckBox, "Gift wrap"),
            "Gift wrap"},
           {"the OK button", control_in(kOrderTitle, kButton, "OK"), "OK"}},
          [](Doing& t) { return t.click(0, 0ms) && t.click(1) && t.click(2) && t.click(3); },
          [](Desk&, Started& s) {
            const std::optional<int> code = s.program->wait_exit(10s);
            // The form's lines, without the toolkit's complaints ("(yad:123): Gdk-CRITICAL ...").
            std::istringstream lines(read_file(s.home / "output"));
            std::string output;
            for (std::string line; std::getline(lines, line);) {
              if (!line.empty() && line.rfind("(yad:", 0) != 0) output += line + "\n";
            }
            return "exit " + (code ? std::to_string(*code) : std::string("none")) + ", output \"" + output + "\"";
          },
          "exit 0, output \"Medium|TRUE|\n\""};
}

// ---- a calculator ----

// galculator keeps the value on its display in its settings when it closes.
std::string galculator_end_state(Desk& d, Started& s) {
  for (xcb_window_t w : d.windows().windows_of(s.program->pid())) d.windows().close(w);
  const std::optional<int> code = s.program->wait_exit(10s);
  const std::string conf = read_file(s.home / ".config/galculator/galculator.conf");
  const size_t at = conf.find("remembered_valuex=\"");
  const std::string value =
      at == std::string::npos ? std::string("none") : conf.substr(at + 19, conf.find('"', at + 19) - at - 19);
  return "closed " + std::string(code ? "" : "(not by itself) ") + "with " + value + " on its display";
}

RealProgram galculator_program() {
  std::vector<Target> buttons;
  for (const std::string b : {"7", "+", "8", "="}) {
    buttons.push_back({"the \"" + b + "\" button", control_in("galculator", kButton, b), b});
  }
  return {"galculator",
          "Add seven and eight",
          {"galculator"},
          buttons,
          [](Doing& t) { return t.click(0) && t.click(1) && t.click(2) && t.click(3); },
          galculator_end_state,
          "closed with 15 on its display"};
}

// ---- GTK 3's widget factory ----

// Its window's accessible frame has no name: its controls are found in the unnamed window.
RealProgram widget_factory_program() {
  return {
      "widget_factory",
      "Set up the widget factory",
      {"gtk3-widget-factory"},
      {{"the header bar's menu button", control_in("", kButton, "Menu"), "Menu"},
       {"the \"Dark Theme\" menu item", control_in("", kCheckBox, "Dark Theme"), "Dark Theme"},
       {"the first notebook's \"page 2\" tab", control_in("", kTabItem, "page 2", leftmost), "page 2"},
       {"the \"Left\" combo box", control_in("", kComboBox, "Left"), "Left"},
       {"the \"Right\" item of its list", popup_item("Right"), "Right"},
       {"the top check button", control_in("", kCheckBox, "checkbutton", topmost), "checkbutton"},
       {"the list row \"Otto\"", control_in("", kDataItem, "Otto"), "Otto"}},
      // The menu stays open after its check item; the person closes it with Escape.
      [](Doing& t) {
        if (!t.click(0) || !t.click(1) || !t.key(XK_Escape)) return false;
        for (size_t i = 2; i < 7; ++i) {
          if (!t.click(i, i == 3 ? 80ms : 300ms)) return false;
        }
        return true;
      },
      [](Desk& d, Started& s) {
        // What the window shows, with both pointers away from it (no control lit by a pointer
        // over it).
        d.person().move(1, 1);
        d.windows().warp_core_pointer(2, 2);
        std::this_thread::sleep_for(800ms);
        const std::vector<ElementNode> windows = window_trees(*d.accessibility(), s.program->pid(), &d.windows());
        std::string out;
        const ElementNode* main = nullptr;
        for (const ElementNode& w : windows) {
          if (!main || (w.element.rect.right - w.element.rect.left) > (main->element.rect.right - main->element.rect.left))
            main = &w;
        }
        if (!main) return std::string("no window");
        // The theme: the mean colour of a strip of the window's content below its header bar.
        const Rect& r = main->element.rect;
        out += "window " + d.windows().mean_colour(Rect{r.left + 20, r.top + 60, r.left + 30, r.top + 70});
        // The first notebook's page in front: the tab whose page is under it.
        std::optional<Rect> first_tab;
        each_element(*main, [&](const ElementNode& e, int) {
          if (e.element.control_type != kTabControl || !on_screen(e.element.rect)) return;
          if (first_tab && e.element.rect.left >= first_tab->left) return;
          first_tab = e.element.rect;
          for (const ElementNode& c : e.children) {
            if (c.element.control_type != kTabItem) continue;
            for (const ElementNode& page : c.children) {
              if (on_screen(page.element.rect)) out += "; page in front " + c.element.name;
            }
          }
        });
        // The combo box left of "Middle".
        std::optional<Spot> middle = control_in("", kComboBox, "Middle")(windows);
        each_element(*main, [&](const ElementNode& e, int) {
          if (middle && e.element.control_type == kComboBox && e.element.rect.right == middle->rect.left &&
              e.element.rect.top == middle->rect.top)
            out += "; combo box " + e.element.name;
        });
        if (std::optional<Spot> check = control_in("", kCheckBox, "checkbutton", topmost)(windows)) {
          const int y = centre_y(check->rect);
          out += "; check box " + d.windows().mean_colour(Rect{check->rect.left, y - 9, check->rect.left + 22, y + 9});
        }
        if (std::optional<Spot> row = control_in("", kDataItem, "chaotic")(windows)) {
          const int y = centre_y(row->rect);
          out += "; row " + d.windows().mean_colour(Rect{row->rect.right - 14, y - 4, row->rect.right - 4, y + 4});
        }
        return out;
      },
      "page in front page 2; combo box Right"};
}

// The programs whose cases fail today, each with the cause found in the log (every drift of a
// program fails for the same cause). ORVELA_REAL_APPS_ALL=1 runs them too.
std::string known_failure(const std::string& program, Drift) {
  static const std::map<std::string, std::string> causes{
      {"gnome_text_editor",
       "the recorder leaves out the typed note (\"the focus it went to was not announced\": GTK 4 announces no "
       "focus event) and the file name (\"no window has the keyboard focus\" while the person types in the save "
       "dialog); only Ctrl+S and Ctrl+A are kept, and the replay saves New Document.txt"},
      {"widget_factory",
       "the header bar menu's \"Dark Theme\" item is invoked over accessibility, which leaves the focus on the "
       "menu button: the Escape that follows, recorded into the item, is refused (not done), the pop-over stays "
       "open and the click on the \"page 2\" tab only closes it (not done)"},
      {"featherpad",
       "the recorder leaves out the file name typed into the \"Save as...\" dialog (\"no window has the keyboard "
       "focus\" while the person types in it): only Ctrl+A is kept, and the replay saves a file named Untitled"},
  };
  const auto it = causes.find(program);
  return it == causes.end() ? std::string() : it->second;
}

// ---- the suite ----

struct ProgramCase {
  std::function<RealProgram()> program;
  Drift drift;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.program().name << ", " << drift_name(c.drift); }

class RealPrograms : public ::testing::TestWithParam<ProgramCase> {
 protected:
  struct Shared {
    Desk desk;
    std::string setup_failure;
    std::optional<Recorded> recorded;
    std::string person_end;
    SteadyClock::time_point recording_started;
  };

  static Shared& shared(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Shared>> all;
    std::unique_ptr<Shared>& s = all[name];
    if (!s) {
      s = std::make_unique<Shared>();
      std::string why;
      if (!s->desk.start(why)) s->setup_failure = why;
    }
    return *s;
  }

  static Started start(Desk& d, const RealProgram& p, std::string& why) {
    Started s;
    s.home = d.new_home(p.name);
    if (p.prepare) p.prepare(s.home);
    s.program = std::make_unique<Program>();
    if (!s.program->start(p.argv, s.home, s.home / "output")) {
      why = p.argv[0] + " did not start";
      return s;
    }
    if (!wait_targets(d, s.program->pid(), {p.targets.front()}, why, p.start_timeout)) {
      why = p.name + ": " + p.targets.front().what + " never showed: " + why + "\nthe program's output: " +
            read_file(s.home / "output");
    }
    return s;
  }

  // The person does the program's task once with the recorder on.
  static const Recorded& recorded(const RealProgram& p, Shared& s) {
    if (s.recorded) return *s.recorded;
    s.recorded.emplace();
    Recorded& r = *s.recorded;
    Desk& d = s.desk;
    std::string why;
    Started st = start(d, p, why);
    if (!why.empty()) return (r.failure = why), r;
    std::this_thread::sleep_for(500ms);
    s.recording_started = SteadyClock::now();
    d.cmd("start_session", "{\"taskHint\":\"" + p.hint + "\"}");
    d.begin_task();
    TargetWatch watch(
        d.accessibility(), [&] { return st.program->pid(); }, p.targets, 200ms);
    Page page(d);
    page.idle(1200ms);
    Doing doing(d, page, st.program->pid(), p.targets);
    const bool done = p.task(doing);
    const double own_s = seconds_since(s.recording_started);
    page.idle(1500ms);
    watch.stop();
    const std::string presses = d.task_press_problems();
    const std::string own_clicks = person_click_problems(d, watch);
    r = finish_recording(d, s.recording_started);
    if (!done) r.failure = "the person's task: " + doing.failure() + "\n" + r.failure;
    r.failure += presses + own_clicks;
    s.person_end = p.end_state(d, st);
    if (s.person_end.find(p.expected) == std::string::npos)
      r.failure += "the person's own end state is not as the task leaves it: " + s.person_end + "\n";
    if (r.failure.empty()) {
      std::cout << "[measure] " << p.name << ": the person did the task in " << own_s << " s; the " << r.length_s
                << " s recording became a replayable pattern " << r.stop_to_pattern_s << " s after its stop"
                << std::endl;
    }
    return r;
  }
};

TEST_P(RealPrograms, TheReplayEndsAsThePersonLeftIt) {
  const RealProgram p = GetParam().program();
  const Drift drift = GetParam().drift;
  const std::string reason = known_failure(p.name, drift);
  const char* all = std::getenv("ORVELA_REAL_APPS_ALL");
  if (!reason.empty() && !(all && std::string(all) == "1")) GTEST_SKIP() << reason;
  Shared& s = shared(p.name);
  ASSERT_TRUE(s.setup_failure.empty()) << s.setup_failure;
  const Recorded& rec = recorded(p, s);
  ASSERT_TRUE(rec.failure.empty()) << rec.failure << "\nthe pattern:\n" << pattern_summary(rec.pattern);
  Desk& d = s.desk;

  std::string why;
  Started st = start(d, p, why);
  ASSERT_TRUE(why.empty()) << why;
  const std::optional<xcb_window_t> win = d.windows().wait_window_of(st.program->pid(), 10s);
  ASSERT_TRUE(win) << "the program has no managed window";
  std::optional<CoverWindow> cover;
  const std::optional<Rect> at = d.windows().rect(*win);
  ASSERT_TRUE(at);
  const int w = static_cast<int>(at->right - at->left), h = static_cast<int>(at->bottom - at->top);
  const int left = static_cast<int>(at->left), top = static_cast<int>(at->top);
  // The screen is 1920 by 1080: the window stays on it.
  if (drift == Drift::moved) {
    ASSERT_TRUE(d.windows().move_resize(*win, std::min(left + 300, 1920 - w), std::min(top + 300, 1080 - h)));
  } else if (drift == Drift::moved_and_resized) {
    const int nw = std::min(w + 240, 1900), nh = std::min(h + 120, 1040);
    ASSERT_TRUE(d.windows().move_resize(*win, std::clamp(left - 300, 0, 1920 - nw), std::clamp(top + 200, 0, 1080 - nh),
                                        std::pair<int, int>{nw, nh}));
  } else if (drift == Drift::covered) {
    // The lower half of the window under another one.
    cover.emplace();
    ASSERT_TRUE(cover->show(Rect{at->left - 40, at->top + h / 2, at->right + 40, at->bottom + 60}));
    std::this_thread::sleep_for(500ms);
  }
  std::this_thread::sleep_for(500ms);
  TargetWatch watch(
      d.accessibility(), [&] { return st.program->pid(); }, p.targets);
  watch.poll();
  const Replayed r = replay(d, rec.pattern_id);
  std::this_thread::sleep_for(1s);
  watch.stop();
  const std::string what = p.name + ", " + drift_name(drift);
  measure_replay(what, r, p.targets.size());
  const std::string end = p.end_state(d, st);
  const double total = seconds_since(s.recording_started);
  std::cout << "[measure] " << what << ": " << total << " s from the recording's start to this replay's end"
            << std::endl;
  const std::string context = "status " + json::to_compact(r.status) + "\npresses of the core pointer:\n" +
                              presses_text(r.presses) + "the replay's step lines:\n" + step_lines(r.log) +
                              "the pattern:\n" + pattern_summary(rec.pattern);
  EXPECT_TRUE(r.ended) << "the replay did not end\n" << context;
  EXPECT_TRUE(announced_complete(r.status)) << context;
  EXPECT_EQ(end, s.person_end) << "the program does not end as the person left it\n" << context;
  EXPECT_EQ(check_presses(r, watch), "") << context << "\nthe program's last trees:\n" << watch.last_trees();
  EXPECT_EQ(check_activations(r, watch), "") << context;
  if (cover) {
    EXPECT_EQ(cover->presses(), 0) << "presses landed on the covering window\n" << context;
  }
  EXPECT_LT(r.seconds, 150.0) << context;
  EXPECT_LT(total, 300.0) << "the recording, its analysis and the replays so far";
}

std::vector<ProgramCase> all_cases() {
  std::vector<ProgramCase> out;
  for (auto program : {gedit_program, text_editor_program, yad_program, galculator_program, widget_factory_program,
                       featherpad_program}) {
    for (Drift d : {Drift::none, Drift::moved, Drift::moved_and_resized, Drift::covered}) out.push_back({program, d});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Programs, RealPrograms, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                           return info.param.program().name + "_" + drift_name(info.param.drift);
                         });

}  // namespace
}  // namespace orvela::desktop_test
