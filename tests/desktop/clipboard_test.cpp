// The clipboard facility against the test application and a raw X client of the test's own.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/linux/desktop/facilities.h"
#include "test_app.h"

namespace orvela::platform::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using desktop_test::TestApp;

// A clipboard with time enough for an answer on a loaded machine.
std::shared_ptr<Clipboard> patient_clipboard() {
  ClipboardOptions options;
  options.timeout = 10s;
  return make_clipboard({}, options);
}

// An X client of the test's own on the clipboard: it takes the CLIPBOARD selection and never
// answers a request for it, or gives the selection up so that nobody owns it.
class RawClipboardClient {
 public:
  RawClipboardClient() {
    conn_ = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const char name[] = "CLIPBOARD";
    xcb_intern_atom_reply_t* a =
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, sizeof name - 1, name), nullptr);
    clipboard_ = a ? a->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(a);
  }
  ~RawClipboardClient() { xcb_disconnect(conn_); }

  bool own(bool take) {
    xcb_set_selection_owner(conn_, take ? window_ : xcb_window_t{XCB_NONE}, clipboard_, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr);
    const bool ok = r && r->owner == (take ? window_ : xcb_window_t{XCB_NONE});
    free(r);
    return ok;
  }

 private:
  xcb_connection_t* conn_;
  xcb_window_t window_;
  xcb_atom_t clipboard_;
};

TEST(X11Clipboard, TextSetIsReadBack) {
  auto clipboard = patient_clipboard();
  ASSERT_TRUE(clipboard);
  for (const std::string text : {"Hello", "Grüße, ✓ and a\nsecond line", " "}) {
    ASSERT_TRUE(clipboard->set_clipboard_text(text).ok());
    Found<std::string> back = clipboard->clipboard_text();
    ASSERT_TRUE(back.found()) << (back.failed() ? back.error() : "none");
    EXPECT_EQ(*back, text);
  }
}

TEST(X11Clipboard, NoneWhenTheClipboardHoldsNoText) {
  auto clipboard = patient_clipboard();
  ASSERT_TRUE(clipboard->set_clipboard_text("gone soon").ok());
  RawClipboardClient other;
  ASSERT_TRUE(other.own(true));
  ASSERT_TRUE(other.own(false));
  EXPECT_TRUE(clipboard->clipboard_text().none());
}

TEST(X11Clipboard, AnOwnerThatNeverAnswersFailsTheCallInTime) {
  ClipboardOptions options;
  options.timeout = 500ms;
  auto clipboard = make_clipboard({}, options);
  RawClipboardClient other;
  ASSERT_TRUE(other.own(true));
  const auto start = Clock::now();
  Found<std::string> r = clipboard->clipboard_text();
  EXPECT_TRUE(r.failed());
  EXPECT_LT(Clock::now() - start, 3s);
  // The clipboard still works once it is ours again.
  auto patient = patient_clipboard();
  ASSERT_TRUE(patient->set_clipboard_text("back").ok());
  EXPECT_EQ(patient->clipboard_text().value_or(""), "back");
}

TEST(X11Clipboard, TextIsExchangedWithAnotherApplication) {
  auto clipboard = patient_clipboard();
  TestApp app;
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_ready());

  // Copied in the application, read here.
  ASSERT_TRUE(app.send("copy From the app ✓"));
  std::string seen;
  for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
    seen = clipboard->clipboard_text().value_or("");
    if (seen == "From the app ✓") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(seen, "From the app ✓");

  // Set here, pasted in the application.
  ASSERT_TRUE(clipboard->set_clipboard_text("Pasted name").ok());
  ASSERT_TRUE(app.send("paste"));
  EXPECT_TRUE(app.wait_state([](const json::Value& s) { return TestApp::text(s, "name") == "Pasted name"; }))
      << (app.last() ? TestApp::text(*app.last(), "name") : "");
}
TEST(X11Clipboard, ARunnerThatDropsTheTaskFailsTheCallAtOnce) {
  // As the shell's runner does once its UI loop has ended.
  ClipboardOptions options;
  options.timeout = 20s;
  auto clipboard = make_clipboard([](std::function<void()>) {}, options);
  const auto start = Clock::now();
  EXPECT_TRUE(clipboard->clipboard_text().failed());
  EXPECT_FALSE(clipboard->set_clipboard_text("x").ok());
  EXPECT_LT(Clock::now() - start, 5s);
}

}  // namespace
}  // namespace orvela::platform::x11
