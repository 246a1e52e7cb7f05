// Driving a replay through the headless driver on virtual time: patterns written into a fresh data
// folder, simulated-desktop scenes, driver lines and their replies, and what the run reports.
//
// Timing on virtual time: the run counts down 3 s and waits 300 ms once the step's application is
// in front, so a run's first step sends its first event 3.3 s after start_replay; a text is typed
// key by key with one character every 20 ms (up to 100 characters), the characters of typed_keys
// one every 32 ms, wheel turns every 100 ms and drag points every 8 ms. After a step of typing the
// run waits 500 ms, and 800 ms more before the next step.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "base/text.h"
#include "driver_process.h"
#include "scenario_text.h"
#include "support/temp_dir.h"

namespace orvela::testing::replay_lines {

using Strings = std::vector<std::string>;

constexpr const char* kId = "20250314093000000";
// The session folder of the pattern kId (its hardware context).
constexpr const char* kSessionFolder = "20250314_093000";

constexpr const char* kOk = R"({"ok":null})";
constexpr const char* kStopped = "Stopped by user";
constexpr const char* kDangerousDelete = "⚠️ Dangerous action 'Delete' failed — paused for safety";
constexpr const char* kPaused = "⏸ Paused — you're in control. Resuming when you stop…";
constexpr const char* kComplete = "Replay complete ✓ (run #1, 0 failures learned)";

inline std::string problems(int not_done, int steps) {
  return "Replay finished with problems — " + std::to_string(not_done) + " of " + std::to_string(steps) +
         " steps did not work (run #1)";
}

// ---------------------------------------------------------------------------------------------
// Patterns.

inline json::Value recorded_step(const std::string& action, const std::string& window_title) {
  json::Value s = json::Object{};
  s.set("ts", json::Value(uint64_t{1741944600000}));
  s.set("duration_ms", json::Value(uint64_t{400}));
  s.set("window_title", json::Value(window_title));
  s.set("url", json::Value());
  s.set("action_type", json::Value(action));
  s.set("typed_text", json::Value());
  s.set("typed_keys", json::Array{});
  s.set("click_count", json::Value(uint64_t{0}));
  s.set("middle_click_count", json::Value(uint64_t{0}));
  s.set("right_click_count", json::Value(uint64_t{0}));
  s.set("scroll_count", json::Value(uint64_t{0}));
  s.set("click_labels", json::Array{});
  s.set("click_x", json::Value());
  s.set("click_y", json::Value());
  s.set("drag_to_x", json::Value());
  s.set("drag_to_y", json::Value());
  s.set("drag_path", json::Array{});
  return s;
}

inline json::Value typing(const std::string& title, const std::string& text) {
  json::Value s = recorded_step("type", title);
  s.set("typed_text", json::Value(text));
  return s;
}

inline json::Value typing_keys(const std::string& title, const Strings& keys) {
  json::Value s = recorded_step("type", title);
  json::Array list;
  for (const std::string& k : keys) list.push_back(json::Value(k));
  s.set("typed_keys", std::move(list));
  return s;
}

inline json::Value reading(const std::string& title) { return recorded_step("read", title); }

// A click of one button: `count_field` is "click_count", "right_click_count" or "middle_click_count".
// With a `role`, the step also names its control as the recorder keeps it (its role, and the label
// as its name).
inline json::Value click_of(const char* count_field, const std::string& title, const std::string& label, double x,
                            double y, std::string_view role = "") {
  json::Value s = recorded_step("click", title);
  s.set(count_field, json::Value(uint64_t{1}));
  s.set("click_labels", json::Array{json::Value(label)});
  s.set("click_x", json::Value(x));
  s.set("click_y", json::Value(y));
  if (!role.empty()) {
    json::Value target = json::Object{};
    target.set("role", json::Value(std::string(role)));
    target.set("name", json::Value(label));
    s.set("click_target", std::move(target));
  }
  return s;
}

inline json::Value left_click(const std::string& title, const std::string& label, double x, double y,
                              std::string_view role = "") {
  return click_of("click_count", title, label, x, y, role);
}

inline json::Value right_click(const std::string& title, const std::string& label, double x, double y,
                               std::string_view role = "") {
  return click_of("right_click_count", title, label, x, y, role);
}

inline json::Value drag(const std::string& title, double x0, double y0, double x1, double y1,
                 const std::vector<std::pair<double, double>>& path = {}) {
  json::Value s = recorded_step("drag", title);
  s.set("click_x", json::Value(x0));
  s.set("click_y", json::Value(y0));
  s.set("drag_to_x", json::Value(x1));
  s.set("drag_to_y", json::Value(y1));
  json::Array points;
  for (const auto& [x, y] : path) points.push_back(json::Array{json::Value(x), json::Value(y)});
  s.set("drag_path", std::move(points));
  return s;
}

inline json::Value scroll(const std::string& title, uint64_t turns) {
  json::Value s = recorded_step("scroll", title);
  s.set("scroll_count", json::Value(turns));
  return s;
}

// The identity of a control as the recorder keeps it for a step (its "click_target" or
// "focus_target"); no label.
inline json::Value control_target(const std::string& role, const std::string& name, const std::string& path,
                                  const std::string& id = "") {
  json::Value target = json::Object{};
  target.set("role", json::Value(role));
  target.set("name", json::Value(name));
  target.set("label", json::Value(""));
  target.set("id", json::Value(id));
  target.set("path", json::Value(path));
  return target;
}

// The pattern kId of these steps in the application; `task` is its hint, name and type.
inline std::string pattern_text(const std::vector<json::Value>& steps, const std::string& app,
                                const std::string& task = "Chores") {
  json::Value p = json::Object{};
  p.set("id", json::Value(kId));
  p.set("task_hint", json::Value(task));
  p.set("auto_name", json::Value(task));
  p.set("recorded_at", json::Value("14 Mar 2025, 09:30"));
  p.set("time_of_day", json::Value("Morning"));
  json::Array list;
  for (const json::Value& s : steps) list.push_back(s);
  p.set("steps", std::move(list));
  p.set("variables", json::Array{});
  p.set("total_duration_ms", json::Value(uint64_t{2000}));
  p.set("confidence", json::Value(0.5));
  p.set("app_sequence", json::Array{json::Value(app)});
  p.set("dominant_app", json::Value(app));
  p.set("task_type", json::Value(task));
  p.set("recording_count", json::Value(uint64_t{1}));
  p.set("stability_score", json::Value(1.0));
  return json::to_compact(p);
}

// ---------------------------------------------------------------------------------------------
// Scenes.

// The titles of the notes, the file manager and the mail windows below.
constexpr const char* kNotesTitle = "Untitled - Notes";
constexpr const char* kFilesTitle = "Documents - Files";
constexpr const char* kMailTitle = "Inbox - Mail";

constexpr const char* kNotes =
    R"({"title":"Untitled - Notes","exe":"C:\\Program Files\\Notes\\notes.exe","rect":[100,100,800,600],)"
    R"("controls":[{"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,400]}]})";

// Another application in front, whose "Delete" button (centre (181, 161)) writes "Deleted".
constexpr const char* kFiles =
    R"({"title":"Documents - Files","exe":"C:\\Program Files\\Files\\files.exe","rect":[100,100,800,600],)"
    R"("controls":[{"type":"Button","id":"trash","name":"Delete","rect":[20,20,120,40],)"
    R"("on_click":[{"do":"set_text","control":"status","text":"Deleted"}]},)"
    R"({"type":"Text","id":"status","text":"Ready","rect":[20,80,300,24]}]})";

constexpr const char* kMailMinimised =
    R"({"title":"Inbox - Mail","exe":"C:\\Program Files\\Mail\\mail.exe","rect":[960,100,900,700],"minimised":true,)"
    R"("controls":[{"type":"ListItem","id":"msg1","name":"Invoice 42","rect":[10,10,400,30]}]})";
// The same, and the window manager does not bring it back when asked.
const std::string kMailMinimisedStuck = std::string(kMailMinimised).insert(1, R"("activatable":false,)");

// A mail window whose "Archive" button is a picture without an accessible element, so that a click
// goes to the recorded point (centre (151, 171)); a click writes "Archived" under it.
constexpr const char* kMailWithPicture =
    R"({"title":"Inbox - Mail","exe":"C:\\Program Files\\Mail\\mail.exe","rect":[100,100,800,600],)"
    R"("controls":[{"type":"Image","id":"archive","picture":11,"accessible":false,"rect":[20,20,60,60],)"
    R"("on_click":[{"do":"set_text","control":"status","text":"Archived"}]},)"
    R"({"type":"Text","id":"status","text":"","rect":[20,90,200,20]}]})";

// A scene of these windows; `extra` is more of the scene's members, each followed by a comma
// (`"programs":[...],`).
inline std::string scene(const std::vector<std::string>& windows, const std::string& foreground,
                         const std::string& extra = "") {
  std::string list;
  for (const std::string& w : windows) list += (list.empty() ? "" : ",") + w;
  return R"({"screen":{"width":1920,"height":1080,"dpi":96,"monitors":1},)" + extra + R"("windows":[)" + list +
         R"(],"foreground":)" + foreground + "}";
}

// ---------------------------------------------------------------------------------------------
// Driver lines and their replies.

inline std::string sim(std::string_view action, std::string_view args = "{}") {
  return R"({"sim":")" + std::string(action) + R"(","args":)" + std::string(args) + "}";
}

inline std::string cmd(std::string_view name, std::string_view args = "{}") {
  return R"({"cmd":")" + std::string(name) + R"(","args":)" + std::string(args) + "}";
}

inline std::string wait_ms(uint64_t ms) { return sim("wait", R"({"ms":)" + std::to_string(ms) + "}"); }

// start_replay of the pattern kId; `resume` is its resumeFromStep, and none leaves that key out.
inline std::string start_replay(std::string_view variables = "{}",
                                std::optional<std::string_view> resume = "null") {
  const std::string resume_key = resume ? R"(,"resumeFromStep":)" + std::string(*resume) : "";
  return cmd("start_replay",
             R"({"patternId":")" + std::string(kId) + R"(","variables":)" + std::string(variables) + resume_key + "}");
}

inline std::string of_pattern(std::string_view name) {
  return cmd(name, R"({"patternId":")" + std::string(kId) + R"("})");
}

inline std::string controls_of(std::string_view window) {
  return sim("controls", R"({"window":")" + std::string(window) + R"("})");
}

// The "ok" value of a reply; throws (failing the test) for any other reply.
inline json::Value ok_of(const std::string& reply) {
  json::Value v = parse(reply);
  const json::Value* ok = v.find("ok");
  if (!ok) throw std::runtime_error("not an ok reply: " + reply);
  return *ok;
}

inline Strings strings_of(const std::string& reply) {
  Strings out;
  const json::Value list = ok_of(reply);
  for (const json::Value& e : list.as_array()) out.push_back(e.as_string());
  return out;
}

// The text of the control with this automation id in a `controls` reply, at any depth.
inline std::optional<std::string> find_text(const json::Array& controls, std::string_view id) {
  for (const json::Value& c : controls) {
    if (c.find("id")->as_string() == id) return c.find("text")->as_string();
    if (auto t = find_text(c.find("children")->as_array(), id)) return t;
  }
  return std::nullopt;
}

inline std::string control_text(const std::string& controls_reply, std::string_view id) {
  const std::optional<std::string> t = find_text(ok_of(controls_reply).as_array(), id);
  if (!t) throw std::runtime_error("no control " + std::string(id) + " in " + controls_reply);
  return *t;
}

inline std::string foreground_title(const std::string& windows_reply) {
  const json::Value windows = ok_of(windows_reply);
  for (const json::Value& w : windows.as_array()) {
    if (w.find("foreground")->as_bool()) return w.find("title")->as_string();
  }
  return "";
}

struct RunStatus {
  bool running = false;
  uint64_t current_step = 0;
  std::string action;
  std::optional<std::string> error;
  std::vector<uint64_t> not_done;
};

inline RunStatus status_of(const std::string& reply) {
  const json::Value s = ok_of(reply);
  RunStatus out;
  out.running = s.find("running")->as_bool();
  out.current_step = s.find("current_step")->as_u64();
  out.action = s.find("current_action")->as_string();
  if (const json::Value* e = s.find("error"); e && !e->is_null()) out.error = e->as_string();
  if (const json::Value* n = s.find("steps_not_done")) {
    for (const json::Value& k : n->as_array()) out.not_done.push_back(k.as_u64());
  }
  return out;
}

using orvela::text::ends_with;
using orvela::text::starts_with;

// Button presses and releases ("down ..." and "up ...") of an injected-input log, in order; only
// the presses without `releases`.
inline Strings presses(const Strings& injected, bool releases = true) {
  Strings out;
  for (const std::string& e : injected) {
    if (starts_with(e, "down ") || (releases && starts_with(e, "up "))) out.push_back(e);
  }
  return out;
}

inline size_t count_of(const Strings& injected, std::string_view prefix, std::string_view suffix = "") {
  return static_cast<size_t>(std::count_if(injected.begin(), injected.end(), [&](const std::string& e) {
    return starts_with(e, prefix) && ends_with(e, suffix);
  }));
}

// A release of a button or key the run held: the only input a stopped run may still send.
inline bool is_release(std::string_view e) {
  return starts_with(e, "up ") || (starts_with(e, "key ") && ends_with(e, " up"));
}

// One driver on a fresh home folder. Files of the data folder are written before the driver
// starts; then each line is sent and its reply (the line after the events it sent) answered.
class Replay {
 public:
  std::filesystem::path data() const { return home_.path() / "Orvela"; }
  std::filesystem::path pattern_file() const { return data() / "patterns" / (std::string(kId) + ".json"); }

  void write_pattern(const std::vector<json::Value>& steps, const std::string& app,
                     const std::string& task = "Chores") {
    write_pattern_text(pattern_text(steps, app, task));
  }
  void write_pattern_text(const std::string& text) { write(pattern_file(), text); }
  void write_resume_point(uint64_t step) {
    write(data() / "brain1" / "replay_memory" / (std::string(kId) + ".resume"),
          R"({"last_incomplete_step":)" + std::to_string(step) + "}");
  }
  void write_hardware_context(const std::string& dpi) {
    write(data() / "sessions" / kSessionFolder / "hardware_context.json",
          R"({"monitor_count":1,"dpi":)" + dpi + R"(,"audio_device":"Simulated Audio Device"})");
  }

  // Starts the driver on virtual time with the scene loaded.
  void start(const std::string& scene_text) {
    driver_.emplace(home_.path(), logs_.path() / "stderr");
    ask(sim("clock", R"({"at":"2025-03-14T09:30:00Z"})"));
    ask(sim("load_scene", scene_text));
  }

  // The reply to the line; throws (failing the test) when the driver gives none or refuses an
  // action of the desktop or the clock.
  std::string ask(const std::string& line) {
    const Strings got = driver_->call(line, std::chrono::seconds(60));
    if (got.empty()) throw std::runtime_error("no reply to " + line.substr(0, 200));
    const std::string& reply = got.back();
    if (starts_with(line, R"({"sim")") && !starts_with(reply, R"({"ok")")) {
      throw std::runtime_error(line.substr(0, 200) + " answered " + reply);
    }
    return reply;
  }

  Strings injected() { return strings_of(ask(sim("injected"))); }
  RunStatus status() { return status_of(ask(cmd("get_replay_status"))); }
  // The step a resume would start at, as the reply has it ("null" for none).
  std::string resume_point() { return json::to_compact(ok_of(ask(of_pattern("get_resume_point")))); }
  std::string text_of(std::string_view window, std::string_view id) {
    return control_text(ask(controls_of(window)), id);
  }
  std::string foreground() { return foreground_title(ask(sim("windows"))); }
  // The programs started since the scene was loaded.
  Strings launches() {
    Strings out;
    const json::Value list = ok_of(ask(sim("launches")));
    for (const json::Value& l : list.as_array()) out.push_back(l.find("program")->as_string());
    return out;
  }

  // The driver's peak resident memory so far, in MiB.
  double peak_mib() const { return static_cast<double>(driver_->peak_memory_kib().value_or(0)) / 1024.0; }

  // Kills the driver without any chance to save and starts a fresh one on the same data folder.
  // Answers the killed driver's log lines.
  Strings kill_and_start_again() {
    if (::kill(driver_->pid(), SIGKILL) != 0) throw std::runtime_error("the driver could not be killed");
    const int killed = driver_->wait();
    EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
    Strings log = driver_->stderr_lines();
    driver_.reset();
    driver_.emplace(home_.path(), logs_.path() / "stderr-again");
    return log;
  }

  // Ends the driver (its input closed): it must exit normally. Answers its log lines.
  Strings end() {
    finish();
    return driver_->stderr_lines();
  }
  // The same, answering its log as one text.
  std::string end_text() {
    finish();
    return driver_->stderr_text();
  }

 private:
  void finish() {
    driver_->close_input();
    const int exit_status = driver_->wait(std::chrono::seconds(30));
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
  }

  TempDir home_;
  TempDir logs_;
  std::optional<DriverProcess> driver_;
};

// A whole script at once to a driver on `home`, its input closed after it: every line the driver
// writes (a minute at most for each), and it must exit normally.
inline Strings run_script(const std::filesystem::path& home, const std::filesystem::path& stderr_file,
                          const Strings& script) {
  DriverProcess d(home, stderr_file);
  std::string all;
  for (const std::string& l : script) all += l + "\n";
  d.send_raw(all);
  d.close_input();
  Strings out;
  while (auto l = d.read_line(std::chrono::seconds(60))) out.push_back(*l);
  const int exit_status = d.wait();
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
  return out;
}

inline bool has_line(const Strings& log, std::string_view text) {
  return std::any_of(log.begin(), log.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}


// The point of an injected pointer event ("down left 181,161" -> (181, 161)).
inline std::pair<int, int> point_of(const std::string& event) {
  const size_t space = event.rfind(' ');
  const size_t comma = event.rfind(',');
  return {std::stoi(event.substr(space + 1, comma - space - 1)), std::stoi(event.substr(comma + 1))};
}

}  // namespace orvela::testing::replay_lines
