// A new user's whole loop through the headless driver on the simulated desktop: a person records a
// task in two applications (a click into a notes window, typing, a scroll, a switch to a mail
// window, a click on a message and a click on a picture-only "Delete" button), stops, and waits
// for the analysis. The replay of the new pattern leaves the applications as the person left
// them; it still does when the picture button has moved (found by its image); and when the button
// is gone it stops at that step without clicking anything else and keeps its resume point.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "driver_process.h"
#include "scenario_text.h"
#include "support/temp_dir.h"

namespace orvela::testing {
namespace {

// Notes on the left, mail on the right. The mail window's "Delete" button is a picture without an
// accessible element; its caption is painted on it, so only OCR reads it.
const char* const kRecordReplayScene = R"({"screen":{"width":1920,"height":1080,"dpi":96,"monitors":1},
 "windows":[
  {"title":"Inbox - Mail","exe":"C:\\Program Files\\Mail\\mail.exe","rect":[960,100,900,700],
   "controls":[
    {"type":"ListItem","id":"msg1","name":"Invoice 42 from ACME","text":"Invoice 42 from ACME","rect":[10,10,400,30],
     "on_click":[{"do":"set_text","control":"preview","text":"Invoice 42: 1200 EUR due Friday"}]},
    {"type":"Text","id":"preview","text":"","rect":[10,60,600,100]},
    {"type":"Text","id":"status","text":"","rect":[548,338,44,16]},
    {"type":"Image","id":"trash","picture":7,"accessible":false,"rect":[600,300,90,90],
     "on_click":[{"do":"set_text","control":"msg1","text":""},{"do":"set_text","control":"status","text":"Deleted"},
                 {"do":"open_window","window":{"title":"Deleted - Mail","rect":[1480,400,260,100],"focus":null,
                  "controls":[{"type":"Text","id":"note","text":"Message deleted","rect":[10,10,200,20]}]}}],
     "children":[{"type":"Text","id":"caption","text":"Delete","accessible":false,"rect":[618,362,60,16]}]}]},
  {"title":"Untitled - Notes","exe":"C:\\Program Files\\Notes\\notes.exe","rect":[100,100,800,600],
   "controls":[
    {"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,400]}]}],
 "foreground":"Untitled - Notes"})";

// A form of another program: two fields without a name of their own beside their captions (the
// first labelled by its caption, the second by nothing), and an OK button whose every press is
// counted. OCR reads the captions ("Name", "oK") beside the fields; the second caption reads like
// the button.
const char* const kFormScene = R"({"screen":{"width":1920,"height":1080,"dpi":96,"monitors":1},
 "windows":[
  {"title":"Visitor card","exe":"/usr/bin/zenity","rect":[WX,WY,WW,WH],
   "controls":[
    {"type":"Pane","rect":[0,0,WW,WH],"children":[
     {"type":"Text","id":"cap1","text":"Name","rect":[10,12,60,20]},
     {"type":"Edit","rect":[80,10,200,24],"labelled_by":"cap1"},
     {"type":"Text","id":"cap2","text":"oK","rect":[10,52,60,20]},
     SECOND
     {"type":"Button","id":"ok","name":"OK","rect":[200,100,80,28],
      "on_click":[{"do":"append_text","control":"presses","text":"OK;"}]},
     {"type":"Text","id":"presses","text":"","rect":[10,140,200,20]}]}]}],
 "foreground":"Visitor card"})";

const char* const kSecondField = R"({"type":"Edit","rect":[80,50,200,24]},)";

// The form at a place and size, with or without its second field.
std::string form_scene(int x, int y, int w, int h, bool second_field = true) {
  std::string s = kFormScene;
  const auto put = [&s](const std::string& key, const std::string& value) {
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key)) s.replace(at, key.size(), value);
  };
  put("WX", std::to_string(x));
  put("WY", std::to_string(y));
  put("WW", std::to_string(w));
  put("WH", std::to_string(h));
  put("SECOND", second_field ? kSecondField : "");
  return one_line(s);
}

class RecordReplay : public ::testing::Test {
 protected:
  void SetUp() override { d_.emplace(home_.path(), stderr_path()); }
  void TearDown() override {
    if (!d_) return;
    d_->close_input();
    while (d_->read_line(std::chrono::seconds(60))) {
    }
    const int status = d_->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::filesystem::path stderr_path() const { return logs_.path() / "stderr"; }

  // Sends one line and answers its answer; the events sent before it are kept in events_.
  json::Value ask(const std::string& line) {
    d_->send(line);
    while (auto l = d_->read_line(std::chrono::seconds(60))) {
      json::Value v = parse(*l);
      if (v.find("event") != nullptr) {
        events_.push_back(*l);
        continue;
      }
      if (const json::Value* e = v.find("err")) throw std::runtime_error(line + " -> " + json::to_compact(*e));
      return v.find("ok") != nullptr ? *v.find("ok") : json::Value();
    }
    throw std::runtime_error("no answer to " + line);
  }

  json::Value sim(const std::string& action, const std::string& args = "null") {
    return ask(R"({"sim":")" + action + R"(","args":)" + args + "}");
  }
  json::Value cmd(const std::string& name, const std::string& args = "{}") {
    return ask(R"({"cmd":")" + name + R"(","args":)" + args + "}");
  }

  // The texts of a window's controls by automation id.
  std::map<std::string, std::string> texts(const std::string& window) {
    std::map<std::string, std::string> out;
    const json::Value controls = sim("controls", R"({"window":")" + window + R"("})");
    for (const json::Value& c : controls.as_array()) {
      out[c.find("id")->as_string()] = c.find("text")->as_string();
    }
    return out;
  }

  // Starts the replay and lets virtual time pass until it has ended (at most ten minutes).
  json::Value replay(const std::string& pattern_id) {
    cmd("start_replay", R"({"patternId":")" + pattern_id + R"(","variables":{}})");
    for (int i = 0; i < 120; ++i) {
      sim("wait", R"({"ms":5000})");
      json::Value status = cmd("get_replay_status");
      if (!status.find("running")->as_bool()) return status;
    }
    throw std::runtime_error("the replay did not end");
  }

  TempDir home_;
  TempDir logs_;
  std::optional<DriverProcess> d_;
  std::vector<std::string> events_;
};

TEST_F(RecordReplay, ARecordedTaskIsReplayedFoundByImageWhenMovedAndStopsWhenItsButtonIsGone) {
  const std::string scene = one_line(kRecordReplayScene);
  sim("clock", R"({"at":"2025-03-14T09:30:00Z"})");
  sim("load_scene", scene);

  // The person does the task once, with the recorder on.
  cmd("start_session", R"({"taskHint":"File invoices"})");
  cmd("show_recorder_window");
  sim("wait", R"({"ms":1000})");
  cmd("capture_frame");
  sim("click", R"({"window":"Untitled - Notes","control":"body"})");
  sim("type", R"({"text":"invoice 42 filed"})");
  sim("scroll", R"({"notches":-2})");
  sim("wait", R"({"ms":1500})");
  cmd("capture_frame");
  sim("switch_window", R"({"window":"Inbox - Mail"})");
  sim("wait", R"({"ms":1000})");
  cmd("capture_frame");
  sim("click", R"({"window":"Inbox - Mail","control":"msg1"})");
  sim("wait", R"({"ms":1500})");
  cmd("capture_frame");
  sim("click", R"({"x":1606,"y":466})");  // the picture's centre
  sim("wait", R"({"ms":1500})");
  cmd("capture_frame");
  // Back in the notes, where the task ends (a replay ends there too, as its end-state check wants).
  sim("click", R"({"window":"Untitled - Notes","control":"body"})");
  sim("wait", R"({"ms":500})");
  cmd("stop_recording_from_overlay");
  cmd("stop_session", R"({"title":null})");
  sim("settle");
  ASSERT_FALSE(cmd("get_processing_status").as_bool());

  const std::map<std::string, std::string> notes_done = texts("Untitled - Notes");
  const std::map<std::string, std::string> mail_done = texts("Inbox - Mail");
  ASSERT_EQ(notes_done.at("body"), "invoice 42 filed");
  ASSERT_EQ(mail_done.at("msg1"), "");
  ASSERT_EQ(mail_done.at("status"), "Deleted");

  const json::Value groups = cmd("get_task_groups");
  ASSERT_EQ(groups.as_array().size(), 1u);
  const std::string id = groups.as_array()[0].find("pattern_id")->as_string();
  const json::Value pattern = parse(read_file(home_.path() / "Orvela" / "patterns" / (id + ".json")));
  const json::Array& steps = pattern.find("steps")->as_array();
  // The picture's click is labelled by the caption OCR read on it.
  size_t delete_step = steps.size();
  for (size_t i = 0; i < steps.size(); ++i) {
    const json::Array& labels = steps[i].find("click_labels")->as_array();
    if (!labels.empty() && labels[0].as_string() == "Delete") delete_step = i;
  }
  ASSERT_LT(delete_step, steps.size()) << json::to_compact(pattern);

  // 1. The same desktop as before the recording: the replay does the task again.
  sim("load_scene", scene);
  json::Value status = replay(id);
  EXPECT_TRUE(status.find("error")->is_null()) << json::to_compact(status);
  EXPECT_EQ(texts("Untitled - Notes"), notes_done);
  EXPECT_EQ(texts("Inbox - Mail"), mail_done);
  EXPECT_TRUE(cmd("get_resume_point", R"({"patternId":")" + id + R"("})").is_null());

  // 2. The picture button has moved: found by its image, and the task is done again.
  sim("load_scene", scene);
  sim("move_control", R"({"window":"Inbox - Mail","control":"trash","to":[200,300]})");
  status = replay(id);
  EXPECT_TRUE(status.find("error")->is_null()) << json::to_compact(status);
  EXPECT_EQ(texts("Untitled - Notes"), notes_done);
  EXPECT_EQ(texts("Inbox - Mail").at("msg1"), "");
  const std::string log = read_file(stderr_path());
  EXPECT_NE(log.find("Anchor matched 'Delete' at (1204.5, 465)"), std::string::npos) << log;

  // 3. The button is gone: the run stops at its step, clicks nothing there, keeps the resume
  // point, and the message is still there.
  sim("load_scene", scene);
  sim("remove_control", R"({"window":"Inbox - Mail","control":"trash"})");
  sim("injected", R"({"clear":true})");
  status = replay(id);
  EXPECT_EQ(status.find("error")->as_string(), "⚠️ Dangerous action 'Delete' failed — paused for safety");
  EXPECT_EQ(texts("Inbox - Mail").at("msg1"), "Invoice 42 from ACME");
  const json::Value resume = cmd("get_resume_point", R"({"patternId":")" + id + R"("})");
  ASSERT_FALSE(resume.is_null());
  EXPECT_EQ(json::to_compact(resume), std::to_string(delete_step));
  const json::Value injected = sim("injected");
  for (const json::Value& e : injected.as_array()) {
    EXPECT_EQ(e.as_string().find("down left 1606,466"), std::string::npos);
  }
}

// Typed text keeps what the person typed: capitals (with Shift) and punctuation are recorded as
// typed and replayed as such.
TEST_F(RecordReplay, TypedCapitalsAndPunctuationAreReplayedAsTyped) {
  const std::string scene = one_line(kRecordReplayScene);
  const std::string text = "Meeting notes for Monday.";
  sim("clock", R"({"at":"2025-03-14T09:30:00Z"})");
  sim("load_scene", scene);

  cmd("start_session", R"({"taskHint":"Meeting notes"})");
  sim("wait", R"({"ms":1000})");
  sim("click", R"({"window":"Untitled - Notes","control":"body"})");
  sim("type", R"({"text":")" + text + R"("})");
  sim("wait", R"({"ms":1500})");
  cmd("stop_session", R"({"title":null})");
  sim("settle");
  ASSERT_FALSE(cmd("get_processing_status").as_bool());
  ASSERT_EQ(texts("Untitled - Notes").at("body"), text);

  const json::Value groups = cmd("get_task_groups");
  ASSERT_EQ(groups.as_array().size(), 1u);
  const std::string id = groups.as_array()[0].find("pattern_id")->as_string();
  const json::Value pattern = parse(read_file(home_.path() / "Orvela" / "patterns" / (id + ".json")));
  std::vector<std::string> typed;
  for (const json::Value& step : pattern.find("steps")->as_array()) {
    if (step.find("action_type")->as_string() == "type") typed.push_back(step.find("typed_text")->as_string());
  }
  EXPECT_EQ(typed, std::vector<std::string>{text}) << json::to_compact(pattern);

  sim("load_scene", scene);
  const json::Value status = replay(id);
  EXPECT_TRUE(status.find("error")->is_null()) << json::to_compact(status);
  EXPECT_EQ(texts("Untitled - Notes").at("body"), text);
}

// The fields of the form in tree order, and what the OK button counted.
struct FormState {
  std::vector<std::string> fields;
  std::string presses;
  bool operator==(const FormState&) const = default;
};

// A click's identity is the control pressed: an unnamed field is found again by its label or by its
// place in the window, never by the words beside it (the second field's caption reads "oK", like
// the button), also when the window has moved or changed its size; a field that is gone is a step
// that fails, says so, and is not typed into elsewhere.
TEST_F(RecordReplay, AnUnnamedFieldIsFoundByItsLabelOrPlaceNeverByTheWordsBesideIt) {
  const auto form = [&]() {
    FormState out;
    const json::Value controls = sim("controls", R"({"window":"Visitor card"})");
    std::vector<const json::Value*> flat;
    std::function<void(const json::Value&)> walk = [&](const json::Value& c) {
      flat.push_back(&c);
      for (const json::Value& child : c.find("children")->as_array()) walk(child);
    };
    for (const json::Value& c : controls.as_array()) walk(c);
    for (const json::Value* c : flat) {
      if (c->find("type")->as_string() == "Edit") out.fields.push_back(c->find("text")->as_string());
      if (c->find("id")->as_string() == "presses") out.presses = c->find("text")->as_string();
    }
    return out;
  };
  sim("clock", R"({"at":"2025-03-14T09:30:00Z"})");
  sim("load_scene", form_scene(400, 200, 320, 200));

  cmd("start_session", R"({"taskHint":"Visitor card"})");
  sim("wait", R"({"ms":1000})");
  cmd("capture_frame");
  sim("click", R"({"x":580,"y":243})");  // the first field
  sim("type", R"({"text":"Ada"})");
  sim("wait", R"({"ms":800})");
  sim("click", R"({"x":580,"y":283})");  // the second field
  sim("type", R"({"text":"yes"})");
  sim("wait", R"({"ms":800})");
  cmd("capture_frame");
  sim("click", R"({"window":"Visitor card","control":"ok"})");
  sim("wait", R"({"ms":800})");
  cmd("stop_session", R"({"title":null})");
  sim("settle");
  ASSERT_FALSE(cmd("get_processing_status").as_bool());
  const FormState done{{"Ada", "yes"}, "OK;"};
  ASSERT_EQ(form(), done);

  const json::Value groups = cmd("get_task_groups");
  ASSERT_EQ(groups.as_array().size(), 1u);
  const std::string id = groups.as_array()[0].find("pattern_id")->as_string();
  const json::Value pattern = parse(read_file(home_.path() / "Orvela" / "patterns" / (id + ".json")));
  std::vector<std::string> targets;
  for (const json::Value& step : pattern.find("steps")->as_array()) {
    if (const json::Value* t = step.find("click_target")) targets.push_back(json::to_compact(*t));
  }
  EXPECT_EQ(targets, (std::vector<std::string>{
                         R"({"id":"","label":"Name","name":"","path":"Pane[0/1]/Edit[1/6]","role":"Edit"})",
                         R"({"id":"","label":"","name":"","path":"Pane[0/1]/Edit[3/6]","role":"Edit"})",
                         R"({"id":"ok","label":"","name":"OK","path":"Pane[0/1]/Button[4/6]","role":"Button"})"}))
      << json::to_compact(pattern);

  struct Case {
    const char* what;
    std::string scene;
    FormState expected;
    bool complete;
  };
  const std::vector<Case> cases = {
      {"as recorded", form_scene(400, 200, 320, 200), done, true},
      {"moved 300 px", form_scene(700, 200, 320, 200), done, true},
      {"moved and resized", form_scene(900, 500, 420, 260), done, true},
      // The second field is gone: its click fails and nothing meant for it is typed anywhere; the
      // button is still pressed once, as recorded.
      {"without its second field", form_scene(400, 200, 320, 200, false), FormState{{"Ada"}, "OK;"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim("load_scene", c.scene);
    sim("injected", R"({"clear":true})");
    const json::Value status = replay(id);
    EXPECT_EQ(form(), c.expected);
    if (c.complete) {
      EXPECT_TRUE(status.find("error")->is_null()) << json::to_compact(status);
    } else {
      EXPECT_EQ(status.find("error")->as_string(),
                "Replay finished with problems — 2 of 5 steps did not work (run #" +
                    std::to_string(&c - cases.data() + 1) + ")")
          << json::to_compact(status);
      const std::string log = read_file(stderr_path());
      EXPECT_NE(log.find("⛔ Not found: Edit at Pane[0/1]/Edit[3/6] is in no window of zenity — not clicking"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orvela::testing
