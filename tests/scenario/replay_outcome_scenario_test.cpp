// What a replay counts as done, through the headless driver on virtual time: a click on a field
// that does not take it while another field has the focus, a right click whose control is not
// there, and a run whose resume-point file cannot be written and that is killed in its middle.
// Each case checks what reached the simulated desktop, what the run reports (get_replay_status,
// get_resume_point) and the failure entries of its replay memory (get_replay_memory).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "replay_lines.h"

namespace orvela::testing::replay_outcome {
namespace {

using namespace replay_lines;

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

struct Failure {
  uint64_t step = 0;
  std::string action;
  std::string error;
  friend bool operator==(const Failure&, const Failure&) = default;
};
void PrintTo(const Failure& f, std::ostream* os) { *os << f.step << " " << f.action << " '" << f.error << "'"; }

// The failure entries of the pattern's replay memory.
std::vector<Failure> failures(Replay& r) {
  std::vector<Failure> out;
  const json::Value memory = ok_of(r.ask(of_pattern("get_replay_memory")));
  for (const json::Value& f : memory.find("failures")->as_array()) {
    out.push_back({f.find("step_index")->as_u64(), f.find("action_type")->as_string(), f.find("error")->as_string()});
  }
  return out;
}

constexpr const char* kNoEffect = "Click had no effect even after self-correction";
constexpr const char* kNotTyped = "Not typed: the control it was typed into was not clicked";

// The click on the disabled code field changes nothing: the name field keeps the focus it had, and
// an edit field with the focus elsewhere confirms nothing. The code meant for the code field is not
// typed into the name field; the click and the typing after it are steps that did not work, each
// with its failure entry. A click on the note field, which takes it, lets the typing after it go.
TEST(ReplayOutcome, AClickThatDoesNotTakeIsNotConfirmedByAnotherFocusedFieldAndItsTypingIsNotTyped) {
  Replay r;
  r.write_pattern({left_click(kShopTitle, "Code", kCodeX, kCodeY, "Edit"), typing(kShopTitle, "SECRET42"),
                   typing(kShopTitle, "more"), left_click(kShopTitle, "Note", 271, 276, "Edit"),
                   typing(kShopTitle, "thanks")},
                  "Shop", "Orders");
  r.start(kShopScene);
  EXPECT_EQ(r.ask(start_replay("{}", /*resume=*/std::nullopt)), kOk);
  r.ask(wait_ms(60000));

  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.action, problems(3, 5));
  EXPECT_EQ(s.not_done, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(r.text_of(kShopTitle, "name"), "");
  EXPECT_EQ(r.text_of(kShopTitle, "code"), "");
  EXPECT_EQ(r.text_of(kShopTitle, "note"), "thanks");
  EXPECT_EQ(presses(r.injected(), /*releases=*/false), (Strings{"down left 271,216", "down left 271,276"}))
      << "each field was clicked once";
  EXPECT_EQ(failures(r),
            (std::vector<Failure>{{0, "click", kNoEffect}, {1, "type", kNotTyped}, {2, "type", kNotTyped}}));
  EXPECT_EQ(r.resume_point(), "null");
  r.end();
}

// A right click whose control is in no window of its application clicks nothing and is a step that
// did not work, with its failure entry like a left click's.
TEST(ReplayOutcome, ARightClickWhoseControlIsMissingGetsItsFailureEntry) {
  Replay r;
  r.write_pattern({right_click(kShopTitle, "Archive", 271, 216, "Button"), typing(kShopTitle, "ok")}, "Shop",
                  "Orders");
  r.start(kShopScene);
  EXPECT_EQ(r.ask(start_replay("{}", /*resume=*/std::nullopt)), kOk);
  r.ask(wait_ms(60000));

  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.action, problems(2, 2));
  EXPECT_EQ(s.not_done, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(presses(r.injected(), /*releases=*/false), Strings{});
  EXPECT_EQ(failures(r), (std::vector<Failure>{{0, "click", "click_failed"}, {1, "type", kNotTyped}}));
  EXPECT_EQ(r.text_of(kShopTitle, "name"), "");
  r.end();
}

// The resume point's own file cannot be written (a folder stands in its place): the run keeps the
// point in its whole replay memory at every step instead. Killed in its middle, a fresh start on
// the same data folder resumes at the step the run was in, or the next one, never at a step it had
// done.
TEST(ReplayOutcome, AResumePointThatCannotBeWrittenIsKeptInTheMemoryAndSurvivesAKill) {
  Replay r;
  std::vector<json::Value> steps;
  for (int i = 0; i < 20; ++i) steps.push_back(i % 2 == 0 ? typing(kShopTitle, "ab") : reading(kShopTitle));
  r.write_pattern(steps, "Shop", "Orders");
  std::filesystem::create_directories(r.data() / "brain1" / "replay_memory" / (std::string(kId) + ".resume"));
  r.start(kShopScene);
  EXPECT_EQ(r.ask(start_replay("{}", /*resume=*/std::nullopt)), kOk);
  r.ask(wait_ms(20000));
  const std::string status = r.ask(cmd("get_replay_status"));
  const RunStatus s = status_of(status);
  ASSERT_TRUE(s.running) << status;
  const uint64_t step_number = s.current_step;  // counted from 1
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
