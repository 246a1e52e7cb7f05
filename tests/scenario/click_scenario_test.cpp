// A person replays a task whose step clicks a button through the headless driver on the simulated
// desktop: the button is found by its recorded label and invoked, the click is confirmed, and the
// run ends complete with the step learned as a success.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "driver_process.h"
#include "replay_lines.h"
#include "scenario_text.h"
#include "support/temp_dir.h"

namespace orvela::testing {
namespace {

constexpr const char* kClickPatternId = replay_lines::kId;

const char* const kClickScene =
    R"({"screen":{"width":1920,"height":1080,"dpi":96,"monitors":1},)"
    R"("windows":[{"title":"Untitled - Notes","exe":"C:\\Program Files\\Notes\\notes.exe","rect":[100,100,800,600],)"
    R"("controls":[{"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,400]},)"
    R"({"type":"Button","id":"save","name":"Save","rect":[10,420,100,30],)"
    R"("on_click":[{"do":"set_text","control":"status","text":"Saved"}]},)"
    R"({"type":"Text","id":"status","text":"Ready","rect":[260,420,300,30]}]}],)"
    R"("foreground":"Untitled - Notes"})";

std::string click_pattern() {
  return replay_lines::pattern_text({replay_lines::left_click("Untitled - Notes", "Save", 161.0, 556.0)}, "Notes",
                                    "Save");
}

TEST(ClickScenario, AButtonFoundByItsRecordedLabelIsClickedAndTheStepIsLearned) {
  TempDir home;
  TempDir logs;
  const std::filesystem::path data = home.path() / "Orvela";
  write(data / "patterns" / (std::string(kClickPatternId) + ".json"), click_pattern());
  write(data / "sessions" / "20250314_093000" / "hardware_context.json",
        R"({"monitor_count":1,"dpi":96,"audio_device":"Simulated Audio Device"})");

  const std::string id = kClickPatternId;
  const std::vector<std::string> script = {
      R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})",
      R"({"sim":"load_scene","args":)" + std::string(kClickScene) + "}",
      R"({"cmd":"start_replay","args":{"patternId":")" + id + R"(","variables":{}}})",
      R"({"sim":"wait","args":{"ms":60000}})",
      R"({"cmd":"get_replay_status"})",
      R"({"sim":"invoked"})",
      R"({"sim":"controls","args":{"window":"Untitled - Notes"}})",
      R"({"cmd":"get_replay_memory","args":{"patternId":")" + id + R"("}})",
      R"({"cmd":"get_resume_point","args":{"patternId":")" + id + R"("}})",
  };
  const std::vector<std::string> out = replay_lines::run_script(home.path(), logs.path() / "stderr", script);
  ASSERT_EQ(out.size(), script.size()) << ::testing::PrintToString(out);

  EXPECT_EQ(out[2], R"({"ok":null})") << ::testing::PrintToString(out);
  EXPECT_EQ(out[4], R"x({"ok":{"running":false,"current_step":1,"total_steps":1,)x"
                    R"x("current_action":"Replay complete ✓ (run #1, 0 failures learned)","error":null,"steps_not_done":[],"person_stepped_in":false}})x");
  EXPECT_EQ(out[5], R"({"ok":["Untitled - Notes/save"]})") << "invoked, no pointer needed";
  const json::Value controls = parse(out[6]);
  ASSERT_TRUE(controls.find("ok") && controls.find("ok")->is_array()) << out[6];
  EXPECT_EQ(controls.find("ok")->as_array()[2].find("text")->as_string(), "Saved");
  const json::Value memory = parse(out[7]);
  EXPECT_EQ(memory.find("ok")->find("successes")->as_double(), 1) << out[7];
  EXPECT_EQ(memory.find("ok")->find("failures")->as_array().size(), 0u) << out[7];
  EXPECT_EQ(out[8], R"({"ok":null})") << "a finished run leaves no resume point";
  std::ifstream experience(data / "brain1" / "experience" / "notes.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(experience, line));
  EXPECT_NE(line.find(R"("notes":"UIA click worked at step 0")"), std::string::npos) << line;
}

}  // namespace
}  // namespace orvela::testing
