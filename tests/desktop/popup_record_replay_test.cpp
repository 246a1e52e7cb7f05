// A person's task through a menu bar's menu, a notebook's page tabs and a list's rows in the GTK 3
// pop-up window (popup_app.cpp, its frame without an accessible name), recorded and replayed
// through the headless driver on the session's own desktop (orvela-ipc --x11): each click is
// recorded with the identity of the control clicked, and the replay, on a fresh start of the
// window, leaves it as the person left it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

// The centre of a widget from the window's state line.
std::optional<std::pair<int, int>> centre_of(const json::Value& state, const std::string& widget) {
  const json::Value* places = state.find("places");
  const json::Value* p = places ? places->find(widget) : nullptr;
  if (!p || !p->is_array() || p->as_array().size() != 4) return std::nullopt;
  const auto n = [&](size_t i) { return static_cast<int>(p->as_array()[i].as_i64()); };
  return std::pair<int, int>{n(0) + n(2) / 2, n(1) + n(3) / 2};
}

bool started(TestApp& app) {
  return app.start(ORVELA_POPUP_APP, {""}) &&
         app.wait_state([](const json::Value& s) { return centre_of(s, "Row Two").has_value(); },
                        std::chrono::seconds(30));
}

class PopupRecordReplay : public ::testing::Test {
 protected:
  void SetUp() override { d_.emplace(x11_driver_start(home_.path().string()), logs_.path() / "stderr"); }
  void TearDown() override {
    if (d_) end_driver(*d_);
  }
  std::string log() const { return read_file(logs_.path() / "stderr"); }
  json::Value cmd(const std::string& name, const std::string& args = "{}") {
    return ask_driver(*d_, command_line(name, args));
  }
  void wait_ms(int ms) { ask_driver(*d_, R"({"sim":"wait","args":{"ms":)" + std::to_string(ms) + "}}"); }

  // The person clicks the widget once it is on the screen, holding the button as a hand does,
  // and the window comes to the state that follows.
  void click(TestApp& app, Person& person, const std::string& widget,
             const std::function<bool(const json::Value&)>& then) {
    std::optional<json::Value> shown =
        app.wait_state([&](const json::Value& s) { return centre_of(s, widget).has_value(); });
    ASSERT_TRUE(shown) << widget << " is not shown";
    const auto [x, y] = *centre_of(*shown, widget);
    person.move(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    person.press(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    person.release(1);
    ASSERT_TRUE(app.wait_state(then)) << "after a click on " << widget << ": "
                                      << (app.last() ? json::to_compact(*app.last()) : "");
    wait_ms(1200);
  }

  // The pattern the analysis made of the recording just stopped (its only task group).
  std::string analysed_pattern() {
    for (int i = 0; i < 240 && cmd("get_processing_status").as_bool(); ++i) wait_ms(500);
    EXPECT_FALSE(cmd("get_processing_status").as_bool()) << "the analysis did not end";
    const json::Value groups = cmd("get_task_groups");
    EXPECT_EQ(groups.as_array().size(), 1u) << json::to_compact(groups);
    if (groups.as_array().empty()) return "";
    return groups.as_array()[0].find("pattern_id")->as_string();
  }

  // The replay of the pattern to its end: its last status.
  json::Value replayed(const std::string& id) {
    cmd("start_replay", R"({"patternId":")" + id + R"(","variables":{}})");
    json::Value status;
    for (int i = 0; i < 300; ++i) {
      wait_ms(1000);
      status = cmd("get_replay_status");
      if (!status.find("running")->as_bool()) break;
    }
    return status;
  }

  TempDir home_;
  TempDir logs_;
  std::optional<DriverProcess> d_;
};

std::function<bool(const json::Value&)> opened(const char* which) {
  return [which](const json::Value& s) { return TestApp::text(s, "open") == which; };
}

TEST_F(PopupRecordReplay, ClicksInPopUpsTabsAndRowsAreRecordedAsTheControlsClickedAndReplayed) {
  Person person;
  ASSERT_TRUE(person.start()) << person.error();
  std::optional<TestApp> app(std::in_place);
  ASSERT_TRUE(started(*app));

  cmd("start_session", R"({"taskHint":"Pick from menus"})");
  wait_ms(500);
  cmd("capture_frame");
  click(*app, person, "Edit", opened("edit"));
  click(*app, person, "Paste Item", [](const json::Value& s) {
    return TestApp::text(s, "activated") == "Paste Item" && TestApp::text(s, "open").empty();
  });
  click(*app, person, "Second Page", [](const json::Value& s) { return TestApp::number(s, "page") == 1; });
  click(*app, person, "Row Two", [](const json::Value& s) { return TestApp::text(s, "row") == "Row Two"; });
  cmd("capture_frame");
  wait_ms(500);
  const json::Value stopped = cmd("stop_session", R"({"title":null})");
  const std::filesystem::path session = stopped.find("session_dir")->as_string();

  // Each click named as the control clicked: its role and name.
  std::vector<std::string> targets;
  for (const json::Value& e : session_events(session)) {
    if (TestApp::text(e, "type") != "Click") continue;
    const json::Value* t = e.find("target");
    targets.push_back(t ? TestApp::text(*t, "role") + " '" + TestApp::text(*t, "name") + "'" : "none");
  }
  // (A menu bar's item that opens a menu is a menu to the toolkit; a list's row has no name.)
  EXPECT_EQ(targets, (std::vector<std::string>{"Menu 'Edit'", "MenuItem 'Paste Item'", "TabItem 'Second Page'",
                                               "ListItem ''"}))
      << read_file(session / "events.jsonl");

  for (int i = 0; i < 240 && cmd("get_processing_status").as_bool(); ++i) wait_ms(500);
  ASSERT_FALSE(cmd("get_processing_status").as_bool()) << "the analysis did not end";
  const json::Value groups = cmd("get_task_groups");
  ASSERT_EQ(groups.as_array().size(), 1u) << json::to_compact(groups);
  const std::string id = groups.as_array()[0].find("pattern_id")->as_string();

  // The replay, on a fresh start of the window.
  app.reset();
  app.emplace();
  ASSERT_TRUE(started(*app));
  const json::Value status = replay_until_ended(*d_, id, 300);
  ASSERT_FALSE(status.find("running")->as_bool()) << "the replay did not end";
  // Every step done as recorded: the menu's item activated, the tab and the row clicked.
  EXPECT_TRUE(status.find("error")->is_null()) << json::to_compact(status) << "\n" << log();
  std::optional<json::Value> done = app->wait_state(
      [](const json::Value& s) {
        return TestApp::text(s, "activated") == "Paste Item" && TestApp::number(s, "page") == 1 &&
               TestApp::text(s, "row") == "Row Two";
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(done) << (app->last() ? json::to_compact(*app->last()) : "no state") << "\n"
                    << json::to_compact(status) << "\n"
                    << log();
}

// The targets of a recording's clicks: role and name of each.
std::vector<std::string> click_targets(const std::filesystem::path& session) {
  std::vector<std::string> targets;
  for (const json::Value& e : session_events(session)) {
    if (TestApp::text(e, "type") != "Click") continue;
    const json::Value* t = e.find("target");
    targets.push_back(t ? TestApp::text(*t, "role") + " '" + TestApp::text(*t, "name") + "'" : "none");
  }
  return targets;
}

// A combo box whose list the toolkit opens at the press, before the control pressed is looked
// up (its selected item then lies under the pointer): the press is recorded as the combo box's and
// the next as the list's item, and the replay opens the list and chooses that item.
TEST_F(PopupRecordReplay, AComboBoxPressThatOpensItsListIsRecordedAsTheComboBoxAndReplayed) {
  Person person;
  ASSERT_TRUE(person.start()) << person.error();
  std::optional<TestApp> app(std::in_place);
  ASSERT_TRUE(started(*app));

  cmd("start_session", R"({"taskHint":"Pick a fruit"})");
  wait_ms(500);
  cmd("capture_frame");
  click(*app, person, "Fruit Combo", opened("combo"));
  click(*app, person, "Banana", [](const json::Value& s) {
    return TestApp::text(s, "combo") == "Banana" && TestApp::text(s, "open").empty();
  });
  cmd("capture_frame");
  wait_ms(500);
  const json::Value stopped = cmd("stop_session", R"({"title":null})");
  const std::filesystem::path session = stopped.find("session_dir")->as_string();
  const std::vector<std::string> targets = click_targets(session);
  ASSERT_EQ(targets.size(), 2u) << read_file(session / "events.jsonl");
  EXPECT_EQ(targets[0].rfind("ComboBox '", 0), 0u) << read_file(session / "events.jsonl");
  EXPECT_EQ(targets[1], "MenuItem 'Banana'") << read_file(session / "events.jsonl");

  const std::string id = analysed_pattern();
  ASSERT_FALSE(id.empty());
  app.reset();
  app.emplace();
  ASSERT_TRUE(started(*app));
  const json::Value status = replayed(id);
  ASSERT_FALSE(status.find("running")->as_bool()) << "the replay did not end";
  EXPECT_TRUE(status.find("error")->is_null()) << json::to_compact(status) << "\n" << log();
  std::optional<json::Value> done = app->wait_state(
      [](const json::Value& s) { return TestApp::text(s, "combo") == "Banana" && TestApp::text(s, "open").empty(); },
      std::chrono::seconds(10));
  EXPECT_TRUE(done) << (app->last() ? json::to_compact(*app->last()) : "no state") << "\n"
                    << json::to_compact(status) << "\n"
                    << log();
}

// A step recorded on a menu item that is not shown now (the menu closed, or the item hidden in
// it): the item is neither invoked nor clicked where it hides, and the step is not done.
TEST_F(PopupRecordReplay, AMenuItemThatIsNotShownIsNeitherInvokedNorClicked) {
  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {{"Cut Item", "Pane[0/1]/MenuBar[0/5]/Menu[0/1]/MenuItem[0/3]"},
                        {"Hidden Item", "Pane[0/1]/MenuBar[0/5]/Menu[0/1]/MenuItem[2/3]"}};
  const std::filesystem::path patterns = home_.path() / "Orvela" / "patterns";
  std::filesystem::create_directories(patterns);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "2025031409300000" + std::to_string(n++);
    const std::string step =
        R"({"ts":1741944600000,"duration_ms":400,"window_title":"Orvela Pop-ups","url":null,"action_type":"click",)"
        R"("typed_text":null,"typed_keys":[],"click_count":1,"middle_click_count":0,"right_click_count":0,)"
        R"("scroll_count":0,"click_labels":[")" + std::string(c.name) + R"("],"click_x":166.0,"click_y":160.0,)"
        R"("drag_to_x":null,"drag_to_y":null,"drag_path":[],"click_target":{"id":"","label":"","name":")" +
        c.name + R"(","path":")" + c.path + R"(","role":"MenuItem"}})";
    const std::string pattern =
        R"({"id":")" + id +
        R"(","task_hint":"Cut","auto_name":"Cut","recorded_at":"14 Mar 2025, 09:30","time_of_day":"Morning",)"
        R"("steps":[)" + step +
        R"(],"variables":[],"total_duration_ms":400,"confidence":0.5,"app_sequence":["Orvela Pop-ups"],)"
        R"("dominant_app":"Orvela Pop-ups","task_type":"Cut","recording_count":1,"stability_score":1.0})";
    {
      std::ofstream out(patterns / (id + ".json"));
      out << pattern;
    }
    std::optional<TestApp> app(std::in_place);
    ASSERT_TRUE(started(*app));
    const json::Value status = replay_until_ended(*d_, id, 120);
    ASSERT_FALSE(status.find("running")->as_bool()) << "the replay did not end";
    EXPECT_FALSE(status.find("error")->is_null()) << "a step not done was announced as done";
    EXPECT_EQ(status.find("steps_not_done")->as_array().size(), 1u) << json::to_compact(status);
    wait_ms(500);
    ASSERT_TRUE(app->wait_state([](const json::Value&) { return true; }));
    EXPECT_EQ(TestApp::text(*app->last(), "activated"), "") << log();
  }
}

}  // namespace
}  // namespace orvela::desktop_test
