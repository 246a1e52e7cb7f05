// What a replay counts as done, through the headless driver on virtual time: a click on a field
// that does not take it while another field has the focus, a right click whose control is not
// there, and a run whose resume-point file cannot be written and that is killed in its middle.
// Each case checks what reached the simulated desktop, what the run reports (get_replay_status,
// get_resume_point) and the failure entries of its replay memory (get_replay_memory).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "driver_process.h"
#include "scenario_text.h"
#include "support/temp_dir.h"

namespace orvela::testing::replay_outcome {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kId = "20250314093000000";
constexpr const char* kShopTitle = "Order - Shop";

// An order form: the name field has the focus; the code field is disabled, so a click on it does
// nothing at all.
constexpr const char* kShopScene = R"({"screen":{"width":1920,"height":1080,"dpi":96,"monitors":1},)"
    R"("windows":[{"title":"Order - Shop","exe":"C:\\Program Files\\Shop\\shop.exe","rect":[100,100,800,600],)"
    R"("focus":"name","controls":[)"
    R"({"type":"Edit","id":"name","name":"Name","rect":[20,20,300,30]},)"
    R"({"type":"Edit","id":"code","name":"Code","enabled":false,"rect":[20,80,300,30]},)"
    R"({"type":"Edit","id":"note","name":"Note","rect":[20,140,300,30]}]}],)"
    R"("foreground":"Order - Shop"})";
// The code field's centre on the screen (the client area starts at (101, 121)).
constexpr double kCodeX = 271, kCodeY = 216;

json::Value recorded_step(const std::string& action) {
  json::Value s = json::Object{};
  s.set("ts", json::Value(uint64_t{1741944600000}));
  s.set("duration_ms", json::Value(uint64_t{400}));
  s.set("window_title", json::Value(kShopTitle));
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

json::Value typing(const std::string& text) {
  json::Value s = recorded_step("type");
  s.set("typed_text", json::Value(text));
  return s;
}

// A click of the left (or right) button on the control of this role and name, as the recorder
// keeps it.
json::Value click_on(const std::string& role, const std::string& name, double x, double y, bool right = false) {
  json::Value s = recorded_step("click");
  s.set(right ? "right_click_count" : "click_count", json::Value(uint64_t{1}));
  s.set("click_labels", json::Array{json::Value(name)});
  s.set("click_x", json::Value(x));
  s.set("click_y", json::Value(y));
  json::Value target = json::Object{};
  target.set("role", json::Value(role));
  target.set("name", json::Value(name));
  s.set("click_target", std::move(target));
  return s;
}

std::string pattern_text(const std::vector<json::Value>& steps) {
  json::Value p = json::Object{};
  p.set("id", json::Value(kId));
  p.set("task_hint", json::Value("Orders"));
  p.set("auto_name", json::Value("Orders"));
  p.set("recorded_at", json::Value("14 Mar 2025, 09:30"));
  p.set("time_of_day", json::Value("Morning"));
  json::Array list;
  for (const json::Value& s : steps) list.push_back(s);
  p.set("steps", std::move(list));
  p.set("variables", json::Array{});
  p.set("total_duration_ms", json::Value(uint64_t{2000}));
  p.set("confidence", json::Value(0.5));
  p.set("app_sequence", json::Array{json::Value("Shop")});
  p.set("dominant_app", json::Value("Shop"));
  p.set("task_type", json::Value("Orders"));
  p.set("recording_count", json::Value(uint64_t{1}));
  p.set("stability_score", json::Value(1.0));
  return json::to_compact(p);
}

std::string sim(std::string_view action, std::string_view args = "{}") {
  return R"({"sim":")" + std::string(action) + R"(","args":)" + std::string(args) + "}";
}

std::string cmd(std::string_view name, std::string_view args = "{}") {
  return R"({"cmd":")" + std::string(name) + R"(","args":)" + std::string(args) + "}";
}

std::string of_pattern(std::string_view name) {
  return cmd(name, R"({"patternId":")" + std::string(kId) + R"("})");
}

json::Value ok_of(const std::string& reply) {
  json::Value v = parse(reply);
  const json::Value* ok = v.find("ok");
  if (!ok) throw std::runtime_error("not an ok reply: " + reply);
  return *ok;
}

// The text of the control with this automation id in a `controls` reply (top level).
std::string control_text(const std::string& reply, std::string_view id) {
  const json::Value controls = ok_of(reply);
  for (const json::Value& c : controls.as_array()) {
    if (c.find("id")->as_string() == id) return c.find("text")->as_string();
  }
  throw std::runtime_error("no control " + std::string(id) + " in " + reply);
}

struct Failure {
  uint64_t step = 0;
  std::string action;
  std::string error;
  friend bool operator==(const Failure&, const Failure&) = default;
};
void PrintTo(const Failure& f, std::ostream* os) { *os << f.step << " " << f.action << " '" << f.error << "'"; }

// One driver on a fresh home folder, on virtual time, with the pattern written before it starts.
class Replay {
 public:
  std::filesystem::path data() const { return home_.path() / "Orvela"; }

  void write_pattern(const std::vector<json::Value>& steps) {
    write(data() / "patterns" / (std::string(kId) + ".json"), pattern_text(steps));
  }

  void start(const std::string& scene_text) {
    driver_.emplace(home_.path(), logs_.path() / "stderr");
    ask(sim("clock", R"({"at":"2025-03-14T09:30:00Z"})"));
    ask(sim("load_scene", scene_text));
  }

  std::string ask(const std::string& line) {
    const Strings got = driver_->call(line, std::chrono::seconds(60));
    if (got.empty()) throw std::runtime_error("no reply to " + line.substr(0, 200));
    const std::string& reply = got.back();
    if (line.rfind(R"({"sim")", 0) == 0 && reply.rfind(R"({"ok")", 0) != 0) {
      throw std::runtime_error(line.substr(0, 200) + " answered " + reply);
    }
    return reply;
  }

  void start_replay() {
    ASSERT_EQ(ask(cmd("start_replay", R"({"patternId":")" + std::string(kId) + R"(","variables":{}})")),
              R"({"ok":null})");
  }
  void wait_ms(uint64_t ms) { ask(sim("wait", R"({"ms":)" + std::to_string(ms) + "}")); }

  json::Value status() { return ok_of(ask(cmd("get_replay_status"))); }
  std::string resume_point() { return json::to_compact(ok_of(ask(of_pattern("get_resume_point")))); }
  std::string text_of(std::string_view id) {
    return control_text(ask(sim("controls", R"({"window":")" + std::string(kShopTitle) + R"("})")), id);
  }
  std::vector<Failure> failures() {
    std::vector<Failure> out;
    const json::Value memory = ok_of(ask(of_pattern("get_replay_memory")));
    for (const json::Value& f : memory.find("failures")->as_array()) {
      out.push_back({f.find("step_index")->as_u64(), f.find("action_type")->as_string(),
                     f.find("error")->as_string()});
    }
    return out;
  }
  // The buttons pressed on the desktop ("down left 271,216", ...).
  Strings presses() {
    Strings out;
    const json::Value injected = ok_of(ask(sim("injected")));
    for (const json::Value& e : injected.as_array()) {
      if (e.as_string().rfind("down ", 0) == 0) out.push_back(e.as_string());
    }
    return out;
  }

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

  Strings end() {
    driver_->close_input();
    const int exit_status = driver_->wait(std::chrono::seconds(30));
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
    return driver_->stderr_lines();
  }

 private:
  TempDir home_;
  TempDir logs_;
  std::optional<DriverProcess> driver_;
};

std::vector<uint64_t> numbers(const json::Value& list) {
  std::vector<uint64_t> out;
  for (const json::Value& n : list.as_array()) out.push_back(n.as_u64());
  return out;
}

std::string problems(int not_done, int steps) {
  return "Replay finished with problems — " + std::to_string(not_done) + " of " + std::to_string(steps) +
         " steps did not work (run #1)";
}

constexpr const char* kNoEffect = "Click had no effect even after self-correction";
constexpr const char* kNotTyped = "Not typed: the control it was typed into was not clicked";

// The click on the disabled code field changes nothing: the name field keeps the focus it had, and
// an edit field with the focus elsewhere confirms nothing. The code meant for the code field is not
// typed into the name field; the click and the typing after it are steps that did not work, each
// with its failure entry. A click on the note field, which takes it, lets the typing after it go.
TEST(ReplayOutcome, AClickThatDoesNotTakeIsNotConfirmedByAnotherFocusedFieldAndItsTypingIsNotTyped) {
  Replay r;
  r.write_pattern({click_on("Edit", "Code", kCodeX, kCodeY), typing("SECRET42"), typing("more"),
                   click_on("Edit", "Note", 271, 276), typing("thanks")});
  r.start(kShopScene);
  r.start_replay();
  r.wait_ms(60000);

  const json::Value s = r.status();
  EXPECT_FALSE(s.find("running")->as_bool());
  EXPECT_EQ(s.find("current_action")->as_string(), problems(3, 5));
  EXPECT_EQ(numbers(*s.find("steps_not_done")), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(r.text_of("name"), "");
  EXPECT_EQ(r.text_of("code"), "");
  EXPECT_EQ(r.text_of("note"), "thanks");
  EXPECT_EQ(r.presses(), (Strings{"down left 271,216", "down left 271,276"})) << "each field was clicked once";
  EXPECT_EQ(r.failures(),
            (std::vector<Failure>{{0, "click", kNoEffect}, {1, "type", kNotTyped}, {2, "type", kNotTyped}}));
  EXPECT_EQ(r.resume_point(), "null");
  r.end();
}

// A right click whose control is in no window of its application clicks nothing and is a step that
// did not work, with its failure entry like a left click's.
TEST(ReplayOutcome, ARightClickWhoseControlIsMissingGetsItsFailureEntry) {
  Replay r;
  r.write_pattern({click_on("Button", "Archive", 271, 216, /*right=*/true), typing("ok")});
  r.start(kShopScene);
  r.start_replay();
  r.wait_ms(60000);

  const json::Value s = r.status();
  EXPECT_FALSE(s.find("running")->as_bool());
  EXPECT_EQ(s.find("current_action")->as_string(), problems(2, 2));
  EXPECT_EQ(numbers(*s.find("steps_not_done")), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(r.presses(), Strings{});
  EXPECT_EQ(r.failures(), (std::vector<Failure>{{0, "click", "click_failed"}, {1, "type", kNotTyped}}));
  EXPECT_EQ(r.text_of("name"), "");
  r.end();
}

// The resume point's own file cannot be written (a folder stands in its place): the run keeps the
// point in its whole replay memory at every step instead. Killed in its middle, a fresh start on
// the same data folder resumes at the step the run was in, or the next one, never at a step it had
// done.
TEST(ReplayOutcome, AResumePointThatCannotBeWrittenIsKeptInTheMemoryAndSurvivesAKill) {
  Replay r;
  std::vector<json::Value> steps;
  for (int i = 0; i < 20; ++i) steps.push_back(i % 2 == 0 ? typing("ab") : recorded_step("read"));
  r.write_pattern(steps);
  std::filesystem::create_directories(r.data() / "brain1" / "replay_memory" / (std::string(kId) + ".resume"));
  r.start(kShopScene);
  r.start_replay();
  r.wait_ms(20000);
  const json::Value s = r.status();
  ASSERT_TRUE(s.find("running")->as_bool()) << json::to_compact(s);
  const uint64_t step_number = s.find("current_step")->as_u64();  // counted from 1
  ASSERT_GT(step_number, 2u) << "the run is past its first steps";
  ASSERT_LT(step_number, 20u) << "and not at its last";

  const Strings log = r.kill_and_start_again();
  const auto unsaved = [](const std::string& l) {
    return l.find("the resume point could not be saved") != std::string::npos;
  };
  EXPECT_EQ(std::count_if(log.begin(), log.end(), unsaved), 1) << "said once";

  const std::string resume = r.resume_point();
  EXPECT_TRUE(resume == std::to_string(step_number - 1) || resume == std::to_string(step_number))
      << resume << " for step " << step_number;
  r.end();
}

}  // namespace
}  // namespace orvela::testing::replay_outcome
