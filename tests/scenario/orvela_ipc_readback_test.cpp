// Read-back lines of the headless driver for what a run leaves behind (the recorder pill's window as
// the shell holds it, the keep-awake requests, the pointer) and the explicit answers a script sets.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "driver_process.h"
#include "support/temp_dir.h"

namespace orvela::testing {
namespace {

using Lines = std::vector<std::string>;

TEST(OrvelaIpcReadBack, TheShellsWindowsTheKeepAwakeRequestsAndThePointerAreReadBack) {
  TempDir home;
  TempDir logs;
  DriverProcess d(home.path(), logs.path() / "stderr");
  EXPECT_EQ(d.call(R"({"sim":"shell_window","args":{"label":"no-such-window"}})"), Lines{R"({"ok":null})"});
  const std::string hidden_pill =
      R"({"ok":{"always_on_top":true,"focused":false,"ignore_cursor_events":false,"label":"recorder",)"
      R"("minimized":false,"pill_style":true,"visible":false}})";
  EXPECT_EQ(d.call(R"({"sim":"shell_window","args":{"label":"recorder"}})"), Lines{hidden_pill});
  EXPECT_EQ(d.call(R"({"cmd":"show_recorder_window"})").back(), R"({"ok":null})");
  const Lines shown = d.call(R"({"sim":"shell_window","args":{"label":"recorder"}})");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find(R"("visible":true)"), std::string::npos) << shown[0];
  EXPECT_EQ(d.call(R"({"sim":"keep_awake"})"), Lines{R"({"ok":{"held":0}})"});

  EXPECT_EQ(d.call(R"({"sim":"move","args":{"x":3,"y":4}})"), Lines{R"({"ok":null})"});
  EXPECT_EQ(d.call(R"({"sim":"pointer"})"), Lines{R"({"ok":{"x":3,"y":4}})"});
  EXPECT_EQ(d.call(R"({"sim":"add_element","args":{"rect":[1,1,5,5],"name":"X"}})"), Lines{R"({"ok":null})"});
  EXPECT_EQ(d.call(R"({"sim":"set_ocr_words","args":{"words":[{"text":"hi","box":[0,0,5,5]}]}})"),
            Lines{R"({"ok":null})"});
  EXPECT_EQ(d.call(R"({"sim":"set_ocr_words","args":{"words":[{"text":"hi"}]}})"),
            Lines{R"({"err":"set_ocr_words: words[0].box: missing: [x, y, width, height] in the image's pixels"})"});

  d.close_input();
  const int status = d.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvela::testing
