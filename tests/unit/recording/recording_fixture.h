// Fixture of the recording tests: a temporary data folder on the simulated desktop with a virtual
// clock at 2025-03-14 09:30:00 UTC, the recording services over fresh shared objects (a fresh
// recorder state among them), and the desktop's process-wide values back at their start values.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/rt.h"
#include "base/text.h"
#include "base/time.h"
#include "desktop/foreground.h"
#include "desktop/machine.h"
#include "desktop/accessibility_point.h"
#include "platform/sim/sim_desktop.h"
#include "recording/commands.h"
#include "recording/listener.h"
#include "recording/session.h"
#include "support/data_folder.h"

namespace orvela::recording {

// The installed platform bundle, as the application's recorder threads ask for it.
inline platform::Platform installed_platform() {
  return platform::installed() ? platform::current() : platform::Platform{};
}

// Accessibility workers whose question at a point has this limit.
inline std::shared_ptr<desktop::AccessibilityWorkers> workers_with_point_timeout(
    std::chrono::milliseconds limit) {
  desktop::AccessibilityWorkerOptions options;
  options.point_timeout = limit;
  return std::make_shared<desktop::AccessibilityWorkers>(std::move(options));
}

class RecordingTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    desktop_ = platform::sim::sim_desktop(platform_);
    services_.recorder_state = make_recorder_state();
    services_.active_session = make_shared_guarded<std::optional<ActiveSession>>();
    services_.processing = make_shared_guarded<uint64_t>(0);
    services_.running_analyses = make_shared_guarded<std::multiset<std::filesystem::path>>();
    services_.platform = &installed_platform;
    services_.analysis.platform = services_.platform;
    services_.analysis.desktop_memory = services_.desktop_memory;
    // No analysis unless a test asks for one: the analysis of another module is not under test.
    services_.analyze = [](const std::filesystem::path&, const std::optional<std::string>&,
                           uint64_t, const AnalysisServices&) {};
    services_.automatic_name = [](const std::filesystem::path&,
                                  const std::optional<std::string>&) -> std::optional<std::string> {
      return std::nullopt;
    };
    ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
  }

  void TearDown() override {
    EXPECT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
    DataFolderTest::TearDown();
  }

  // Starts a recording; the session folder.
  std::filesystem::path start(const std::optional<std::string>& hint = std::nullopt) {
    EXPECT_TRUE(start_session(services_, hint).ok());
    const auto session = services_.active_session->get();
    EXPECT_TRUE(session.has_value());
    return session ? session->dir : std::filesystem::path();
  }

  // The lines of a session's event log.
  static std::vector<std::string> lines_of(const std::filesystem::path& dir) {
    auto text = fs::read_file(dir / kEventsFileName);
    if (!text.ok() || text.value().empty()) return {};
    std::string t = text.value();
    EXPECT_EQ(t.back(), '\n') << "every line ends with a line feed";
    t.pop_back();
    return text::split(t, "\n");
  }

  // A window of another process, in front.
  platform::WindowHandle open_app_window(const std::string& title,
                                         platform::Rect rect = {0, 0, 1920, 1080},
                                         uint32_t pid = 4242) {
    platform::WindowInfo w;
    w.title = title;
    w.process_id = pid;
    w.visible = true;
    w.rect = rect;
    const platform::WindowHandle h = desktop_->open_window(w);
    desktop_->focus(h);
    return h;
  }

  uint64_t now() const { return now_ms(); }

  std::shared_ptr<platform::sim::SimDesktop> desktop_;
  Services services_{
      .session_info_reply = std::make_shared<ipc::PollReply>(),
      .analysis = {.patterns = std::make_shared<store::PatternStore>(), .desktop_memory = nullptr},
      .accessibility_workers = std::make_shared<desktop::AccessibilityWorkers>(),
      .running_replays = std::make_shared<store::RunningReplays>(),
      .boxes = std::make_shared<store::BoxesCache>(),
      .desktop_memory = std::make_shared<desktop::DesktopMemory>(),
  };
};

}  // namespace orvela::recording
