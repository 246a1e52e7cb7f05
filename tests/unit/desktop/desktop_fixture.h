// Fixture of the desktop tests: a temporary data folder on the simulated desktop, with the
// process-wide desktop values (the remembered window, the kept screen size) at their start values before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "desktop/foreground.h"
#include "desktop/machine.h"
#include "desktop/uia_point.h"
#include "platform/sim/sim_desktop.h"
#include "support/data_folder.h"

namespace orvela::desktop {

inline void reset_desktop_values() {
  last_capture_window.store(0);
  reset_primary_screen_size_for_tests();
}

class DesktopTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    reset_desktop_values();
    desktop_ = platform::sim::sim_desktop(platform_);
  }

  void TearDown() override {
    reset_desktop_values();
    DataFolderTest::TearDown();
  }

  std::shared_ptr<platform::sim::SimDesktop> desktop_;
};

}  // namespace orvela::desktop
