// The accessibility facility as the accessibility tests open it on the session's display.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/accessibility.h"
#include "platform/linux/desktop/facilities.h"
#include "platform/linux/desktop/xconn.h"

namespace orvela::desktop_test {

// Opens a connection to the display and the accessibility facility on it, which bounds each call
// to an application by two seconds. A connection that cannot be opened fails the test (call it
// within ASSERT_NO_FATAL_FAILURE).
inline void open_accessibility(std::shared_ptr<platform::x11::Connection>& conn,
                               std::shared_ptr<platform::Accessibility>& accessibility) {
  Result<std::shared_ptr<platform::x11::Connection>> c = platform::x11::Connection::open();
  ASSERT_TRUE(c.ok()) << c.error();
  conn = c.value();
  platform::x11::AccessibilityOptions options;
  options.conn = conn;
  options.call_timeout = std::chrono::seconds(2);
  accessibility = platform::x11::make_accessibility(options);
}

}  // namespace orvela::desktop_test
