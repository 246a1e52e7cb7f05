// The accessibility facility as the accessibility tests open it on the session's display, and the
// window of an application they look at.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// The managed window (one of the window manager's clients) of the process with that title; 0 when
// there is none.
inline xcb_window_t managed_window(platform::x11::Connection& x, pid_t pid, const std::string& title) {
  for (uint32_t w : x.property32(x.root(), x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
    std::vector<uint32_t> owner = x.property32(w, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
    const std::string name = x.property_bytes(w, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"));
    if (!owner.empty() && owner[0] == static_cast<uint32_t>(pid) && name == title) return w;
  }
  return 0;
}

}  // namespace orvela::desktop_test
