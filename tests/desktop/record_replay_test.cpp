// A person's whole loop on a real X11 desktop, through the headless driver on the session's own
// facilities (orvela-ipc --x11): the person records a task in the test application (a name typed,
// a password typed, Save clicked), the analysis runs with Tesseract, and the replay of the new
// pattern, on a fresh start of the application, leaves it as the person left it (the password
// aside: it was never recorded). The name is typed with capitals (Shift) and a full stop, which
// the recording keeps as typed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "ipc_lines.h"
#include "person.h"
#include "scenario/driver_process.h"
#include "support/temp_dir.h"
#include "test_app.h"

namespace orvela::desktop_test {
namespace {

using testing::TempDir;

// The centre of a widget of the application, from its state line.
std::optional<std::pair<int, int>> place(const json::Value& state, const std::string& widget) {
  const json::Value* places = state.find("places");
  const json::Value* p = places ? places->find(widget) : nullptr;
  if (!p || !p->is_array() || p->as_array().size() != 2) return std::nullopt;
  return std::pair<int, int>{static_cast<int>(p->as_array()[0].as_i64()),
                             static_cast<int>(p->as_array()[1].as_i64())};
}

bool has_places(const json::Value& s) {
  return place(s, "Name") && place(s, "Password") && place(s, "Save");
}

// A person's click: the button is held as a hand holds it, long enough for the recorder to name
// the control under it before the release.
void click_like_a_person(Person& person, int x, int y) {
  person.move(x, y);
  person.press(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  person.release(1);
}

class RecordReplayX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.emplace(x11_driver_start(home_.path().string()), logs_.path() / "stderr");
  }

  void TearDown() override {
    if (d_) end_driver(*d_);
  }

  std::string log() const { return read_file(logs_.path() / "stderr"); }

  // One line and its answer; events are skipped; a rejection throws.
  json::Value ask(const std::string& line) {
    return ask_driver(*d_, line);
  }
  json::Value cmd(const std::string& name, const std::string& args = "{}") { return ask(command_line(name, args)); }
  void wait_ms(int ms) { ask(R"({"sim":"wait","args":{"ms":)" + std::to_string(ms) + "}}"); }

  TempDir home_;
  TempDir logs_;
  std::optional<DriverProcess> d_;
};

TEST_F(RecordReplayX11, APersonsTaskIsRecordedWithoutThePasswordAndReplayedInTheRealApplication) {
  Person person;
  ASSERT_TRUE(person.start()) << person.error();
  std::optional<TestApp> app(std::in_place);
  ASSERT_TRUE(app->start());
  std::optional<json::Value> shown = app->wait_state(has_places, std::chrono::seconds(30));
  ASSERT_TRUE(shown) << "the application did not show its window";

  // The person does the task once, with the recorder on; the page asks for frames as it goes.
  cmd("start_session", R"({"taskHint":"Save a name"})");
  wait_ms(500);
  cmd("capture_frame");
  const auto [name_x, name_y] = *place(*shown, "Name");
  click_like_a_person(person, name_x, name_y);
  ASSERT_TRUE(app->wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Name"; }));
  ASSERT_TRUE(person.type("Ada Lovelace."));
  ASSERT_TRUE(app->wait_state(
      [](const json::Value& s) { return TestApp::text(s, "name") == "Ada Lovelace."; }));
  wait_ms(1500);
  cmd("capture_frame");
  const auto [pw_x, pw_y] = *place(*shown, "Password");
  click_like_a_person(person, pw_x, pw_y);
  ASSERT_TRUE(
      app->wait_state([](const json::Value& s) { return TestApp::text(s, "focus") == "Password"; }));
  ASSERT_TRUE(person.type("hunter2"));
  ASSERT_TRUE(
      app->wait_state([](const json::Value& s) { return TestApp::number(s, "password_length") == 7; }));
  wait_ms(1500);
  const auto [save_x, save_y] = *place(*shown, "Save");
  click_like_a_person(person, save_x, save_y);
  ASSERT_TRUE(app->wait_state([](const json::Value& s) { return TestApp::number(s, "saves") == 1; }));
  wait_ms(1500);
  cmd("capture_frame");
  wait_ms(500);
  const json::Value stopped = cmd("stop_session", R"({"title":null})");
  const std::filesystem::path session = stopped.find("session_dir")->as_string();
  for (int i = 0; i < 240 && cmd("get_processing_status").as_bool(); ++i) wait_ms(500);
  ASSERT_FALSE(cmd("get_processing_status").as_bool()) << "the analysis did not end";

  // The recording: three clicks labelled from the accessibility tree, the name's keys, and not
  // one key between the click into the password field and the click on Save.
  std::vector<std::string> labels;
  size_t name_keys = 0;
  size_t password_keys = 0;
  int clicks = 0;
  for (const json::Value& e : session_events(session)) {
    const std::string type = TestApp::text(e, "type");
    if (type == "Click") {
      ++clicks;
      labels.push_back(TestApp::text(e, "label"));
    } else if (type == "Key") {
      if (clicks == 1) ++name_keys;
      if (clicks == 2) ++password_keys;
    }
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Name", "Password", "Save"}))
      << read_file(session / "events.jsonl");
  EXPECT_GE(name_keys, std::string("Ada Lovelace.").size());
  EXPECT_EQ(password_keys, 0u) << "a key typed into the password field was recorded";

  // The analysis read the frames with Tesseract: the word "Password" beside the field is flagged.
  const std::string flags = read_file(session / "sensitive_flags.json");
  EXPECT_NE(flags.find("\"Password\""), std::string::npos) << flags;

  // The pattern, replayed on a fresh start of the application.
  const json::Value groups = cmd("get_task_groups");
  ASSERT_EQ(groups.as_array().size(), 1u) << json::to_compact(groups);
  const std::string id = groups.as_array()[0].find("pattern_id")->as_string();
  app.reset();
  app.emplace();
  ASSERT_TRUE(app->start());
  ASSERT_TRUE(app->wait_state(has_places, std::chrono::seconds(30)));
  const json::Value status = replay_until_ended(*d_, id, 300);
  ASSERT_FALSE(status.find("running")->as_bool()) << "the replay did not end";
  EXPECT_TRUE(status.find("error")->is_null()) << json::to_compact(status) << "\n" << log();
  std::optional<json::Value> done = app->wait_state(
      [](const json::Value& s) {
        return TestApp::text(s, "name") == "Ada Lovelace." && TestApp::number(s, "saves") == 1;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(done) << (app->last() ? json::to_compact(*app->last()) : "no state") << "\n" << log();
}

}  // namespace
}  // namespace orvela::desktop_test
