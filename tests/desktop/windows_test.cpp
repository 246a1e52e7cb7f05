// The windows and screen-capture facilities of an X11 session, against the test application and
// windows the tests make themselves. The same tests run with a window manager, without one, and
// in a session without MIT-SHM, X-Resource and RandR; a test that needs a window manager skips
// without one.
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/linux/desktop/facilities.h"
#include "platform/linux/desktop/xconn.h"
#include "test_app.h"

namespace orvela::platform::x11 {
namespace {

using namespace std::chrono_literals;

// Polls until the condition holds, up to the time-out (generous: the machine may be loaded).
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

class X11WindowsTest : public ::testing::Test {
 protected:
  // One connection for every test: window ids are never used twice, so the window manager still
  // busy with a window of an earlier test never takes a new one for it.
  static void SetUpTestSuite() {
    set_log_sink([](std::string_view line) {
      std::lock_guard<std::mutex> lock(log_mu);
      log_lines.emplace_back(line);
    });
    auto c = Connection::open();
    if (!c.ok()) return;
    shared_conn = c.value();
    // The window manager is ready once it manages a window.
    xcb_connection_t* x = shared_conn->get();
    const xcb_window_t probe = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, probe, shared_conn->root(), 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, shared_conn->screen().root_visual, 0, nullptr);
    show_on(*shared_conn, probe);
    xcb_destroy_window(x, probe);
    xcb_flush(x);
  }
  static void TearDownTestSuite() {
    shared_conn.reset();
    set_log_sink({});
  }

  // The log lines of the whole program (the facilities log what is missing once per process).
  static std::vector<std::string> logged() {
    std::lock_guard<std::mutex> lock(log_mu);
    return log_lines;
  }

  void SetUp() override {
    ASSERT_TRUE(shared_conn) << "no X display";
    conn = shared_conn;
    windows = make_windows(conn);
    capture = make_capture(conn);
    ASSERT_TRUE(windows && capture);
  }

  void TearDown() override {
    for (const xcb_window_t w : made) xcb_destroy_window(conn->get(), w);
    sync();
  }

  xcb_connection_t* x() const { return conn->get(); }

  // A round trip: every request before it has been handled.
  void sync() { free(xcb_get_input_focus_reply(x(), xcb_get_input_focus(x()), nullptr)); }

  bool wm_running() {
    return !conn->property32(conn->root(), conn->atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW)
                .empty();
  }

  // A window of this test, unmapped; a top-level one asks the window manager to keep its place.
  xcb_window_t make_window(xcb_window_t parent, Rect r, uint32_t colour = 0x808080,
                           bool override_redirect = false) {
    const xcb_window_t w = xcb_generate_id(x());
    const uint32_t values[] = {colour, override_redirect ? 1u : 0u};
    xcb_create_window(x(), XCB_COPY_FROM_PARENT, w, parent, static_cast<int16_t>(r.left),
                      static_cast<int16_t>(r.top), static_cast<uint16_t>(r.width()),
                      static_cast<uint16_t>(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      conn->screen().root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    if (parent == conn->root()) {
      // WM_NORMAL_HINTS with USPosition and USSize: the window manager keeps the place.
      uint32_t hints[18] = {};
      hints[0] = 1 | 2;
      hints[1] = static_cast<uint32_t>(r.left);
      hints[2] = static_cast<uint32_t>(r.top);
      hints[3] = static_cast<uint32_t>(r.width());
      hints[4] = static_cast<uint32_t>(r.height());
      xcb_change_property(x(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS,
                          XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
      made.push_back(w);
    }
    return w;
  }

  void set_text(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, const std::string& text) {
    xcb_change_property(x(), XCB_PROP_MODE_REPLACE, w, prop, type, 8,
                        static_cast<uint32_t>(text.size()), text.data());
  }

  void set32(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, std::vector<uint32_t> v) {
    xcb_change_property(x(), XCB_PROP_MODE_REPLACE, w, prop, type, 32,
                        static_cast<uint32_t>(v.size()), v.data());
  }

  // Maps a top-level window and waits until it is shown (managed, when a window manager runs).
  void show(xcb_window_t w) { ASSERT_TRUE(show_on(*conn, w)) << describe(w); }

  // Maps a top-level window and waits until it is viewable and, with a window manager, managed.
  // A window manager that is still starting may drop the request: it is made again each second.
  static bool show_on(Connection& c, xcb_window_t w) {
    const xcb_atom_t wm_state = c.atom("WM_STATE");
    const bool wm = !c.property32(c.root(), c.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).empty();
    xcb_map_window(c.get(), w);
    xcb_flush(c.get());
    auto next_map = std::chrono::steady_clock::now() + 1s;
    return eventually([&] {
      XPtr<xcb_get_window_attributes_reply_t> a(
          xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), w), nullptr));
      if (!a) return false;
      const bool managed = !wm || !c.property32(w, wm_state, wm_state).empty();
      if (managed && a->map_state == XCB_MAP_STATE_VIEWABLE) return true;
      if (wm && !managed && a->map_state == XCB_MAP_STATE_UNMAPPED &&
          std::chrono::steady_clock::now() >= next_map) {
        xcb_map_window(c.get(), w);
        xcb_flush(c.get());
        next_map = std::chrono::steady_clock::now() + 1s;
      }
      return false;
    });
  }

  // The window's area on the screen (without a frame).
  Rect area(xcb_window_t w) {
    XPtr<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(x(), xcb_get_geometry(x(), w), nullptr));
    XPtr<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
        x(), xcb_translate_coordinates(x(), w, conn->root(), 0, 0), nullptr));
    if (!g || !t) return Rect{};
    return Rect{t->dst_x, t->dst_y, t->dst_x + g->width, t->dst_y + g->height};
  }

  // The window's map state and WM_STATE, and its parent's, for a failure's message.
  std::string describe(xcb_window_t w) {
    std::string out;
    const xcb_atom_t wm_state = conn->atom("WM_STATE");
    for (int i = 0; i < 4 && w != XCB_NONE && w != conn->root(); ++i) {
      XPtr<xcb_get_window_attributes_reply_t> a(
          xcb_get_window_attributes_reply(x(), xcb_get_window_attributes(x(), w), nullptr));
      const auto s = conn->property32(w, wm_state, wm_state);
      out += std::to_string(w) + ": map " + (a ? std::to_string(a->map_state) : "?") + " state " +
             (s.empty() ? "-" : std::to_string(s[0])) + "; ";
      w = parent_of(w);
    }
    return out;
  }

  xcb_window_t parent_of(xcb_window_t w) {
    XPtr<xcb_query_tree_reply_t> t(xcb_query_tree_reply(x(), xcb_query_tree(x(), w), nullptr));
    return t ? t->parent : XCB_NONE;
  }

  static inline std::shared_ptr<Connection> shared_conn;
  static inline std::mutex log_mu;
  static inline std::vector<std::string> log_lines;
  std::shared_ptr<Connection> conn;
  // The handles top_level_windows lists, in its order; a failure fails the test.
  std::vector<WindowHandle> listed_windows() {
    std::vector<WindowHandle> out;
    const Result<std::vector<WindowInfo>> all = windows->top_level_windows();
    EXPECT_TRUE(all.ok()) << all.error();
    if (all.ok()) {
      for (const WindowInfo& w : all.value()) out.push_back(w.handle);
    }
    return out;
  }

  std::shared_ptr<Windows> windows;
  std::shared_ptr<ScreenCapture> capture;
  std::vector<xcb_window_t> made;
};

// ---- The test application in the foreground -----------------------------------------------------

TEST_F(X11WindowsTest, ForegroundIsTheShownApplicationWithItsProcessAndFrame) {
  if (!wm_running()) GTEST_SKIP() << "the foreground comes from the window manager";
  desktop_test::TestApp app;
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_ready());
  Found<WindowInfo> fg = kNone;
  ASSERT_TRUE(eventually([&] {
    fg = windows->foreground_window();
    return fg.found() && fg->title == "Orvela Test App";
  })) << (fg.failed() ? fg.error() : fg.found() ? fg->title : "none");

  EXPECT_EQ(fg->process_id, static_cast<uint32_t>(app.pid()));
  EXPECT_EQ(fg->exe_path, std::filesystem::canonical(desktop_test::test_app_path()).string());
  EXPECT_EQ(fg->exe_name, "orvela_test_app");
  // GTK names the class after the program, its first letter capitalised.
  EXPECT_EQ(fg->window_class, "Orvela_test_app");
  EXPECT_EQ(window_program(*fg), "orvela_test_app");
  EXPECT_TRUE(fg->visible);
  EXPECT_EQ(fg->owner, 0u);
  // The rectangle holds the application's area and the frame's title bar above it.
  const Rect client = area(static_cast<xcb_window_t>(fg->handle));
  EXPECT_GE(client.width(), 400);
  EXPECT_GE(client.height(), 300);
  EXPECT_LE(fg->rect.left, client.left);
  EXPECT_LT(fg->rect.top, client.top);
  EXPECT_GE(fg->rect.right, client.right);
  EXPECT_GE(fg->rect.bottom, client.bottom);

  // Inside the application: its window, or one of its own below it, held by the application's.
  const Point inside{static_cast<int32_t>((client.left + client.right) / 2),
                     static_cast<int32_t>((client.top + client.bottom) / 2)};
  Found<WindowHandle> at = windows->window_at(inside);
  ASSERT_TRUE(at.found());
  EXPECT_EQ(windows->root_window(*at).value_or(0), fg->handle);
  EXPECT_EQ(windows->root_window(fg->handle).value_or(0), fg->handle);
  // The window manager's frame around it is held by the application's window too.
  const xcb_window_t frame = parent_of(static_cast<xcb_window_t>(fg->handle));
  ASSERT_NE(frame, conn->root());
  EXPECT_EQ(windows->root_window(frame).value_or(0), fg->handle);
  EXPECT_EQ(windows->window_title(fg->handle).value_or(""), "Orvela Test App");
}

TEST_F(X11WindowsTest, ForegroundWithoutWindowManagerIsTheFocusedTopLevelWindow) {
  if (wm_running()) GTEST_SKIP() << "the window manager keeps the focus";
  const xcb_window_t top = make_window(conn->root(), Rect{300, 300, 500, 450});
  const xcb_window_t child = make_window(top, Rect{10, 10, 60, 60});
  set_text(top, conn->atom("_NET_WM_NAME"), conn->atom("UTF8_STRING"), "Focused");
  xcb_map_window(x(), child);
  show(top);
  struct Case {
    const char* name;
    xcb_window_t focus;
    WindowHandle want;  // 0: none
  } cases[] = {
      {"a child of the window", child, top},
      {"the window", top, top},
      {"the pointer's window", XCB_INPUT_FOCUS_POINTER_ROOT, 0},
      {"no window", XCB_NONE, 0},
      {"the root", conn->root(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xcb_set_input_focus(x(), XCB_INPUT_FOCUS_POINTER_ROOT, c.focus, XCB_CURRENT_TIME);
    sync();
    Found<WindowInfo> fg = windows->foreground_window();
    ASSERT_FALSE(fg.failed()) << fg.error();
    if (c.want == 0) {
      EXPECT_TRUE(fg.none());
    } else {
      ASSERT_TRUE(fg.found());
      EXPECT_EQ(fg->handle, c.want);
      EXPECT_EQ(fg->title, "Focused");
    }
  }

  // The window manager's properties count only while the window they name names itself: one left
  // behind by a window manager that has gone is not read.
  const xcb_window_t other = make_window(conn->root(), Rect{600, 300, 700, 400});
  set_text(other, conn->atom("_NET_WM_NAME"), conn->atom("UTF8_STRING"), "Active");
  show(other);
  const xcb_window_t gone = make_window(conn->root(), Rect{0, 0, 5, 5});
  xcb_destroy_window(x(), gone);
  const xcb_window_t checker = make_window(conn->root(), Rect{0, 0, 5, 5});
  const xcb_atom_t check = conn->atom("_NET_SUPPORTING_WM_CHECK");
  const xcb_atom_t active = conn->atom("_NET_ACTIVE_WINDOW");
  set32(checker, check, XCB_ATOM_WINDOW, {checker});
  xcb_set_input_focus(x(), XCB_INPUT_FOCUS_POINTER_ROOT, child, XCB_CURRENT_TIME);
  struct Claim {
    const char* name;
    xcb_window_t check;
    xcb_window_t active;
    WindowHandle want;  // 0: none
  } claims[] = {
      {"a live window manager", checker, other, other},
      {"a live window manager without an active window", checker, XCB_NONE, 0},
      {"one that has gone", gone, other, top},
  };
  for (const Claim& c : claims) {
    SCOPED_TRACE(c.name);
    set32(conn->root(), check, XCB_ATOM_WINDOW, {c.check});
    set32(conn->root(), active, XCB_ATOM_WINDOW, {c.active});
    sync();
    Found<WindowInfo> fg = windows->foreground_window();
    ASSERT_FALSE(fg.failed()) << fg.error();
    EXPECT_EQ(fg.found() ? fg->handle : 0, c.want);
  }
  xcb_delete_property(x(), conn->root(), check);
  xcb_delete_property(x(), conn->root(), active);
  xcb_set_input_focus(x(), XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                      XCB_CURRENT_TIME);
  sync();
}

// ---- Windows of the test's own ------------------------------------------------------------------

TEST_F(X11WindowsTest, WindowAtIsTheDeepestWindowAndRootWindowItsTopLevelWindow) {
  const xcb_window_t top = make_window(conn->root(), Rect{400, 350, 640, 550});
  const xcb_window_t child = make_window(top, Rect{50, 40, 150, 120});
  const xcb_window_t grandchild = make_window(child, Rect{10, 10, 50, 50});
  xcb_map_window(x(), grandchild);
  xcb_map_window(x(), child);
  show(top);
  const Rect g = area(grandchild);
  const Rect c = area(child);
  const Rect t = area(top);
  struct Case {
    const char* name;
    Point p;
    WindowHandle at;
  } cases[] = {
      {"in the grandchild", Point{g.left + 5, g.top + 5}, grandchild},
      {"in the child beside it", Point{c.right - 5, c.bottom - 5}, child},
      {"in the window itself", Point{t.left + 3, t.bottom - 3}, top},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Found<WindowHandle> at = windows->window_at(k.p);
    ASSERT_TRUE(at.found()) << (at.failed() ? at.error() : "none");
    EXPECT_EQ(*at, k.at);
    EXPECT_EQ(windows->root_window(*at).value_or(0), top);
  }
  // Over the bare root (the bottom right corner, where nothing is placed).
  Found<WindowHandle> bare = windows->window_at(Point{1915, 1075});
  EXPECT_TRUE(bare.none());
  // Off the screen.
  EXPECT_TRUE(windows->window_at(Point{-100000, 5}).none());
  // The root is no top-level window.
  EXPECT_TRUE(windows->root_window(conn->root()).none());
  if (wm_running()) {
    const xcb_window_t frame = parent_of(top);
    ASSERT_NE(frame, conn->root());
    EXPECT_EQ(windows->root_window(frame).value_or(0), top);
    // The frame is the window at a point of its title bar.
    const Found<WindowInfo> info = windows->window(top);
    ASSERT_TRUE(info.found());
    EXPECT_LT(info->rect.top, t.top);
    Found<WindowHandle> on_frame = windows->window_at(Point{(t.left + t.right) / 2, info->rect.top + 2});
    ASSERT_TRUE(on_frame.found());
    EXPECT_NE(*on_frame, top);
    EXPECT_EQ(windows->root_window(*on_frame).value_or(0), top);
  }
}

TEST_F(X11WindowsTest, AWindowThatIsGoneIsNone) {
  const xcb_window_t w = make_window(conn->root(), Rect{10, 10, 50, 50});
  set_text(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Gone soon");
  show(w);
  ASSERT_TRUE(windows->window(w).found());
  xcb_destroy_window(x(), w);
  sync();
  EXPECT_TRUE(windows->window(w).none());
  EXPECT_TRUE(windows->root_window(w).none());
  EXPECT_TRUE(windows->owner_window(w).none());
  EXPECT_TRUE(windows->window_title(w).none());
  EXPECT_TRUE(windows->window_visible(w).none());
  // Handles that are no X window at all.
  for (const WindowHandle h : {WindowHandle{0}, WindowHandle{0x1'0000'0000}}) {
    EXPECT_TRUE(windows->window(h).none());
    EXPECT_TRUE(windows->window_title(h).none());
    EXPECT_TRUE(windows->root_window(h).none());
  }
}

TEST_F(X11WindowsTest, TitlesFromEitherNamePropertyAsUtf8) {
  const xcb_window_t w = make_window(conn->root(), Rect{20, 20, 120, 80});
  show(w);
  const xcb_atom_t net_name = conn->atom("_NET_WM_NAME");
  const xcb_atom_t utf8 = conn->atom("UTF8_STRING");
  const std::string longest(20000, 'a');
  struct Case {
    const char* name;
    std::optional<std::string> net;    // _NET_WM_NAME (UTF8_STRING)
    std::optional<std::string> latin;  // WM_NAME (STRING)
    std::string want;
  } cases[] = {
      {"the UTF-8 name", "Grüße — Straße", std::nullopt, "Grüße — Straße"},
      {"the UTF-8 name over the Latin-1 one", "Neu", "Alt", "Neu"},
      {"the Latin-1 name", std::nullopt, "Caf\xE9 cr\xE8me", "Café crème"},
      {"no name", std::nullopt, std::nullopt, ""},
      {"broken UTF-8", std::string("A\xFF" "B"), std::nullopt, "A\xEF\xBF\xBD" "B"},
      {"a title cut at its bound", longest, std::nullopt, std::string(16384, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xcb_delete_property(x(), w, net_name);
    xcb_delete_property(x(), w, XCB_ATOM_WM_NAME);
    if (c.net) set_text(w, net_name, utf8, *c.net);
    if (c.latin) set_text(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, *c.latin);
    sync();
    EXPECT_EQ(windows->window_title(w).value_or("(none)"), c.want);
    const Found<WindowInfo> info = windows->window(w);
    ASSERT_TRUE(info.found());
    EXPECT_EQ(info->title, c.want);
  }
}

TEST_F(X11WindowsTest, OwnerIsTheWindowATransientWindowBelongsTo) {
  const xcb_window_t main = make_window(conn->root(), Rect{30, 30, 230, 180});
  const xcb_window_t dialog = make_window(conn->root(), Rect{60, 60, 160, 120});
  set32(dialog, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, {main});
  show(main);
  show(dialog);
  EXPECT_EQ(windows->owner_window(dialog).value_or(0), main);
  Found<WindowInfo> info = windows->window(dialog);
  ASSERT_TRUE(info.found());
  EXPECT_EQ(info->owner, main);
  EXPECT_TRUE(windows->owner_window(main).none());
  // Transient for the root: no owner.
  set32(dialog, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, {conn->root()});
  sync();
  EXPECT_TRUE(windows->owner_window(dialog).none());
}

// A window is a dialog when it is transient for another or says so by its type (of its types, any
// one); any other window is a normal one.
TEST_F(X11WindowsTest, KindIsDialogForATransientWindowOrOneOfTheDialogType) {
  const xcb_window_t main = make_window(conn->root(), Rect{30, 30, 230, 180});
  const xcb_window_t other = make_window(conn->root(), Rect{60, 60, 160, 120});
  show(main);
  show(other);
  const xcb_atom_t type = conn->atom("_NET_WM_WINDOW_TYPE");
  const xcb_atom_t dialog = conn->atom("_NET_WM_WINDOW_TYPE_DIALOG");
  const xcb_atom_t normal = conn->atom("_NET_WM_WINDOW_TYPE_NORMAL");
  const xcb_atom_t utility = conn->atom("_NET_WM_WINDOW_TYPE_UTILITY");
  struct Case {
    const char* name;
    std::vector<uint32_t> types;  // _NET_WM_WINDOW_TYPE; empty: none
    bool transient;               // WM_TRANSIENT_FOR the main window
    bool dialog_type;
    std::string_view kind;
  } cases[] = {
      {"no type, no owner", {}, false, false, kNormalWindowKind},
      {"of the normal type", {normal}, false, false, kNormalWindowKind},
      {"of the dialog type", {dialog}, false, true, kDialogWindowKind},
      {"of the dialog type after another", {utility, dialog}, false, true, kDialogWindowKind},
      {"transient for the main window", {}, true, false, kDialogWindowKind},
      {"transient and of the normal type", {normal}, true, false, kDialogWindowKind},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xcb_delete_property(x(), other, type);
    xcb_delete_property(x(), other, XCB_ATOM_WM_TRANSIENT_FOR);
    if (!c.types.empty()) set32(other, type, XCB_ATOM_ATOM, c.types);
    if (c.transient) set32(other, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, {main});
    sync();
    const Found<WindowInfo> info = windows->window(other);
    ASSERT_TRUE(info.found());
    EXPECT_EQ(info->dialog_type, c.dialog_type);
    EXPECT_EQ(window_kind(*info), c.kind);
  }
  const Found<WindowInfo> info = windows->window(main);
  ASSERT_TRUE(info.found());
  EXPECT_EQ(window_kind(*info), kNormalWindowKind);
}

TEST_F(X11WindowsTest, VisibleWhenShownOrMinimisedNotWhenWithdrawnOrInsideAHiddenWindow) {
  const xcb_window_t shown = make_window(conn->root(), Rect{40, 400, 140, 480});
  const xcb_window_t child = make_window(shown, Rect{5, 5, 25, 25});
  xcb_map_window(x(), child);
  show(shown);
  const xcb_window_t never = make_window(conn->root(), Rect{40, 500, 140, 580});
  const xcb_window_t hidden_child = make_window(never, Rect{5, 5, 25, 25});
  xcb_map_window(x(), hidden_child);
  sync();
  EXPECT_TRUE(windows->window_visible(shown).value_or(false));
  EXPECT_TRUE(windows->window_visible(child).value_or(false)) << describe(child);
  EXPECT_FALSE(windows->window_visible(never).value_or(true));
  EXPECT_FALSE(windows->window_visible(hidden_child).value_or(true));
  EXPECT_FALSE(windows->window(never)->visible);

  // Minimised: unmapped by the window manager, WM_STATE Iconic; still visible, with its child.
  const xcb_atom_t wm_state = conn->atom("WM_STATE");
  if (wm_running()) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = shown;
    ev.type = conn->atom("WM_CHANGE_STATE");
    ev.data.data32[0] = 3;  // IconicState
    xcb_send_event(x(), 0, conn->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    sync();
    ASSERT_TRUE(eventually([&] {
      const auto s = conn->property32(shown, wm_state, wm_state);
      return !s.empty() && s[0] == 3;
    }));
  } else {
    // Without a window manager the test does what one does.
    xcb_unmap_window(x(), shown);
    set32(shown, wm_state, wm_state, {3, 0});
    sync();
  }
  ASSERT_TRUE(eventually([&] {
    XPtr<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(x(), xcb_get_window_attributes(x(), shown), nullptr));
    return a && a->map_state == XCB_MAP_STATE_UNMAPPED;
  }));
  EXPECT_TRUE(windows->window_visible(shown).value_or(false));
  EXPECT_TRUE(windows->window_visible(child).value_or(false));
  EXPECT_TRUE(windows->window(shown)->visible);

  // Withdrawn: no longer visible (the client unmaps it, and tells the window manager when it is
  // unmapped already).
  xcb_unmap_window(x(), shown);
  if (wm_running()) {
    xcb_unmap_notify_event_t ev{};
    ev.response_type = XCB_UNMAP_NOTIFY;
    ev.event = conn->root();
    ev.window = shown;
    xcb_send_event(x(), 0, conn->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
  } else {
    xcb_delete_property(x(), shown, wm_state);
  }
  sync();
  ASSERT_TRUE(eventually([&] { return windows->window_visible(shown).value_or(true) == false; }));
  EXPECT_FALSE(windows->window_visible(child).value_or(true));
}

// ---- Listing and activation -----------------------------------------------------------------------

// A client message to the window manager about a window (sent to the root, as a pager does).
void ask_window_manager(Connection& c, xcb_window_t about, std::string_view type, std::vector<uint32_t> data) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = about;
  ev.type = c.atom(type);
  for (size_t i = 0; i < data.size() && i < 5; ++i) ev.data.data32[i] = data[i];
  xcb_send_event(c.get(), 0, c.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(c.get());
}

// The test application's window, covered by another window, minimised, or on another desktop, is
// listed among the top-level windows and comes to the front with the keyboard focus when
// activated through the window manager.
TEST_F(X11WindowsTest, ActivationBringsTheApplicationBackFromBehindMinimisedOrAnotherDesktop) {
  if (!wm_running()) GTEST_SKIP() << "activation through a window manager";
  EXPECT_TRUE(windows->can_activate_windows());
  desktop_test::TestApp app;
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_ready());
  WindowHandle h = 0;
  ASSERT_TRUE(eventually([&] {
    Found<WindowInfo> fg = windows->foreground_window();
    if (!fg.found() || fg->title != "Orvela Test App") return false;
    h = fg->handle;
    return true;
  }));
  const auto listed = [&] { return listed_windows(); };
  const auto foreground = [&] {
    Found<WindowInfo> fg = windows->foreground_window();
    return fg.found() ? fg->handle : WindowHandle{0};
  };
  const xcb_atom_t current_desktop = conn->atom("_NET_CURRENT_DESKTOP");
  const auto desktop_now = [&] {
    const auto d = conn->property32(conn->root(), current_desktop, XCB_ATOM_CARDINAL, 1);
    return d.empty() ? uint32_t{0} : d[0];
  };
  const auto desktops =
      conn->property32(conn->root(), conn->atom("_NET_NUMBER_OF_DESKTOPS"), XCB_ATOM_CARDINAL, 1);

  const xcb_window_t cover = make_window(conn->root(), Rect{0, 0, 1920, 1080}, 0x204060);
  set_text(cover, conn->atom("_NET_WM_NAME"), conn->atom("UTF8_STRING"), "Cover");
  struct Case {
    const char* name;
    std::function<void()> away;
    bool needs_desktops;
  };
  const Case cases[] = {
      {"covered by another window",
       [&] {
         show(cover);
         ASSERT_TRUE(eventually([&] { return foreground() == cover; }));
       },
       false},
      {"minimised",
       [&] {
         ask_window_manager(*conn, static_cast<xcb_window_t>(h), "WM_CHANGE_STATE", {3});
         const xcb_atom_t wm_state = conn->atom("WM_STATE");
         ASSERT_TRUE(eventually([&] {
           const auto s = conn->property32(static_cast<xcb_window_t>(h), wm_state, wm_state);
           return !s.empty() && s[0] == 3 && foreground() != h;
         }));
       },
       false},
      {"on another desktop",
       [&] {
         ask_window_manager(*conn, conn->root(), "_NET_CURRENT_DESKTOP", {1, XCB_CURRENT_TIME});
         ASSERT_TRUE(eventually([&] { return desktop_now() == 1 && foreground() != h; }));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_desktops && (desktops.empty() || desktops[0] < 2)) {
      std::printf("the window manager offers no second desktop: %s not tried\n", c.name);
      continue;
    }
    const uint32_t home = desktop_now();
    c.away();
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<WindowHandle> before = listed();
    EXPECT_NE(std::find(before.begin(), before.end(), h), before.end()) << "the window is listed";

    ASSERT_TRUE(windows->activate_window(h).ok());
    EXPECT_TRUE(eventually([&] { return foreground() == h; })) << describe(static_cast<xcb_window_t>(h));
    EXPECT_EQ(desktop_now(), home);
    EXPECT_TRUE(eventually([&] {
      const std::vector<WindowHandle> now = listed();
      return !now.empty() && now.front() == h;
    })) << "topmost";
    // Shown, and what lies at its middle is the application's.
    XPtr<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(
        x(), xcb_get_window_attributes(x(), static_cast<xcb_window_t>(h)), nullptr));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->map_state, XCB_MAP_STATE_VIEWABLE);
    // Its place is read again on each look: a window manager under load may still be placing it.
    EXPECT_TRUE(eventually([&] {
      const Rect r = area(static_cast<xcb_window_t>(h));
      const Point middle{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
      return windows->root_window(windows->window_at(middle).value_or(0)).value_or(0) == h;
    })) << "on top of the cover\n" << describe(static_cast<xcb_window_t>(h));
  }
}

// Without a window manager, activation maps, raises and focuses the window itself; a hidden
// window is not shown by it. A window manager that takes no activation requests makes it "not
// supported".
TEST_F(X11WindowsTest, ActivationWithoutAWindowManagerRaisesAndFocusesTheWindow) {
  if (wm_running()) GTEST_SKIP() << "the window manager activates windows";
  EXPECT_TRUE(windows->can_activate_windows());
  const xcb_window_t back = make_window(conn->root(), Rect{200, 200, 700, 600});
  const xcb_window_t front = make_window(conn->root(), Rect{300, 300, 900, 800});
  const xcb_window_t withdrawn = make_window(conn->root(), Rect{0, 0, 50, 50});
  set_text(back, conn->atom("_NET_WM_NAME"), conn->atom("UTF8_STRING"), "Back");
  show(back);
  show(front);
  xcb_set_input_focus(x(), XCB_INPUT_FOCUS_POINTER_ROOT, front, XCB_CURRENT_TIME);
  sync();
  const Point overlap{400, 400};
  ASSERT_EQ(windows->window_at(overlap).value_or(0), front);

  const auto listed = [&] { return listed_windows(); };
  const std::vector<WindowHandle> before = listed();
  const auto pos = [&](const std::vector<WindowHandle>& v, WindowHandle h) {
    return std::find(v.begin(), v.end(), h) - v.begin();
  };
  ASSERT_LT(pos(before, front), pos(before, back)) << "topmost first";
  EXPECT_LT(pos(before, withdrawn), static_cast<ptrdiff_t>(before.size())) << "hidden ones listed too";

  ASSERT_TRUE(windows->activate_window(back).ok());
  sync();
  EXPECT_EQ(windows->window_at(overlap).value_or(0), back);
  EXPECT_EQ(windows->foreground_window().value_or(WindowInfo{}).handle, back);
  const std::vector<WindowHandle> after = listed();
  EXPECT_LT(pos(after, back), pos(after, front));

  // Left minimised by a window manager that has gone: shown again.
  const xcb_atom_t wm_state = conn->atom("WM_STATE");
  xcb_unmap_window(x(), front);
  set32(front, wm_state, wm_state, {3, 0});
  sync();
  ASSERT_TRUE(windows->activate_window(front).ok());
  sync();
  EXPECT_EQ(windows->window_at(overlap).value_or(0), front);
  EXPECT_EQ(windows->foreground_window().value_or(WindowInfo{}).handle, front);

  const Status hidden = windows->activate_window(withdrawn);
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error(), "the window is hidden");
  EXPECT_FALSE(windows->activate_window(0x1'0000'0000).ok());

  // A live window manager whose _NET_SUPPORTED lacks _NET_ACTIVE_WINDOW.
  const xcb_window_t checker = make_window(conn->root(), Rect{0, 0, 5, 5});
  const xcb_atom_t check = conn->atom("_NET_SUPPORTING_WM_CHECK");
  const xcb_atom_t supported = conn->atom("_NET_SUPPORTED");
  set32(checker, check, XCB_ATOM_WINDOW, {checker});
  set32(conn->root(), check, XCB_ATOM_WINDOW, {checker});
  set32(conn->root(), supported, XCB_ATOM_ATOM, {conn->atom("_NET_WM_NAME")});
  sync();
  EXPECT_FALSE(windows->can_activate_windows());
  const Status refused = windows->activate_window(back);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kActivationNotSupported);
  EXPECT_EQ(windows->window_at(overlap).value_or(0), front) << "nothing changed";
  xcb_delete_property(x(), conn->root(), check);
  xcb_delete_property(x(), conn->root(), supported);
  xcb_set_input_focus(x(), XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
  sync();
}

TEST_F(X11WindowsTest, ProcessIsTheWindowsCreatorElseItsNetWmPid) {
  const xcb_window_t w = make_window(conn->root(), Rect{50, 50, 150, 150});
  // A claim that differs from the truth: the X server knows the creator.
  set32(w, conn->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, {static_cast<uint32_t>(::getppid())});
  show(w);
  const bool res = conn->has_extension(&xcb_res_id);
  const auto want = static_cast<uint32_t>(res ? ::getpid() : ::getppid());
  Found<WindowInfo> info = windows->window(w);
  ASSERT_TRUE(info.found());
  EXPECT_EQ(info->process_id, want);
  EXPECT_EQ(info->exe_path, std::filesystem::read_symlink("/proc/" + std::to_string(want) + "/exe"));
  EXPECT_EQ(info->exe_name, std::filesystem::path(info->exe_path).filename());
  EXPECT_EQ(windows->own_process_id(), static_cast<uint32_t>(::getpid()));

  // A window without a creator the server can tell and no claim: no process.
  if (!res) {
    xcb_delete_property(x(), w, conn->atom("_NET_WM_PID"));
    sync();
    info = windows->window(w);
    ASSERT_TRUE(info.found());
    EXPECT_EQ(info->process_id, 0u);
    EXPECT_EQ(info->exe_path, "");
    EXPECT_EQ(info->exe_name, "");
  }
}

// ---- Capture ------------------------------------------------------------------------------------

// The RGBA pixel of a capture.
std::vector<uint8_t> pixel(const Bitmap& b, uint32_t x, uint32_t y) {
  const size_t i = (size_t{y} * b.width + x) * 4;
  return {b.pixels[i], b.pixels[i + 1], b.pixels[i + 2], b.pixels[i + 3]};
}

TEST_F(X11WindowsTest, CaptureOfTheFirstDisplayShowsAWindowInItsColour) {
  const xcb_window_t w = make_window(conn->root(), Rect{200, 150, 264, 198}, 0xFF8020, true);
  xcb_map_window(x(), w);
  sync();
  const std::vector<uint8_t> want{0xFF, 0x80, 0x20, 0xFF};
  Found<Bitmap> shot = kNone;
  ASSERT_TRUE(eventually([&] {
    shot = capture->capture_first_display();
    return shot.found() && shot->width == 1920 && shot->height == 1080 &&
           pixel(*shot, 232, 174) == want;
  })) << (shot.failed() ? shot.error() : "another picture");
  EXPECT_EQ(shot->layout, PixelLayout::rgba8);
  EXPECT_TRUE(shot->complete());
  EXPECT_EQ(pixel(*shot, 200, 150), want);
  EXPECT_EQ(pixel(*shot, 263, 197), want);
  EXPECT_NE(pixel(*shot, 264, 198), want);
  EXPECT_NE(pixel(*shot, 199, 149), want);

  EXPECT_EQ(capture->monitor_count().value_or(0), 1u);
  EXPECT_EQ(capture->virtual_screen(), (Rect{0, 0, 1920, 1080}));

  // Several threads at once, each its own capture.
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        Found<Bitmap> s = capture->capture_first_display();
        if (s.found() && s->complete() && pixel(*s, 232, 174) == want) ++good;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 12);
}

// The capture in the server's own order: blue, green, red and padding, the same colours as the
// RGBA capture pixel for pixel, with no other change.
TEST_F(X11WindowsTest, NativeCaptureGivesTheServersPixelsExactly) {
  const xcb_window_t w = make_window(conn->root(), Rect{300, 250, 364, 298}, 0xFF8020, true);
  xcb_map_window(x(), w);
  sync();
  const auto colour = [](const Bitmap& b, uint32_t px, uint32_t py) {
    const size_t i = (size_t{py} * b.width + px) * 4;
    return std::vector<uint8_t>{b.pixels[i], b.pixels[i + 1], b.pixels[i + 2]};
  };
  const std::vector<uint8_t> want{0x20, 0x80, 0xFF};
  Found<Bitmap> native = kNone;
  Found<Bitmap> rgba = kNone;
  ASSERT_TRUE(eventually([&] {
    native = capture->capture_first_display_native();
    rgba = capture->capture_first_display();
    if (!native.found() || !rgba.found() || native->width != 1920 || native->height != 1080 ||
        rgba->width != 1920 || rgba->height != 1080 || colour(*native, 332, 274) != want) {
      return false;
    }
    // The screen stood still between the two captures: every pixel the same colour.
    for (size_t i = 0; i < size_t{1920} * 1080 * 4; i += 4) {
      if (native->pixels[i] != rgba->pixels[i + 2] || native->pixels[i + 1] != rgba->pixels[i + 1] ||
          native->pixels[i + 2] != rgba->pixels[i]) {
        return false;
      }
    }
    return true;
  })) << (native.failed() ? native.error() : "another picture");
  EXPECT_EQ(native->layout, PixelLayout::bgrx8);
  EXPECT_EQ(native->bytes_per_pixel(), 4u);
  EXPECT_EQ(native->pixels.size(), size_t{1920} * 1080 * 4);
  EXPECT_TRUE(native->complete());
  EXPECT_EQ(colour(*native, 300, 250), want);
  EXPECT_EQ(colour(*native, 363, 297), want);
  EXPECT_NE(colour(*native, 364, 298), want);
  EXPECT_NE(colour(*native, 299, 249), want);
  // The RGBA capture is untouched by the other one.
  EXPECT_EQ(rgba->layout, PixelLayout::rgba8);
  EXPECT_EQ(pixel(*rgba, 332, 274), (std::vector<uint8_t>{0xFF, 0x80, 0x20, 0xFF}));
}

// The view of the capture: the native capture's pixels exactly, where the capture holds them. While
// the view is held no other capture writes them: one taken meanwhile, of a changed screen, shows
// the change and leaves the view as it was.
TEST_F(X11WindowsTest, CaptureViewGivesTheNativePixelsAndIsLeftAlone) {
  const xcb_window_t w = make_window(conn->root(), Rect{500, 400, 564, 448}, 0x3060A0, true);
  xcb_map_window(x(), w);
  sync();
  const auto colour = [](const uint8_t* p, uint32_t width, uint32_t px, uint32_t py) {
    const size_t i = (size_t{py} * width + px) * 4;
    return std::vector<uint8_t>{p[i], p[i + 1], p[i + 2]};
  };
  const std::vector<uint8_t> want{0xA0, 0x60, 0x30};  // blue, green, red
  const std::vector<uint8_t> later{0x10, 0x20, 0xC0};
  Found<Bitmap> native = kNone;
  std::vector<uint8_t> seen;
  BitmapView view;
  ASSERT_TRUE(eventually([&] {
    native = capture->capture_first_display_native();
    Found<bool> ran = capture->capture_first_display_view([&](const BitmapView& v) {
      view = v;
      seen.assign(v.pixels, v.pixels + std::min(v.size, v.expected_bytes()));
    });
    return ran.found() && native.found() && native->width == 1920 && native->height == 1080 &&
           colour(native->pixels.data(), 1920, 532, 424) == want && seen == native->pixels;
  })) << (native.failed() ? native.error() : "another picture");
  EXPECT_EQ(view.width, 1920u);
  EXPECT_EQ(view.height, 1080u);
  EXPECT_EQ(view.layout, PixelLayout::bgrx8);
  EXPECT_TRUE(view.complete());
  EXPECT_EQ(colour(seen.data(), 1920, 500, 400), want);
  EXPECT_EQ(colour(seen.data(), 1920, 563, 447), want);
  EXPECT_NE(colour(seen.data(), 1920, 564, 448), want);

  const xcb_window_t cover = make_window(conn->root(), Rect{490, 390, 600, 460}, 0xC02010, true);
  Found<bool> ran = capture->capture_first_display_view([&](const BitmapView& v) {
    const std::vector<uint8_t> before(v.pixels, v.pixels + v.expected_bytes());
    xcb_map_window(x(), cover);
    sync();
    Found<Bitmap> meanwhile = kNone;
    EXPECT_TRUE(eventually([&] {
      meanwhile = capture->capture_first_display_native();
      return meanwhile.found() && colour(meanwhile->pixels.data(), 1920, 532, 424) == later;
    }));
    EXPECT_EQ(colour(v.pixels, v.width, 532, 424), want);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), v.pixels));
  });
  EXPECT_TRUE(ran.found()) << (ran.failed() ? ran.error() : "none");
}

TEST_F(X11WindowsTest, TwoMonitorsCaptureThePrimaryOne) {
  if (!conn->has_extension(&xcb_randr_id)) GTEST_SKIP() << "no RandR";
  const xcb_window_t w = make_window(conn->root(), Rect{1000, 100, 1100, 200}, 0x2040C0, true);
  xcb_map_window(x(), w);
  const uint32_t before = capture->monitor_count().value_or(0);
  struct Mon {
    const char* name;
    Rect r;
    bool primary;
  } mons[] = {{"ORVELA-LEFT", Rect{0, 0, 960, 1080}, false},
              {"ORVELA-RIGHT", Rect{960, 0, 1920, 720}, true}};
  std::vector<xcb_atom_t> names;
  for (const Mon& m : mons) {
    const xcb_atom_t name = conn->atom(m.name);
    names.push_back(name);
    // SetMonitor written out by hand: the generated request of some libxcb versions miscounts its
    // length.
    struct {
      uint8_t major = 0;
      uint8_t minor = 0;
      uint16_t length = 0;
      xcb_window_t window = 0;
      xcb_randr_monitor_info_t info{};
    } req;
    static_assert(sizeof req == 32);
    req.window = conn->root();
    req.info.name = name;
    req.info.primary = m.primary;
    req.info.x = static_cast<int16_t>(m.r.left);
    req.info.y = static_cast<int16_t>(m.r.top);
    req.info.width = static_cast<uint16_t>(m.r.width());
    req.info.height = static_cast<uint16_t>(m.r.height());
    req.info.width_in_millimeters = 250;
    req.info.height_in_millimeters = 200;
    iovec parts[3] = {};
    parts[2].iov_base = &req;
    parts[2].iov_len = sizeof req;
    const xcb_protocol_request_t proto{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    const xcb_void_cookie_t cookie{xcb_send_request(x(), XCB_REQUEST_CHECKED, parts + 2, &proto)};
    Status s = check(*conn, cookie);
    if (!s.ok()) GTEST_SKIP() << "the X server cannot set a monitor: " << s.error();
  }
  const std::vector<uint8_t> want{0x20, 0x40, 0xC0, 0xFF};
  EXPECT_EQ(capture->monitor_count().value_or(0), before + 2);
  Found<Bitmap> shot = kNone;
  EXPECT_TRUE(eventually([&] {
    shot = capture->capture_first_display();
    return shot.found() && shot->width == 960 && shot->height == 720 &&
           pixel(*shot, 1050 - 960, 150) == want;
  })) << (shot.failed() ? shot.error() : shot.found() ? std::to_string(shot->width) + "x" +
                                                            std::to_string(shot->height)
                                                      : "none");
  for (const xcb_atom_t name : names) xcb_randr_delete_monitor(x(), conn->root(), name);
  sync();
  EXPECT_EQ(capture->monitor_count().value_or(0), before);
}

TEST_F(X11WindowsTest, DpiFromTheXftDpiResourceElse96) {
  const xcb_atom_t rm = XCB_ATOM_RESOURCE_MANAGER;
  const std::string saved = conn->property_bytes(conn->root(), rm, XCB_ATOM_STRING);
  struct Case {
    const char* name;
    std::optional<std::string> resources;
    int32_t want;
  } cases[] = {
      {"no resources", std::nullopt, 96},
      {"a whole value", "Xft.dpi:\t144\n", 144},
      {"among others, rounded", "Xft.antialias:\t1\nXft.dpi: 120.6\nXft.hinting:\t1\n", 121},
      {"without a line feed", "Xft.dpi:\t192", 192},
      {"not a number", "Xft.dpi:\tlarge\n", 96},
      {"another resource", "Xcursor.size:\t24\n", 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.resources) {
      set_text(conn->root(), rm, XCB_ATOM_STRING, *c.resources);
    } else {
      xcb_delete_property(x(), conn->root(), rm);
    }
    sync();
    Result<int32_t> dpi = capture->dpi();
    ASSERT_TRUE(dpi.ok()) << dpi.error();
    EXPECT_EQ(dpi.value(), c.want);
  }
  if (saved.empty()) {
    xcb_delete_property(x(), conn->root(), rm);
  } else {
    set_text(conn->root(), rm, XCB_ATOM_STRING, saved);
  }
  sync();
}

TEST_F(X11WindowsTest, EachMissingExtensionIsLoggedOnceForTheProcess) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(make_windows(conn), nullptr);
    EXPECT_NE(make_capture(conn), nullptr);
    ASSERT_TRUE(capture->capture_first_display().found());
  }
  struct Case {
    const char* extension;
    bool present;
  } cases[] = {{"X-Resource", conn->has_extension(&xcb_res_id)},
               {"RandR", conn->has_extension(&xcb_randr_id)},
               {"MIT-SHM", conn->has_extension(&xcb_shm_id)}};
  const std::vector<std::string> lines = logged();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const auto n = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(c.extension) != std::string::npos;
    });
    EXPECT_EQ(n, c.present ? 0 : 1);
  }
}

TEST(X11Facilities, NoConnectionNoFacility) {
  EXPECT_EQ(make_windows(nullptr), nullptr);
  EXPECT_EQ(make_capture(nullptr), nullptr);
}

}  // namespace
}  // namespace orvela::platform::x11
