// Fixture of the desktop tests: a temporary data folder on the simulated desktop, and a desktop
// memory of the test's own (no window remembered, no screen size kept).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "desktop/foreground.h"
#include "desktop/machine.h"
#include "desktop/accessibility_point.h"
#include "platform/sim/sim_desktop.h"
#include "support/data_folder.h"

namespace orvela::desktop {

class DesktopTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    desktop_ = platform::sim::sim_desktop(platform_);
  }

  std::shared_ptr<platform::sim::SimDesktop> desktop_;
  DesktopMemory memory_;
};

}  // namespace orvela::desktop
