// A replay whose click step was recorded on a save dialog's "Save" button, on the simulated desktop
// through the headless driver, while the editor's main window has a toolbar button of the same
// role and name at another place: the step clicks the dialog's button when the dialog is open, and
// nothing at all when it is not (the toolbar's button is another control).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "driver_process.h"
#include "scenario_text.h"
#include "support/temp_dir.h"

namespace orvela::testing {
namespace {

constexpr const char* kEditorPatternId = "20250314093000000";

// The editor's main window (its toolbar's "Save" third in the window, and a status line), with the
// save dialog open over it or not.
std::string editor_scene(bool dialog_open) {
  std::string windows =
      R"j({"title":"Untitled","class":"Editor","exe":"/usr/bin/editor","process":4100,"rect":[100,100,800,600],)j"
      R"j("controls":[{"type":"Text","id":"status","text":"Ready","rect":[260,10,300,30]},)j"
      R"j({"type":"Edit","id":"body","name":"Text","rect":[10,60,760,400]},)j"
      R"j({"type":"Button","name":"Save","rect":[10,10,80,30],)j"
      R"j("on_click":[{"do":"set_text","control":"status","text":"Toolbar save"}]}]})j";
  if (dialog_open) {
    windows +=
        R"j(,{"title":"Save as...","class":"Editor","exe":"/usr/bin/editor","process":4100,"type":"dialog",)j"
        R"j("transient_for":"Untitled","rect":[300,250,400,200],)j"
        R"j("controls":[{"type":"Edit","id":"file","name":"File name:","rect":[10,10,370,30]},)j"
        R"j({"type":"Button","name":"Save","rect":[10,60,80,30],)j"
        R"j("on_click":[{"do":"set_text","window":"Untitled","control":"status","text":"Dialog save"}]}]})j";
  }
  return R"({"screen":{"width":1920,"height":1080,"dpi":96,"monitors":1},"windows":[)" + windows + "]}";
}

// One click step recorded on the dialog's "Save" (known by its name and its place in the dialog).
std::string editor_pattern() {
  const std::string step =
      R"({"ts":1741944600000,"duration_ms":400,"window_title":"Save as...","app":"Editor","url":null,)"
      R"("action_type":"click","typed_text":null,"typed_keys":[],"click_count":1,"middle_click_count":0,)"
      R"("right_click_count":0,"scroll_count":0,"click_labels":["Save"],"click_x":351.0,"click_y":341.0,)"
      R"("drag_to_x":null,"drag_to_y":null,"drag_path":[],)"
      R"("click_target":{"id":"","label":"","name":"Save","path":"Button[1/2]","role":"Button"}})";
  return std::string(R"({"id":")") + kEditorPatternId +
         R"(","task_hint":"Save","auto_name":"Save","recorded_at":"14 Mar 2025, 09:30","time_of_day":"Morning",)"
         R"("steps":[)" + step +
         R"(],"variables":[],"total_duration_ms":400,"confidence":0.5,"app_sequence":["Editor"],)"
         R"("dominant_app":"Editor","task_type":"Save","recording_count":1,"stability_score":1.0})";
}

struct DialogSaveCase {
  const char* name;
  bool dialog_open;
  const char* status;  // the main window's status line after the replay
};

class OtherWindowTargetScenario : public ::testing::TestWithParam<DialogSaveCase> {};

TEST_P(OtherWindowTargetScenario, TheStepClicksOnlyItsOwnWindowsButton) {
  const DialogSaveCase& c = GetParam();
  TempDir home;
  TempDir logs;
  const std::filesystem::path data = home.path() / "Orvela";
  write(data / "patterns" / (std::string(kEditorPatternId) + ".json"), editor_pattern());
  const std::string id = kEditorPatternId;
  const std::vector<std::string> script = {
      R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})",
      R"({"sim":"load_scene","args":)" + editor_scene(c.dialog_open) + "}",
      R"({"cmd":"start_replay","args":{"patternId":")" + id + R"(","variables":{}}})",
      R"({"sim":"wait","args":{"ms":60000}})",
      R"({"cmd":"get_replay_status"})",
      R"({"sim":"injected"})",
      R"({"sim":"controls","args":{"window":"Untitled"}})",
  };
  DriverProcess d(home.path(), logs.path() / "stderr");
  std::string all;
  for (const std::string& l : script) all += l + "\n";
  d.send_raw(all);
  d.close_input();
  std::vector<std::string> out;
  while (auto l = d.read_line(std::chrono::seconds(60))) out.push_back(*l);
  const int exit_status = d.wait();
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
  ASSERT_EQ(out.size(), script.size()) << ::testing::PrintToString(out);
  const json::Value status = parse(out[4]);
  ASSERT_TRUE(status.find("ok")) << out[4];
  const json::Value& s = *status.find("ok");
  EXPECT_FALSE(s.find("running")->as_bool());
  const json::Value controls = parse(out[6]);
  ASSERT_TRUE(controls.find("ok") && controls.find("ok")->is_array()) << out[6];
  const std::string text = controls.find("ok")->as_array()[0].find("text")->as_string();
  EXPECT_EQ(text, c.status) << out[5];
  if (c.dialog_open) {
    EXPECT_EQ(s.find("steps_not_done")->as_array().size(), 0u) << out[4];
  } else {
    EXPECT_EQ(out[5].find("\"down "), std::string::npos) << "a button was pressed: " << out[5];
    EXPECT_EQ(s.find("steps_not_done")->as_array().size(), 1u) << out[4];
    EXPECT_TRUE(s.find("current_action")->as_string().find("Replay complete") == std::string::npos) << out[4];
  }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, OtherWindowTargetScenario,
                         ::testing::Values(DialogSaveCase{"DialogOpen", true, "Dialog save"},
                                           DialogSaveCase{"DialogNotOpen", false, "Ready"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvela::testing
