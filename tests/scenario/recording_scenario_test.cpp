// A person records a task through the headless driver on the simulated desktop: works in a notes
// application, then signs in to a bank (a password among the typing), stops, and waits for the
// analysis. The session, its pattern, its task group and its anchors are there, and the password's
// keys are in no file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "driver_process.h"
#include "scenario_text.h"
#include "support/temp_dir.h"

namespace orvela::testing {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kPassword = "hunter2";

const char* const kRecordingScene = R"({"screen":{"width":1920,"height":1080,"dpi":96,"monitors":1},
 "windows":[
  {"title":"Untitled - Notes","exe":"C:\\Program Files\\Notes\\notes.exe","rect":[100,100,800,600],
   "controls":[
    {"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,400]},
    {"type":"Button","id":"save","name":"Save","rect":[10,420,100,30],
     "on_click":[{"do":"set_title","title":"invoices - Notes"},{"do":"set_text","control":"status","text":"Saved"}]},
    {"type":"Text","id":"status","text":"Ready","rect":[260,420,300,30]}]},
  {"title":"Sign in - Bank","exe":"C:\\Program Files\\Bank\\bank.exe","rect":[1000,100,600,400],
   "controls":[
    {"type":"Text","text":"User name","rect":[20,20,200,24]},
    {"type":"Edit","id":"user","name":"User name","rect":[20,50,300,30]},
    {"type":"Text","text":"Password","rect":[20,90,200,24]},
    {"type":"Edit","id":"password","name":"Password","password":true,"rect":[20,120,300,30]},
    {"type":"Button","id":"signin","name":"Sign in","rect":[20,170,120,32],
     "on_click":[{"do":"set_title","title":"Accounts - Bank"}]}]}],
 "foreground":"Untitled - Notes"})";

// With `password_check_fails`, the desktop cannot tell where the focus is (its accessibility
// facility fails) while the password is typed.
Lines script(bool password_check_fails = false) {
  Lines lines = {
      R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})",
      R"({"sim":"load_scene","args":)" + one_line(kRecordingScene) + "}",
      R"({"cmd":"start_session","args":{"taskHint":"Pay invoices"}})",
      R"({"cmd":"show_recorder_window"})",
      R"({"sim":"wait","args":{"ms":1000}})",
      R"({"cmd":"capture_frame"})",
      R"({"sim":"click","args":{"window":"Untitled - Notes","control":"body"}})",
      R"({"sim":"type","args":{"text":"Invoice 42 paid"}})",
      R"({"sim":"wait","args":{"ms":1500}})",
      R"({"cmd":"capture_frame"})",
      R"({"sim":"click","args":{"window":"Untitled - Notes","control":"save"}})",
      R"({"sim":"wait","args":{"ms":1500}})",
      R"({"cmd":"capture_frame"})",
      R"({"sim":"switch_window","args":{"window":"Sign in - Bank"}})",
      R"({"sim":"wait","args":{"ms":1000}})",
      R"({"sim":"click","args":{"window":"Sign in - Bank","control":"user"}})",
      R"({"sim":"type","args":{"text":"alice"}})",
      // The field had the focus already: no focus is announced for the click, and the name's keys
      // are judged once the wait for it has passed.
      R"({"sim":"wait","args":{"ms":300}})",
      R"({"sim":"click","args":{"window":"Sign in - Bank","control":"password"}})",
      std::string(R"({"sim":"type","args":{"text":")") + kPassword + "\"}}",
      R"({"sim":"wait","args":{"ms":1500}})",
      R"({"cmd":"capture_frame"})",
      R"({"sim":"click","args":{"window":"Sign in - Bank","control":"signin"}})",
      R"({"sim":"wait","args":{"ms":1500}})",
      R"({"cmd":"capture_frame"})",
      R"({"cmd":"stop_recording_from_overlay"})",
      R"({"cmd":"stop_session","args":{"title":null}})",
      R"({"sim":"settle"})",
      R"({"cmd":"get_processing_status"})",
      R"({"cmd":"get_task_groups"})",
  };
  if (password_check_fails) {
    const auto typing = std::find(lines.begin(), lines.end(),
                                  std::string(R"({"sim":"type","args":{"text":")") + kPassword + "\"}}");
    const auto after = lines.insert(
        typing,
        R"({"sim":"set_failure","args":{"facility":"accessibility","error":"no accessibility bus"}})");
    // The facility comes back once the focus wait of the click has ended.
    lines.insert(after + 3, R"({"sim":"set_failure","args":{"facility":"accessibility","error":null}})");
  }
  return lines;
}

class RecordingScenario : public ::testing::Test {
 protected:
  Lines run(const std::filesystem::path& home, int n, bool password_check_fails = false) {
    DriverProcess d(home, logs_.path() / ("stderr-" + std::to_string(n)));
    std::string all;
    for (const std::string& l : script(password_check_fails)) all += l + "\n";
    d.send_raw(all);
    d.close_input();
    Lines out;
    while (auto l = d.read_line(std::chrono::seconds(60))) out.push_back(*l);
    status_ = d.wait();
    return out;
  }

  TempDir home_;
  TempDir logs_;
  int status_ = 0;
};

TEST_F(RecordingScenario, APersonRecordsATaskInTwoApplicationsAndTheAnalysisLearnsIt) {
  const Lines out = run(home_.path(), 1);
  ASSERT_TRUE(WIFEXITED(status_));
  EXPECT_EQ(WEXITSTATUS(status_), 0);

  // One reply per line of the script, in order; the two events of the pill come before the
  // replies of the calls that sent them.
  std::vector<json::Value> replies;
  Lines events;
  for (const std::string& line : out) {
    json::Value v = parse(line);
    if (v.find("event") != nullptr) {
      events.push_back(line);
      continue;
    }
    replies.push_back(std::move(v));
  }
  ASSERT_EQ(replies.size(), script().size()) << ::testing::PrintToString(out);
  for (size_t i = 0; i < replies.size(); ++i) {
    EXPECT_NE(replies[i].find("ok"), nullptr) << "line " << i << ": " << script()[i] << " -> "
                                              << json::to_compact(replies[i]);
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], R"({"event":"recorder-start","payload":1741944600000})");
  EXPECT_EQ(events[1], R"({"event":"stop-recording-from-overlay","payload":null})");

  // The session entry, and the analysis finished.
  const json::Value& box = *replies[26].find("ok");
  EXPECT_EQ(box.find("title")->as_string(), "Pay invoices");
  EXPECT_EQ(box.find("screenshots_count")->as_double(), 5);
  const std::filesystem::path session = box.find("session_dir")->as_string();
  EXPECT_EQ(session.parent_path(), home_.path() / "Orvela" / "sessions");
  EXPECT_EQ(json::to_compact(*replies[28].find("ok")), "false");

  // The task group of the hint, with the pattern and the recording.
  const json::Value& groups = *replies[29].find("ok");
  ASSERT_EQ(groups.as_array().size(), 1u) << json::to_compact(groups);
  const json::Value& group = groups.as_array()[0];
  EXPECT_EQ(group.find("task_type")->as_string(), "Pay invoices");
  // An application is its program: here (windows without a class) the executable's name.
  EXPECT_EQ(group.find("dominant_app")->as_string(), "notes");
  ASSERT_TRUE(group.find("pattern_id")->is_string());
  ASSERT_EQ(group.find("boxes")->as_array().size(), 1u);
  EXPECT_EQ(group.find("boxes")->as_array()[0].find("id")->as_string(), box.find("id")->as_string());

  // The pattern: the steps of both applications, the password's typing left out.
  const std::string pattern_id = group.find("pattern_id")->as_string();
  const json::Value pattern =
      parse(read_file(home_.path() / "Orvela" / "patterns" / (pattern_id + ".json")));
  std::vector<std::string> kinds;
  std::vector<std::string> typed;
  for (const json::Value& step : pattern.find("steps")->as_array()) {
    kinds.push_back(step.find("action_type")->as_string());
    if (const json::Value* t = step.find("typed_text"); t->is_string()) typed.push_back(t->as_string());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"click", "type", "click", "click", "type", "click", "click"}));
  EXPECT_EQ(typed, (std::vector<std::string>{"Invoice 42 paid", "alice"}));
  EXPECT_EQ(json::to_compact(*pattern.find("app_sequence")), R"(["notes","bank"])");
  EXPECT_EQ(pattern.find("task_hint")->as_string(), "Pay invoices");
  EXPECT_EQ(pattern.find("recording_count")->as_double(), 1);

  // The frames, the machine, and an anchor for every click, 80 x 80 RGBA.
  for (const char* name : {"frame_0001.jpg", "frame_0005.jpg", "hardware_context.json",
                           "session_meta.json", "sensitive_flags.json"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(session / name)) << name;
  }
  const std::string log = read_file(session / "events.jsonl");
  std::istringstream lines(log);
  std::string line;
  std::vector<std::string> keys;
  size_t clicks = 0;
  while (std::getline(lines, line)) {
    const json::Value e = parse(line);
    const std::string type = e.find("type")->as_string();
    if (type == "Key") keys.push_back(e.find("key")->as_string());
    if (type != "Click") continue;
    ++clicks;
    EXPECT_TRUE(e.find("label")->is_string()) << line;
    const std::string anchor = "anchor_" + std::to_string(static_cast<int>(e.find("x")->as_double())) +
                               "_" + std::to_string(static_cast<int>(e.find("y")->as_double())) + ".png";
    const std::string png = read_file(session / anchor);
    ASSERT_GE(png.size(), 26u) << anchor;
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x50\0\0\0\x50", 8)) << anchor << ": 80 x 80";
    EXPECT_EQ(png[25], 6) << anchor << ": RGBA";
  }
  EXPECT_EQ(clicks, 5u);
  std::vector<std::string> expected_keys{"Shift"};
  for (const char c : std::string("invoice 42 paid")) expected_keys.emplace_back(1, c);
  for (const char c : std::string("alice")) expected_keys.emplace_back(1, c);
  EXPECT_EQ(keys, expected_keys) << "no key typed into the password field is logged";

  // The bank's "Password" caption was seen on the frames and flagged.
  EXPECT_NE(read_file(session / "sensitive_flags.json").find("\"Password\""), std::string::npos);

  // The password itself is in no file of the data folder, nor on the protocol or the log.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_file(entry.path()).find(kPassword), std::string::npos) << entry.path();
  }
  EXPECT_EQ(read_file(logs_.path() / "stderr-1").find(kPassword), std::string::npos);
}

// While the password is typed the desktop cannot tell whether the focus is in a password field:
// the keys are held back all the same, and the rest of the recording is kept.
TEST_F(RecordingScenario, APasswordTypedWhileTheFocusCheckFailsIsNotRecorded) {
  const Lines lines = script(true);
  const Lines out = run(home_.path(), 1, true);
  ASSERT_TRUE(WIFEXITED(status_));
  EXPECT_EQ(WEXITSTATUS(status_), 0);
  std::vector<json::Value> replies;
  for (const std::string& line : out) {
    json::Value v = parse(line);
    if (v.find("event") == nullptr) replies.push_back(std::move(v));
  }
  ASSERT_EQ(replies.size(), lines.size()) << ::testing::PrintToString(out);
  for (size_t i = 0; i < replies.size(); ++i) {
    ASSERT_NE(replies[i].find("ok"), nullptr) << "line " << i << ": " << lines[i] << " -> "
                                              << json::to_compact(replies[i]);
  }
  auto reply_to = [&](const std::string& prefix) -> const json::Value& {
    const auto at = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    return *replies[static_cast<size_t>(at - lines.begin())].find("ok");
  };

  const std::filesystem::path session =
      reply_to(R"({"cmd":"stop_session")").find("session_dir")->as_string();
  std::istringstream log(read_file(session / "events.jsonl"));
  std::string line;
  std::vector<std::string> keys;
  std::string chars;
  while (std::getline(log, line)) {
    const json::Value e = parse(line);
    if (e.find("type")->as_string() != "Key") continue;
    keys.push_back(e.find("key")->as_string());
    if (const json::Value* c = e.find("char")) chars += c->as_string();
  }
  std::vector<std::string> expected_keys{"Shift"};
  for (const char c : std::string("invoice 42 paidalice")) expected_keys.emplace_back(1, c);
  EXPECT_EQ(keys, expected_keys) << "no key typed while the check failed is logged";
  EXPECT_EQ(chars, "Invoice 42 paidalice") << "no character typed while the check failed is logged";

  const json::Value& groups = reply_to(R"({"cmd":"get_task_groups")");
  ASSERT_EQ(groups.as_array().size(), 1u) << json::to_compact(groups);
  const std::string pattern_id = groups.as_array()[0].find("pattern_id")->as_string();
  const json::Value pattern =
      parse(read_file(home_.path() / "Orvela" / "patterns" / (pattern_id + ".json")));
  std::vector<std::string> typed;
  for (const json::Value& step : pattern.find("steps")->as_array()) {
    if (const json::Value* t = step.find("typed_text"); t->is_string()) typed.push_back(t->as_string());
  }
  EXPECT_EQ(typed, (std::vector<std::string>{"Invoice 42 paid", "alice"}));

  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_file(entry.path()).find(kPassword), std::string::npos) << entry.path();
  }
  const std::string stderr_text = read_file(logs_.path() / "stderr-1");
  EXPECT_EQ(stderr_text.find(kPassword), std::string::npos);
  EXPECT_NE(stderr_text.find("🔒 Password field check failed (no accessibility bus)"),
            std::string::npos)
      << stderr_text;
  // The recording says whose typing it left out.
  EXPECT_NE(stderr_text.find("Typing in bank was not recorded: no accessibility bus\n"), std::string::npos)
      << stderr_text;
  EXPECT_EQ(json::to_compact(*reply_to(R"({"cmd":"stop_session")").find("typing_left_out")), R"(["bank"])");
}

// The desktop announces a new focus a few milliseconds after the key that moved it, as GTK does. A
// person types a name, tabs into the password field and types the password in the same millisecond
// as the Tab: not one character of the password is kept, and the name is.
TEST_F(RecordingScenario, APasswordTypedTheMomentTheFocusArrivesIsNotRecorded) {
  constexpr const char* kSecret = "Zq8vKw";
  const char* const scene = R"({"windows":[
   {"title":"Sign in - Mail","exe":"/usr/bin/mail","rect":[200,100,600,400],"focus":"name",
    "controls":[
     {"type":"Edit","id":"name","name":"Name","rect":[20,20,300,30]},
     {"type":"Edit","id":"password","name":"Password","password":true,"rect":[20,70,300,30]},
     {"type":"Button","id":"signin","name":"Sign in","rect":[20,120,120,32],
      "on_click":[{"do":"set_title","title":"Inbox - Mail"}]}]}],
   "foreground":0})";
  const Lines lines = {
      R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})",
      R"({"sim":"load_scene","args":)" + one_line(scene) + "}",
      R"({"sim":"set_focus_delay","args":{"ms":6}})",
      R"({"cmd":"start_session","args":{"taskHint":"Sign in to mail"}})",
      R"({"sim":"wait","args":{"ms":1000}})",
      R"({"sim":"type","args":{"text":"alice"}})",
      R"({"sim":"key","args":{"name":"Tab"}})",
      std::string(R"({"sim":"type","args":{"text":")") + kSecret + "\"}}",
      R"({"sim":"wait","args":{"ms":500}})",
      R"({"sim":"focused"})",
      R"({"sim":"click","args":{"control":"signin"}})",
      R"({"sim":"wait","args":{"ms":1000}})",
      R"({"cmd":"stop_session","args":{"title":null}})",
      R"({"sim":"settle"})",
      R"({"cmd":"get_task_groups"})",
  };
  DriverProcess d(home_.path(), logs_.path() / "stderr-late-focus");
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  d.send_raw(all);
  d.close_input();
  Lines replies;
  Lines out;
  while (auto l = d.read_line(std::chrono::seconds(60))) {
    out.push_back(*l);
    if (l->rfind(R"({"event")", 0) != 0) replies.push_back(*l);
  }
  const int status = d.wait();
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(replies.size(), lines.size()) << ::testing::PrintToString(out);
  for (size_t i = 0; i < replies.size(); ++i) {
    ASSERT_EQ(replies[i].rfind(R"({"ok")", 0), 0u) << lines[i] << " -> " << replies[i];
  }
  // The password went where the person typed it.
  EXPECT_NE(replies[9].find(R"("id":"password")"), std::string::npos) << replies[9];

  const json::Value box = *parse(replies[12]).find("ok");
  const std::filesystem::path session = box.find("session_dir")->as_string();
  std::istringstream log(read_file(session / "events.jsonl"));
  std::string line;
  std::vector<std::string> keys;
  while (std::getline(log, line)) {
    const json::Value e = parse(line);
    if (e.find("type")->as_string() == "Key") keys.push_back(e.find("key")->as_string());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "l", "i", "c", "e", "Tab"}))
      << "the name is kept, no key of the password is";

  const json::Value groups = *parse(replies[14]).find("ok");
  ASSERT_EQ(groups.as_array().size(), 1u) << json::to_compact(groups);
  const std::string pattern_id = groups.as_array()[0].find("pattern_id")->as_string();
  const std::string pattern = read_file(home_.path() / "Orvela" / "patterns" / (pattern_id + ".json"));
  EXPECT_NE(pattern.find("alice"), std::string::npos) << pattern;

  // The password in no file of the data folder (events, pattern, brain.json, ...) and not in the log.
  std::string secret_lower = kSecret;
  for (char& c : secret_lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string text = read_file(entry.path());
    EXPECT_EQ(text.find(kSecret), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(secret_lower), std::string::npos) << entry.path();
  }
  EXPECT_GT(files, 0u);
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "Orvela" / "brain.json"));
  const std::string stderr_text = read_file(logs_.path() / "stderr-late-focus");
  EXPECT_EQ(stderr_text.find(kSecret), std::string::npos);
  EXPECT_NE(stderr_text.find("🔒 Password field focused"), std::string::npos) << stderr_text;
}

// The window in front at the stop is kept with its kind and title: the log's End line says them,
// and the pattern keeps them beside the application the task ended in.
struct EndWindowCase {
  std::string name;
  std::vector<std::string> last_acts;  // after a click into the editor's text
  std::string end_line;
  std::string end_kind;
  std::string end_title;
};
void PrintTo(const EndWindowCase& c, std::ostream* os) { *os << c.name; }

class RecordingEndWindow : public RecordingScenario, public ::testing::WithParamInterface<EndWindowCase> {};

TEST_P(RecordingEndWindow, TheEndLineAndThePatternKeepTheWindowsKindAndTitle) {
  const EndWindowCase& c = GetParam();
  const char* const scene = R"({"windows":[
   {"title":"Untitled - Notes","exe":"/usr/bin/notes","rect":[100,100,800,600],
    "controls":[
     {"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,400]},
     {"type":"Button","id":"save","name":"Save","rect":[10,420,100,30],
      "on_click":[{"do":"open_window","window":{"title":"Save As","type":"dialog",
       "transient_for":"Untitled - Notes","rect":[200,200,400,200],
       "controls":[{"type":"Edit","id":"file","name":"File name","rect":[10,10,300,30]},
                   {"type":"Button","id":"ok","name":"Save","rect":[10,60,100,30],
                    "on_click":[{"do":"close_window"},
                                {"do":"set_title","window":"Untitled - Notes","title":"memo.txt - Notes"}]}]}}]}]}],
   "foreground":0})";
  Lines lines = {
      R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})",
      R"({"sim":"load_scene","args":)" + one_line(scene) + "}",
      R"({"cmd":"start_session","args":{"taskHint":"Save a memo"}})",
      R"({"sim":"wait","args":{"ms":1000}})",
      R"({"sim":"click","args":{"window":"Untitled - Notes","control":"body"}})",
      R"({"sim":"type","args":{"text":"memo"}})",
      R"({"sim":"wait","args":{"ms":1000}})",
  };
  for (const std::string& act : c.last_acts) {
    lines.push_back(act);
    lines.push_back(R"({"sim":"wait","args":{"ms":1000}})");
  }
  const size_t stop = lines.size();
  lines.push_back(R"({"cmd":"stop_session","args":{"title":null}})");
  lines.push_back(R"({"sim":"settle"})");
  lines.push_back(R"({"cmd":"get_task_groups"})");
  DriverProcess d(home_.path(), logs_.path() / "stderr-end-window");
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  d.send_raw(all);
  d.close_input();
  Lines replies;
  while (auto l = d.read_line(std::chrono::seconds(60))) {
    if (l->rfind(R"({"event")", 0) != 0) replies.push_back(*l);
  }
  const int status = d.wait();
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(replies.size(), lines.size());
  for (size_t i = 0; i < replies.size(); ++i) {
    ASSERT_EQ(replies[i].rfind(R"({"ok")", 0), 0u) << lines[i] << " -> " << replies[i];
  }

  const std::filesystem::path session = parse(replies[stop]).find("ok")->find("session_dir")->as_string();
  std::istringstream log(read_file(session / "events.jsonl"));
  std::string line;
  std::string last;
  while (std::getline(log, line)) last = line;
  EXPECT_EQ(last, c.end_line);

  const json::Value groups = *parse(replies.back()).find("ok");
  ASSERT_EQ(groups.as_array().size(), 1u) << json::to_compact(groups);
  const std::string pattern_id = groups.as_array()[0].find("pattern_id")->as_string();
  const json::Value pattern = parse(read_file(home_.path() / "Orvela" / "patterns" / (pattern_id + ".json")));
  ASSERT_NE(pattern.find("end_app"), nullptr);
  ASSERT_NE(pattern.find("end_kind"), nullptr) << json::to_compact(pattern);
  ASSERT_NE(pattern.find("end_title"), nullptr);
  EXPECT_EQ(pattern.find("end_kind")->as_string(), c.end_kind);
  EXPECT_EQ(pattern.find("end_title")->as_string(), c.end_title);
}

const std::string kClickSave = R"({"sim":"click","args":{"window":"Untitled - Notes","control":"save"}})";
const std::string kClickFileName = R"({"sim":"click","args":{"window":"Save As","control":"file"}})";
const std::string kTypeFileName = R"({"sim":"type","args":{"text":"memo.txt"}})";
const std::string kClickDialogSave = R"({"sim":"click","args":{"window":"Save As","control":"ok"}})";

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingEndWindow,
    ::testing::ValuesIn(std::vector<EndWindowCase>{
        {"TheEditorNamedAfterTheFile", {kClickSave, kClickFileName, kTypeFileName, kClickDialogSave},
         R"({"type":"End","window":"memo.txt - Notes","app":"notes","kind":"normal"})", "normal", "memo.txt - Notes"},
        {"TheEditorsDialogStillOpen", {kClickSave, kClickFileName, kTypeFileName},
         R"({"type":"End","window":"Save As","app":"notes","kind":"dialog"})", "dialog", "Save As"},
    }),
    [](const ::testing::TestParamInfo<EndWindowCase>& i) { return i.param.name; });

TEST_F(RecordingScenario, TheSameScriptOnVirtualTimeGivesTheSameLines) {
  const Lines first = run(home_.path(), 1);
  std::filesystem::remove_all(home_.path());
  std::filesystem::create_directory(home_.path());
  const Lines second = run(home_.path(), 2);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.size(), script().size() + 2);
}

}  // namespace
}  // namespace orvela::testing
