// A replay whose click step was recorded on a menu item, on the simulated desktop through the
// headless driver: the item is clicked or invoked only where its window shows it. An item that
// lies off the screen, or outside its window, is no target: nothing is invoked or pressed, and the
// step is not done.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "driver_process.h"
#include "replay_lines.h"
#include "scenario_text.h"
#include "support/temp_dir.h"

namespace orvela::testing {
namespace {

constexpr const char* kShopPatternId = replay_lines::kId;

// The shop's window, with the menu item "Delete" at `item` ([x, y, w, h] in its client area).
std::string shop_scene(const std::string& item) {
  return R"({"screen":{"width":1920,"height":1080,"dpi":96,"monitors":1},)"
         R"("windows":[{"title":"Order - Shop","exe":"C:\\Program Files\\Shop\\shop.exe","rect":[100,100,600,400],)"
         R"("controls":[{"type":"Text","id":"status","text":"Ready","rect":[10,10,200,30]},)"
         R"({"type":"MenuItem","id":"delete","name":"Delete","rect":)" +
         item +
         R"(,"on_click":[{"do":"set_text","control":"status","text":"Deleted"}]}]}],)"
         R"("foreground":"Order - Shop"})";
}

// One click step recorded on the item, known by its identity.
std::string shop_pattern() {
  json::Value step = replay_lines::left_click("Order - Shop", "Delete", 141.0, 191.0);
  step.set("click_target", replay_lines::control_target("MenuItem", "Delete", "MenuItem[1/2]", "delete"));
  return replay_lines::pattern_text({step}, "Shop", "Delete");
}

struct Case {
  const char* what;
  const char* item;  // the item's rectangle in the window's client area
  bool target;
};

class HiddenTargetScenario : public ::testing::TestWithParam<Case> {};

TEST_P(HiddenTargetScenario, AMenuItemIsInvokedOnlyWhereItsWindowShowsIt) {
  const Case& c = GetParam();
  TempDir home;
  TempDir logs;
  const std::filesystem::path data = home.path() / "Orvela";
  write(data / "patterns" / (std::string(kShopPatternId) + ".json"), shop_pattern());
  const std::string id = kShopPatternId;
  const std::vector<std::string> script = {
      R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})",
      R"({"sim":"load_scene","args":)" + shop_scene(c.item) + "}",
      R"({"cmd":"start_replay","args":{"patternId":")" + id + R"(","variables":{}}})",
      R"({"sim":"wait","args":{"ms":60000}})",
      R"({"cmd":"get_replay_status"})",
      R"({"sim":"invoked"})",
      R"({"sim":"injected"})",
      R"({"sim":"controls","args":{"window":"Order - Shop"}})",
  };
  const std::vector<std::string> out = replay_lines::run_script(home.path(), logs.path() / "stderr", script);
  ASSERT_EQ(out.size(), script.size()) << ::testing::PrintToString(out);
  const json::Value status = parse(out[4]);
  ASSERT_TRUE(status.find("ok")) << out[4];
  const json::Value& s = *status.find("ok");
  EXPECT_FALSE(s.find("running")->as_bool());
  const json::Value controls = parse(out[7]);
  ASSERT_TRUE(controls.find("ok") && controls.find("ok")->is_array()) << out[7];
  const std::string text = controls.find("ok")->as_array()[0].find("text")->as_string();
  if (c.target) {
    EXPECT_EQ(out[5], R"({"ok":["Order - Shop/delete"]})");
    EXPECT_EQ(text, "Deleted");
    EXPECT_EQ(s.find("steps_not_done")->as_array().size(), 0u) << out[4];
  } else {
    EXPECT_EQ(out[5], R"({"ok":[]})") << "the item was invoked where it hides";
    EXPECT_EQ(out[6].find("\"down "), std::string::npos) << "a button was pressed: " << out[6];
    EXPECT_EQ(text, "Ready");
    EXPECT_EQ(s.find("steps_not_done")->as_array().size(), 1u) << out[4];
    EXPECT_TRUE(s.find("current_action")->as_string().find("Replay complete") == std::string::npos) << out[4];
  }
}

INSTANTIATE_TEST_SUITE_P(Items, HiddenTargetScenario,
                         ::testing::Values(Case{"shown in its window", "[20,60,80,20]", true},
                                           Case{"off the screen", "[-100000,-100000,80,20]", false},
                                           Case{"outside its window", "[700,60,80,20]", false}),
                         [](const auto& info) {
                           std::string name;
                           bool up = true;
                           for (const char ch : std::string(info.param.what)) {
                             if (ch == ' ') {
                               up = true;
                               continue;
                             }
                             name += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
                             up = false;
                           }
                           return name;
                         });

}  // namespace
}  // namespace orvela::testing
