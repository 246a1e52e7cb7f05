// The secure-desktop probe of the replay on the simulated session facility.
#include "replay/environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_system.h"

namespace orvela::replay {
namespace {

TEST(SecureDesktop, IsTheLogOnDesktopInAnyCaseOrOneThatCannotBeOpened) {
  struct Case {
    std::optional<std::string> name;
    bool failing;
    bool secure;
  };
  const Case cases[] = {
      {"Winlogon", false, true}, {"WINLOGON", false, true}, {"winlogon", false, true},
      {"Default", false, false}, {"Winlogon2", false, false}, {std::nullopt, false, false},
      {"Default", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or("(unreadable)") + (c.failing ? " failing" : ""));
    platform::Platform p = platform::sim::make_platform(std::nullopt);
    auto desktop = platform::sim::sim_desktop(p);
    desktop->set_input_desktop_name(c.name);
    if (c.failing) desktop->set_failure(platform::sim::SimDesktop::Facility::session, "cannot open");
    EXPECT_EQ(is_secure_desktop(p), c.secure);
  }
  platform::Platform without_session = platform::sim::make_platform(std::nullopt);
  without_session.session = nullptr;
  EXPECT_FALSE(is_secure_desktop(without_session));
}

}  // namespace
}  // namespace orvela::replay
