// A person replays a learned task through the headless driver on the simulated desktop: a pattern
// of typing, scrolling, dragging and reading in a notes application, with a variable filled in.
// The status counts down and follows the steps, the typed text arrives in the notes window's edit
// field, and the run leaves no resume point.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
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

using Lines = std::vector<std::string>;

constexpr const char* kPatternId = "20250314093000000";

const char* const kReplayScene = R"({"screen":{"width":1920,"height":1080,"dpi":96,"monitors":1},
 "windows":[
  {"title":"Reference - Viewer","exe":"C:\\Program Files\\Viewer\\viewer.exe","rect":[1000,100,600,400],
   "controls":[{"type":"Text","id":"ref","text":"Invoice 42","rect":[20,20,200,24]}]},
  {"title":"Untitled - Notes","exe":"C:\\Program Files\\Notes\\notes.exe","rect":[100,100,800,600],
   "controls":[
    {"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,400]}]}],
 "foreground":"Untitled - Notes"})";

std::string step(const std::string& action, const std::string& fields) {
  return R"({"ts":1741944600000,"duration_ms":400,"window_title":"Untitled - Notes","url":null,)"
         R"("action_type":")" +
         action + R"(",)" + fields + "}";
}

std::string pattern_of(const std::vector<std::string>& steps, const std::string& app) {
  std::string list;
  for (const std::string& s : steps) list += (list.empty() ? "" : ",") + s;
  return std::string(R"({"id":")") + kPatternId +
         R"(","task_hint":"Sums","auto_name":"Sums","recorded_at":"14 Mar 2025, 09:30",)"
         R"("time_of_day":"Morning","steps":[)" +
         list + R"(],"variables":[],"total_duration_ms":2000,"confidence":0.5,"app_sequence":[")" + app +
         R"("],"dominant_app":")" + app + R"(","task_type":"Sums","recording_count":1,"stability_score":1.0})";
}

std::string pattern() {
  const std::string none =
      R"("click_count":0,"middle_click_count":0,"right_click_count":0,"click_labels":[])";
  const std::string no_point = R"("click_x":null,"click_y":null,"drag_to_x":null,"drag_to_y":null,"drag_path":[])";
  const std::vector<std::string> steps = {
      step("type", R"("typed_text":"Invoice INVOICE_NO paid","typed_keys":[],)" + none +
                       R"(,"scroll_count":0,)" + no_point),
      step("scroll", R"("typed_text":null,"typed_keys":[],)" + none + R"(,"scroll_count":2,)" + no_point),
      step("drag", R"("typed_text":null,"typed_keys":[],)" + none +
                       R"(,"scroll_count":0,"click_x":300.0,"click_y":300.0,"drag_to_x":420.0,"drag_to_y":360.0,"drag_path":[])"),
      step("read", R"("typed_text":null,"typed_keys":[],)" + none + R"(,"scroll_count":0,)" + no_point),
      step("type", R"("typed_text":" ok","typed_keys":[],)" + none + R"(,"scroll_count":0,)" + no_point),
  };
  std::string list;
  for (const std::string& s : steps) list += (list.empty() ? "" : ",") + s;
  return std::string(R"({"id":")") + kPatternId +
         R"(","task_hint":"Invoices","auto_name":"Invoices","recorded_at":"14 Mar 2025, 09:30",)"
         R"("time_of_day":"Morning","steps":[)" +
         list +
         R"(],"variables":[],"total_duration_ms":2000,"confidence":0.5,"app_sequence":["Notes"],)"
         R"("dominant_app":"Notes","task_type":"Invoices","recording_count":1,"stability_score":1.0})";
}

std::string status(bool running, int step, const std::string& action) {
  return std::string(R"({"ok":{"running":)") + (running ? "true" : "false") +
         R"(,"current_step":)" + std::to_string(step) + R"(,"total_steps":5,"current_action":")" +
         action + R"(","error":null,"steps_not_done":[],"person_stepped_in":false}})";
}

// The data folder in this home with the pattern and its recording's hardware context.
std::filesystem::path write_replay_data(const TempDir& home) {
  const std::filesystem::path data = home.path() / "Orvela";
  write(data / "patterns" / (std::string(kPatternId) + ".json"), pattern());
  write(data / "sessions" / "20250314_093000" / "hardware_context.json",
        R"({"monitor_count":1,"dpi":96,"audio_device":"Simulated Audio Device"})");
  return data;
}

TEST(ReplayScenario, APatternIsReplayedIntoTheNotesWindowAsAPersonWouldSeeIt) {
  TempDir home;
  TempDir logs;
  write_replay_data(home);

  const std::string id = kPatternId;
  const Lines script = {
      R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})",
      R"({"sim":"load_scene","args":)" + one_line(kReplayScene) + "}",
      R"({"cmd":"get_resume_point","args":{"patternId":")" + id + R"("}})",
      R"({"cmd":"start_replay","args":{"patternId":")" + id +
          R"(","variables":{"INVOICE_NO":"42"},"resumeFromStep":null}})",
      R"({"cmd":"get_replay_status"})",
      R"({"cmd":"start_replay","args":{"patternId":")" + id + R"(","variables":{}}})",
      R"({"sim":"wait","args":{"ms":1000}})",
      R"({"cmd":"get_replay_status"})",
      R"({"sim":"wait","args":{"ms":2100}})",
      R"({"cmd":"get_replay_status"})",
      R"({"sim":"keep_awake"})",
      R"({"sim":"shell_window","args":{"label":"recorder"}})",
      R"({"sim":"wait","args":{"ms":60000}})",
      R"({"cmd":"get_replay_status"})",
      R"({"sim":"controls","args":{"window":"Untitled - Notes"}})",
      R"({"sim":"injected"})",
      R"({"cmd":"get_resume_point","args":{"patternId":")" + id + R"("}})",
      R"({"cmd":"get_replay_memory","args":{"patternId":")" + id + R"("}})",
      R"({"sim":"keep_awake"})",
      R"({"sim":"shell_window","args":{"label":"recorder"}})",
  };
  const Lines out = replay_lines::run_script(home.path(), logs.path() / "stderr", script);
  ASSERT_EQ(out.size(), script.size()) << ::testing::PrintToString(out);

  EXPECT_EQ(out[2], R"({"ok":null})") << "no resume point before any run";
  EXPECT_EQ(out[3], R"({"ok":null})");
  EXPECT_EQ(out[4], status(true, 0, "Starting in 3 seconds..."));
  EXPECT_EQ(out[5], R"({"err":"A replay is already running"})");
  EXPECT_EQ(out[7], status(true, 0, "Starting in 2 seconds..."));
  EXPECT_EQ(out[9], status(true, 1, "Step 1/5: Opening Notes..."));
  EXPECT_EQ(out[13], status(false, 5, "Replay complete ✓ (run #1, 0 failures learned)"));

  // The typed text, with the variable filled in, in the edit field.
  const json::Value controls = parse(out[14]);
  const json::Value& body = controls.find("ok")->as_array()[0];
  EXPECT_EQ(body.find("id")->as_string(), "body");
  EXPECT_EQ(body.find("text")->as_string(), "Invoice 42 paid ok");

  // Two wheel turns, then the drag from the recorded start to its end.
  Lines injected;
  const json::Value injected_reply = parse(out[15]);
  for (const json::Value& e : injected_reply.find("ok")->as_array()) injected.push_back(e.as_string());
  EXPECT_EQ(std::count_if(injected.begin(), injected.end(),
                          [](const std::string& e) { return e.rfind("wheel 0,-360", 0) == 0; }),
            2);
  const auto press = std::find(injected.begin(), injected.end(), "down left 300,300");
  ASSERT_NE(press, injected.end()) << ::testing::PrintToString(injected);
  EXPECT_EQ(*(press - 1), "move 300,300");
  EXPECT_EQ(std::count_if(press, injected.end(),
                          [](const std::string& e) { return e.rfind("move ", 0) == 0; }),
            24);
  EXPECT_NE(std::find(press, injected.end(), "up left 420,360"), injected.end());

  EXPECT_EQ(out[16], R"({"ok":null})") << "a finished run leaves no resume point";
  const json::Value memory = parse(out[17]);
  EXPECT_EQ(memory.find("ok")->find("run_count")->as_double(), 1);

  // While the run went on the machine was kept awake and the pill let clicks through; the end of
  // the run gave both back.
  EXPECT_EQ(out[10], R"({"ok":{"held":1}})");
  EXPECT_EQ(parse(out[11]).find("ok")->find("ignore_cursor_events")->as_bool(), true);
  EXPECT_EQ(out[18], R"({"ok":{"held":0}})");
  EXPECT_EQ(parse(out[19]).find("ok")->find("ignore_cursor_events")->as_bool(), false);
}

// While a replay runs, the commands that would change what it reads or saves, or record its own
// input, refuse; once it has ended they are accepted again.
TEST(ReplayScenario, CommandsThatWouldDisturbARunRefuseWhileItRuns) {
  TempDir home;
  TempDir logs;
  const std::filesystem::path data = write_replay_data(home);

  const std::string id = kPatternId;
  const std::string no_archive = (home.path() / "none.zip").string();
  const std::vector<std::string> disturbing = {
      R"({"cmd":"set_risk_level","args":{"patternId":")" + id + R"(","risk":"Wild"}})",
      R"({"cmd":"apply_diagnostic_action","args":{"patternId":")" + id +
          R"(","action":"Disable","stepIndex":0}})",
      R"({"cmd":"import_brain","args":{"importPath":")" + no_archive + R"("}})",
      R"({"cmd":"start_session","args":{"taskHint":null}})",
      R"({"cmd":"delete_pattern_group","args":{"taskType":"Invoices","dominantApp":"Notes"}})",
  };
  Lines script = {
      R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})",
      R"({"sim":"load_scene","args":)" + one_line(kReplayScene) + "}",
      R"({"cmd":"start_replay","args":{"patternId":")" + id +
          R"(","variables":{"INVOICE_NO":"42"},"resumeFromStep":null}})",
  };
  script.insert(script.end(), disturbing.begin(), disturbing.end());
  script.push_back(R"({"sim":"wait","args":{"ms":63100}})");
  script.push_back(R"({"cmd":"get_replay_status"})");
  script.insert(script.end(), disturbing.begin(), disturbing.begin() + 3);
  const Lines out = replay_lines::run_script(home.path(), logs.path() / "stderr", script);
  ASSERT_EQ(out.size(), script.size()) << ::testing::PrintToString(out);

  EXPECT_EQ(out[2], R"({"ok":null})");
  const std::string of_task = R"({"err":"A replay of this task is running"})";
  const std::string any = R"({"err":"A replay is running"})";
  EXPECT_EQ(Lines(out.begin() + 3, out.begin() + 8), (Lines{of_task, of_task, any, any, any}));
  EXPECT_TRUE(std::filesystem::exists(data / "patterns" / (id + ".json")));
  EXPECT_EQ(out[9], status(false, 5, "Replay complete ✓ (run #1, 0 failures learned)"));
  EXPECT_EQ(Lines(out.begin() + 10, out.end()),
            (Lines{R"({"ok":null})", R"({"ok":"Pattern set to Conservative mode — safer replay"})",
                   R"x({"err":"Cannot open import file: No such file or directory (os error 2)"})x"}));
}

// The first step's application is not open: the replay starts it from the installed applications
// and types into its window. A stop during the second step's wait ends the run there, with the
// step to resume from.
TEST(ReplayScenario, TheFirstStepsApplicationIsStartedAndAStopKeepsTheResumePoint) {
  TempDir home;
  TempDir logs;
  const std::filesystem::path data = home.path() / "Orvela";
  const std::string none = R"("click_count":0,"middle_click_count":0,"right_click_count":0,"click_labels":[],)"
                           R"("scroll_count":0,"click_x":null,"click_y":null,"drag_to_x":null,"drag_to_y":null,"drag_path":[])";
  auto calc_step = [&](const std::string& action, const std::string& typed) {
    return R"({"ts":1741944600000,"duration_ms":1500,"window_title":"Calculator","url":null,"action_type":")" +
           action + R"(","typed_text":)" + typed + R"(,"typed_keys":[],)" + none + "}";
  };
  write(data / "patterns" / (std::string(kPatternId) + ".json"),
        pattern_of({calc_step("type", R"("12+30")"), calc_step("read", "null"), calc_step("type", R"("=")")},
                   "Calculator"));
  const char* const scene = R"({"applications":[{"exe":"C:\\Program Files\\Calc\\calc.exe","aliases":["calculator"],)"
                            R"("windows":[{"title":"Calculator","rect":[1200,600,400,300],)"
                            R"("controls":[{"type":"Edit","id":"display","name":"Display","rect":[10,10,360,30]}]}]}],)"
                            R"("windows":[{"title":"Untitled - Notes","exe":"C:\\Program Files\\Notes\\notes.exe",)"
                            R"("rect":[100,100,800,600]}]})";
  const std::string id = kPatternId;
  const Lines script = {
      R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})",
      std::string(R"({"sim":"load_scene","args":)") + scene + "}",
      R"({"cmd":"start_replay","args":{"patternId":")" + id + R"(","variables":{}}})",
      R"({"sim":"wait","args":{"ms":3000}})",
      R"({"cmd":"get_replay_status"})",
      R"({"sim":"wait","args":{"ms":5000}})",
      R"({"cmd":"stop_replay"})",
      R"({"sim":"wait","args":{"ms":5000}})",
      R"({"cmd":"get_replay_status"})",
      R"({"sim":"launches"})",
      R"({"sim":"controls","args":{"window":"Calculator"}})",
      R"({"cmd":"get_resume_point","args":{"patternId":")" + id + R"("}})",
      R"({"sim":"keep_awake"})",
  };
  const Lines out = replay_lines::run_script(home.path(), logs.path() / "stderr", script);
  ASSERT_EQ(out.size(), script.size()) << ::testing::PrintToString(out);

  EXPECT_EQ(out[2], R"({"ok":null})");
  EXPECT_EQ(out[4], R"({"ok":{"running":true,"current_step":1,"total_steps":3,"current_action":"Auto-launching Calculator...","error":null,"steps_not_done":[],"person_stepped_in":false}})");
  EXPECT_EQ(out[6], R"({"ok":null})");
  EXPECT_EQ(out[8], R"({"ok":{"running":false,"current_step":2,"total_steps":3,"current_action":"Stopped by user","error":null,"steps_not_done":[],"person_stepped_in":false}})");
  const json::Value launches = parse(out[9]);
  ASSERT_EQ(launches.find("ok")->as_array().size(), 1u) << out[9];
  EXPECT_EQ(launches.find("ok")->as_array()[0].find("program")->as_string(),
            "C:\\Program Files\\Calc\\calc.exe");
  const json::Value controls = parse(out[10]);
  EXPECT_EQ(controls.find("ok")->as_array()[0].find("text")->as_string(), "12+30");
  EXPECT_EQ(out[11], R"({"ok":1})") << "the run stopped in the second step";
  EXPECT_EQ(out[12], R"({"ok":{"held":0}})");
}

// A long run is killed in its middle, without any chance to save: a fresh start on the same data
// folder still offers to resume at the step the run was in.
TEST(ReplayScenario, TheResumePointSurvivesAKillInTheMiddleOfARun) {
  TempDir home;
  TempDir logs;
  const std::filesystem::path data = home.path() / "Orvela";
  const std::string none = R"("typed_keys":[],"click_count":0,"middle_click_count":0,"right_click_count":0,)"
                           R"("click_labels":[],"scroll_count":0,)"
                           R"("click_x":null,"click_y":null,"drag_to_x":null,"drag_to_y":null,"drag_path":[])";
  std::vector<std::string> steps;
  for (int i = 0; i < 20; ++i) {
    steps.push_back(i % 2 == 0 ? step("type", R"("typed_text":"ab",)" + none)
                               : step("read", R"("typed_text":null,)" + none));
  }
  write(data / "patterns" / (std::string(kPatternId) + ".json"), pattern_of(steps, "Notes"));
  const std::string id = kPatternId;
  const std::string resume_call = R"({"cmd":"get_resume_point","args":{"patternId":")" + id + R"("}})";

  DriverProcess run(home.path(), logs.path() / "stderr-run");
  for (const std::string& line :
       {std::string(R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})"),
        R"({"sim":"load_scene","args":)" + one_line(kReplayScene) + "}",
        R"({"cmd":"start_replay","args":{"patternId":")" + id + R"(","variables":{}}})",
        std::string(R"({"sim":"wait","args":{"ms":20000}})")}) {
    const std::vector<std::string> reply = run.call(line, std::chrono::seconds(60));
    ASSERT_FALSE(reply.empty()) << line;
    ASSERT_EQ(reply.back().rfind(R"({"ok":)", 0), 0u) << line << " answered " << reply.back();
  }
  const std::vector<std::string> status = run.call(R"({"cmd":"get_replay_status"})");
  ASSERT_FALSE(status.empty());
  const json::Value s = parse(status.back());
  ASSERT_TRUE(s.find("ok") && s.find("ok")->find("running")) << status.back();
  ASSERT_TRUE(s.find("ok")->find("running")->as_bool()) << status.back();
  const uint64_t step_number = s.find("ok")->find("current_step")->as_u64();  // counted from 1
  ASSERT_GT(step_number, 1u) << "the run is past its first step";
  ASSERT_LT(step_number, 20u) << "and not at its last";

  ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
  const int killed = run.wait();
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;

  DriverProcess again(home.path(), logs.path() / "stderr-again");
  const std::vector<std::string> resume = again.call(resume_call);
  ASSERT_FALSE(resume.empty());
  // The step the run was in (counted from 0), or the next one when that step's input had all gone
  // out: a resume never repeats a step that was done.
  EXPECT_TRUE(resume.back() == R"({"ok":)" + std::to_string(step_number - 1) + "}" ||
              resume.back() == R"({"ok":)" + std::to_string(step_number) + "}")
      << resume.back() << " for step " << step_number;
  again.close_input();
  const int ended = again.wait();
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
}

}  // namespace
}  // namespace orvela::testing
