// What the shell puts on the screen of an X11 desktop, read back from the screen itself: the
// recorder pill (a test page and the program's own pill page) over another application, with and
// without a compositing manager, its shape following its page, and the tray icon in an XEmbed tray
// from the moment it appears. Runs in a desktop session of its own (Xvfb, a
// session bus without any status notifier host, Openbox); xcompmgr is the compositing manager and
// trayer the tray. The screenshots are kept as PNG files in ORVELA_SCREENSHOT_DIR.
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "platform/linux/gtk_shell.h"
#include "shell_test_pages.h"
#include "support/temp_dir.h"

// Xlib's headers last: their macros (Status, None, Bool) would rename the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef Status

extern char** environ;

namespace orvela::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using namespace shell_test;

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool near(Rgb o, int tolerance = 24) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance &&
           std::abs(b - o.b) <= tolerance;
  }
  std::string text() const {
    return "(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + ")";
  }
};

// The application under the pill, the pill's body, and the tray's two logos (left and right
// halves of two colours each).
constexpr Rgb kBelow{48, 112, 208};
constexpr Rgb kPillBody{224, 160, 48};
constexpr Rgb kLogoLeft{230, 40, 160};
constexpr Rgb kLogoRight{40, 200, 90};
constexpr Rgb kDarkLogoLeft{250, 220, 30};
constexpr Rgb kDarkLogoRight{30, 200, 230};

// The pill's page: a 240 x 46 body, centred 8 px below the top of a 720-wide window, with a soft
// shadow around it; the rest of the page is transparent.
constexpr const char* kPillPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Pill</title>"
    "<style nonce=\"__ORVELA_NONCE__\">html,body{margin:0;padding:0;background:transparent;"
    "overflow:hidden}#body{width:240px;height:46px;margin:8px auto 0;border-radius:23px;"
    "background:rgb(224,160,48);box-shadow:0 6px 20px rgba(0,0,0,0.4)}</style></head>"
    "<body><div id=\"body\"></div></body></html>";

AppContext pill_context() {
  AppContext c;
  c.package = {"Orvela", "0.1.16", "com.orvela.app"};
  c.csp = kPolicy;
  c.assets["/recorder.html"] = compressed("text/html", kPillPage);
  WindowConfig recorder = pill_window();
  recorder.title = "Pill";
  c.windows.push_back(recorder);
  return c;
}

// A logo of two colours, left and right half.
Image logo(Rgb left, Rgb right) {
  Image image;
  image.width = 64;
  image.height = 64;
  image.rgba.reserve(64 * 64 * 4);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const Rgb c = x < 32 ? left : right;
      image.rgba.insert(image.rgba.end(), {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g),
                                           static_cast<uint8_t>(c.b), 255});
    }
  }
  return image;
}

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// A part of the screen as it is shown.
struct Shot {
  GdkPixbuf* pixbuf = nullptr;
  int x = 0, y = 0;
  Shot() = default;
  Shot(int sx, int sy, int w, int h) : x(sx), y(sy) {
    gdk_display_sync(gdk_display_get_default());
    pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), sx, sy, w, h);
  }
  Shot(Shot&& o) noexcept : pixbuf(o.pixbuf), x(o.x), y(o.y) { o.pixbuf = nullptr; }
  Shot& operator=(Shot&& o) noexcept {
    std::swap(pixbuf, o.pixbuf);
    x = o.x;
    y = o.y;
    return *this;
  }
  ~Shot() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  int width() const { return gdk_pixbuf_get_width(pixbuf); }
  int height() const { return gdk_pixbuf_get_height(pixbuf); }
  // The colour at a point of the screen.
  Rgb at(int sx, int sy) const {
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf) + (sy - y) * gdk_pixbuf_get_rowstride(pixbuf) +
                      (sx - x) * gdk_pixbuf_get_n_channels(pixbuf);
    return Rgb{p[0], p[1], p[2]};
  }
  void save(const std::string& name) const {
    const std::filesystem::path dir = ORVELA_SCREENSHOT_DIR;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string file = (dir / (name + ".png")).string();
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr)) {
      ADD_FAILURE() << "screenshot " << file << " not saved: " << (error ? error->message : "");
      if (error) g_error_free(error);
    }
  }
};

// A program of the desktop started by the test, ended by its process id.
class Helper {
 public:
  explicit Helper(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() { stop(); }
  bool started() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

bool have_program(const char* name) {
  gchar* path = g_find_program_in_path(name);
  g_free(path);
  return path != nullptr;
}

// The application under the pill: a plain undecorated window of one colour, placed where asked.
class BelowWindow {
 public:
  BelowWindow(int x, int y, int w, int h) {
    Display* d = xdisplay();
    XSetWindowAttributes a{};
    a.background_pixel = (static_cast<unsigned long>(kBelow.r) << 16) |
                         (static_cast<unsigned long>(kBelow.g) << 8) | kBelow.b;
    window_ = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel, &a);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = w;
    hints.height = h;
    XSetWMNormalHints(d, window_, &hints);
    // No title bar (the Motif hints' decorations field, all off).
    const long motif[5] = {2, 0, 0, 0, 0};
    const Atom motif_atom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    XChangeProperty(d, window_, motif_atom, motif_atom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    XMapWindow(d, window_);
    XSync(d, False);
  }
  ~BelowWindow() {
    XDestroyWindow(xdisplay(), window_);
    XSync(xdisplay(), False);
  }

 private:
  Window window_ = 0;
};

// The pill's own X window (the shell's window titled "Pill").
Window pill_xid() {
  Window found = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* title = gtk_window_get_title(w);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    if (title && std::string(title) == "Pill" && gw) found = gdk_x11_window_get_xid(gw);
  }
  g_list_free(all);
  return found;
}

// Whether a press at a point of the screen would go to the window (its input shape and its
// bounding shape both hold the point).
bool takes_press_at(Window window, int x, int y) {
  Display* d = xdisplay();
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, window, &root, &parent, &children, &n)) return false;
  if (children) XFree(children);
  int px = 0, py = 0;
  Window child = 0;
  XTranslateCoordinates(d, root, parent, x, y, &px, &py, &child);
  XTranslateCoordinates(d, parent, parent, px, py, &px, &py, &child);
  return child == window;
}

bool composited() { return gdk_screen_is_composited(gdk_screen_get_default()); }

class GtkScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const Status display = init_display();
    if (!display.ok()) GTEST_SKIP() << display.error();
  }

  std::shared_ptr<GtkShell> make_shell() {
    GtkShellOptions o;
    o.data_folder = dir_.path();
    o.trace = true;
    o.trace_sink = [this](const std::string& line) { trace_.push_back(line); };
    return std::make_shared<GtkShell>(std::move(o));
  }

  testing::TempDir dir_;
  std::vector<std::string> trace_;
};

// The pill 720 x 246 at (600, 12). The test page's body spans x 840..1080 and y 20..66 of the
// screen; the program's own pill page (recording mode, no session) draws its dark pill about as
// wide around the same middle.
constexpr int kPillX = 600, kPillY = 12;
struct Probe {
  const char* where;
  int x, y;
  bool body;
  // A part of the body with a colour of its own.
  std::optional<Rgb> colour = std::nullopt;
};
// The program's pill's accent while recording (#f43f5e).
constexpr Rgb kRecordingAccent{244, 63, 94};
constexpr Probe kTestPageProbes[] = {
    {"the middle of the body", 960, 43, true},
    {"the body's left end", 852, 43, true},
    {"beside the body", 800, 43, false},
    {"under the body, in its shadow's reach", 960, 90, false},
    {"the window's top left corner", 603, 14, false},
    {"the window's bottom right corner", 1316, 254, false},
    {"the window's lower middle", 960, 200, false},
};
constexpr Probe kProgramPageProbes[] = {
    {"the middle of the pill", 960, 43, true},
    {"the Stop button", 1088, 43, true, kRecordingAccent},
    {"beside the pill", 640, 43, false},
    {"under the pill, in its shadow's reach", 960, 90, false},
    {"the window's top left corner", 603, 14, false},
    {"the window's bottom right corner", 1316, 254, false},
    {"the window's lower middle", 960, 200, false},
};

// The program's pill: an opaque rgb(17,17,22).
bool dark(Rgb c) { return c.r < 60 && c.g < 60 && c.b < 70; }

struct PillCase {
  const char* name;
  std::function<AppContext()> context;
  std::vector<Probe> probes;
  std::function<bool(Rgb)> is_body;
  std::string body_text;
};

// The recorder pill over another application, shown as a replay shows it (720 x 246), with the
// test's own page and with the program's pill page. The compositor starts and stops while the
// pill is shown; the pill ignores the pointer (as while a replay runs) in some phases.
TEST_F(GtkScreenTest, ThePillCoversOnlyItsBodyWithOrWithoutACompositor) {
  ASSERT_TRUE(have_program("xcompmgr")) << "xcompmgr is missing (scripts/install-deps installs it)";
  const PillCase cases[] = {
      {"pill", pill_context,
       std::vector<Probe>(std::begin(kTestPageProbes), std::end(kTestPageProbes)),
       [](Rgb c) { return c.near(kPillBody); }, "the pill's body " + kPillBody.text()},
      {"program-pill",
       [] {
         AppContext c = app::PackagedContext().build_context();
         // Only the pill is looked at: the splash stays hidden.
         for (WindowConfig& w : c.windows) {
           w.visible = false;
           if (w.label == "recorder") w.title = "Pill";
         }
         return c;
       },
       std::vector<Probe>(std::begin(kProgramPageProbes), std::end(kProgramPageProbes)), dark,
       "the dark pill"},
  };
  for (const PillCase& pill : cases) {
    SCOPED_TRACE(pill.name);
    ASSERT_FALSE(composited());
    BelowWindow below(400, 0, 1120, 400);
    auto shell = make_shell();
    ASSERT_TRUE(shell->build(pill.context()).ok());
    ASSERT_TRUE(shell->apply_pill_style("recorder").ok());
    ASSERT_TRUE(shell->set_position("recorder", Position{kPillX, kPillY}).ok());
    ASSERT_TRUE(shell->set_size("recorder", Size{720, 246}).ok());
    ASSERT_TRUE(shell->show("recorder").ok());

    std::unique_ptr<Helper> compositor;
    struct Phase {
      const char* name;
      bool compositor;
      bool ignore_pointer;
    };
    const Phase phases[] = {
        {"no-compositor", false, false},
        {"compositor", true, true},
        {"compositor-clickable", true, false},
        {"compositor-stopped", false, true},
        {"no-compositor-clickable", false, false},
    };
    for (const Phase& phase : phases) {
      SCOPED_TRACE(phase.name);
      const std::string shot_name = std::string(pill.name) + "-" + phase.name;
      if (phase.compositor && !compositor) {
        compositor = std::make_unique<Helper>(std::vector<std::string>{"xcompmgr", "-n"});
        ASSERT_TRUE(compositor->started());
      } else if (!phase.compositor && compositor) {
        compositor.reset();
      }
      ASSERT_TRUE(pump_until([&] { return composited() == phase.compositor; }))
          << "the compositing manager did not " << (phase.compositor ? "start" : "stop");
      ASSERT_TRUE(shell->set_ignore_cursor_events("recorder", phase.ignore_pointer).ok());
      // The screen settles: every probe shows what it should, or the last look is reported.
      auto shows = [&](const Shot& shot, const Probe& p) {
        const Rgb c = shot.at(p.x, p.y);
        if (p.colour) return c.near(*p.colour, 40);
        return p.body ? pill.is_body(c) : c.near(kBelow);
      };
      std::optional<Shot> shot;
      const bool ok = pump_until(
          [&] {
            pump_for(100ms);
            shot.emplace(kPillX - 40, 0, 800, 300);
            return std::all_of(pill.probes.begin(), pill.probes.end(),
                               [&](const Probe& p) { return shows(*shot, p); });
          },
          10s);
      shot->save(shot_name);
      for (const Probe& p : pill.probes) {
        if (ok) break;
        EXPECT_TRUE(shows(*shot, p))
            << p.where << " at " << p.x << "," << p.y << " shows " << shot->at(p.x, p.y).text()
            << ", expected "
            << (p.colour ? p.colour->text()
                         : p.body ? pill.body_text : "the window below " + kBelow.text());
      }
      // A press on the body reaches the pill only while it does not ignore the pointer; beside
      // the body, without a compositor, it goes to the window below.
      EXPECT_EQ(takes_press_at(pill_xid(), 960, 43), !phase.ignore_pointer);
      EXPECT_EQ(takes_press_at(pill_xid(), pill.probes[2].x, pill.probes[2].y),
                phase.compositor && !phase.ignore_pointer);
    }
    compositor.reset();
    ASSERT_TRUE(shell->hide("recorder").ok());
  }
}

// The page grows its body (as the pill does when the replay's feed appears): the shape follows.
TEST_F(GtkScreenTest, ThePillsShapeFollowsItsPage) {
  ASSERT_FALSE(composited());
  BelowWindow below(400, 0, 1120, 400);
  auto shell = make_shell();
  ASSERT_TRUE(shell->build(pill_context()).ok());
  ASSERT_TRUE(shell->set_position("recorder", Position{kPillX, kPillY}).ok());
  ASSERT_TRUE(shell->set_size("recorder", Size{720, 246}).ok());
  ASSERT_TRUE(shell->show("recorder").ok());
  std::optional<Shot> shot;
  auto body_and_below = [&](int y) {
    return pump_until(
        [&] {
          pump_for(100ms);
          shot.emplace(kPillX - 40, 0, 800, 300);
          return shot->at(960, y).near(kPillBody) && shot->at(800, y).near(kBelow);
        },
        10s);
  };
  ASSERT_TRUE(body_and_below(43));
  auto grown = std::make_shared<std::optional<Result<std::string>>>();
  shell->run_page_script("recorder",
                         "document.getElementById('body').style.height = '150px'; return true;",
                         [grown](Result<std::string> r) { *grown = std::move(r); });
  ASSERT_TRUE(pump_until([&] { return grown->has_value(); }));
  ASSERT_TRUE((*grown)->ok());
  const bool followed = body_and_below(150);
  shot->save("pill-grown");
  EXPECT_TRUE(followed) << "the grown body shows " << shot->at(960, 150).text()
                        << ", beside it " << shot->at(800, 150).text();
}

// The size of the pill's X window as the screen has it.
std::optional<GdkRectangle> x_geometry(Window window) {
  XWindowAttributes a{};
  if (!window || !XGetWindowAttributes(xdisplay(), window, &a)) return std::nullopt;
  return GdkRectangle{a.x, a.y, a.width, a.height};
}

// The pill's page asks for its replay size, then for its recording size: the window takes each
// size, shrinking too, whether it is shown or hidden at the time; below the recording pill, with
// or without a compositor, a press lands on the window below.
TEST_F(GtkScreenTest, ThePillsWindowTakesTheSizeItsPageAsks) {
  ASSERT_TRUE(have_program("xcompmgr")) << "xcompmgr is missing (scripts/install-deps installs it)";
  struct SizeCase {
    const char* name;
    bool compositor;
    bool hidden_between;  // the replay's pill is hidden before the next recording's size comes
    bool asked_while_hidden = false;  // and the page asks while it is hidden
  };
  const SizeCase cases[] = {
      {"shown", false, false},
      {"hidden-between", false, true},
      {"compositor-shown", true, false},
      {"compositor-hidden-between", true, true},
      {"asked-while-hidden", false, true, true},
      {"compositor-asked-while-hidden", true, true, true},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Helper> compositor;
    if (c.compositor) {
      compositor = std::make_unique<Helper>(std::vector<std::string>{"xcompmgr", "-n"});
      ASSERT_TRUE(compositor->started());
    }
    ASSERT_TRUE(pump_until([&] { return composited() == c.compositor; }));
    BelowWindow below(400, 0, 1120, 400);
    auto shell = make_shell();
    ASSERT_TRUE(shell->build(pill_context()).ok());
    ASSERT_TRUE(shell->apply_pill_style("recorder").ok());
    ASSERT_TRUE(shell->set_position("recorder", Position{kPillX, kPillY}).ok());
    ASSERT_TRUE(shell->show("recorder").ok());
    auto has_height = [&](int height) {
      return pump_until(
          [&] {
            pump_for(50ms);
            const std::optional<GdkRectangle> g = x_geometry(pill_xid());
            const Result<Size> s = shell->size("recorder");
            return g && g->width == 720 && g->height == height && s.ok() &&
                   s.value().height == height;
          },
          5s);
    };
    ASSERT_TRUE(shell->set_size("recorder", Size{720, 246}).ok());
    EXPECT_TRUE(has_height(246)) << "the replay's size was not taken";
    if (c.hidden_between) {
      ASSERT_TRUE(shell->hide("recorder").ok());
      pump_for(200ms);
      if (c.asked_while_hidden) {
        ASSERT_TRUE(shell->set_size("recorder", Size{720, 96}).ok());
      }
      ASSERT_TRUE(shell->show("recorder").ok());
    }
    if (!c.asked_while_hidden) {
      ASSERT_TRUE(shell->set_size("recorder", Size{720, 96}).ok());
    }
    const bool shrunk = has_height(96);
    const std::optional<GdkRectangle> g = x_geometry(pill_xid());
    EXPECT_TRUE(shrunk) << "the window stays " << (g ? g->width : 0) << "x" << (g ? g->height : 0)
                        << " after its page asked for 720x96";
    // Just below the recording pill's window, and further down where the replay's feed was.
    for (int y : {kPillY + 96 + 4, kPillY + 200}) {
      EXPECT_FALSE(takes_press_at(pill_xid(), 960, y)) << "a press at 960," << y
                                                       << " goes to the pill's window";
    }
    ASSERT_TRUE(shell->hide("recorder").ok());
  }
}

// A list that scrolls, as the pill's replay feed, put on the program's own pill page: an element of
// the feed's class, 320 x 160 px at the window's 200,8 (x 800..1120, y 20..180 of the screen with
// the pill at kPillX, kPillY), its rows 30 px apart, each an orange bar 10 px high at its left.
constexpr int kFeedLeft = 800, kFeedTop = 20, kFeedHeight = 160;

// A script that gives the list n rows (made through the DOM: the pages' policy refuses style
// attributes in markup).
std::string fill_feed(int n) {
  return "let list = document.getElementById('feed'); list.replaceChildren();"
         "for (let i = 0; i < " + std::to_string(n) + "; ++i) {"
         "  const row = document.createElement('div'); row.style.height = '30px';"
         "  const bar = document.createElement('div');"
         "  bar.style.cssText = 'width:100px;height:10px;background:rgb(224,160,48)';"
         "  row.appendChild(bar); list.appendChild(row); }";
}

AppContext program_pill_context() {
  AppContext c = app::PackagedContext().build_context();
  // Only the pill is looked at: the splash stays hidden.
  for (WindowConfig& w : c.windows) {
    w.visible = false;
    if (w.label == "recorder") w.title = "Pill";
  }
  return c;
}

// The rows of the list that show neither a bar nor the list's background (compared with the
// same row of the list beside the bars): what an earlier picture leaves behind.
std::vector<int> ghost_rows(const Shot& shot) {
  std::vector<int> ghosts;
  for (int y = kFeedTop + 2; y < kFeedTop + kFeedHeight - 2; ++y) {
    const Rgb bar = shot.at(kFeedLeft + 50, y);
    const Rgb background = shot.at(kFeedLeft + 200, y);
    if (!bar.near(kPillBody, 30) && !bar.near(background, 10)) ghosts.push_back(y);
  }
  return ghosts;
}

// How many rows of the list show a bar.
int bar_rows(const Shot& shot) {
  int n = 0;
  for (int y = kFeedTop; y < kFeedTop + kFeedHeight; ++y) n += shot.at(kFeedLeft + 50, y).near(kPillBody, 30);
  return n;
}

struct CompositorCase {
  const char* name;
  std::vector<std::string> compositor;  // none when empty
  bool shadows = false;                 // the compositor draws windows' shadows
};

// The list scrolls and has its rows replaced, with and without a compositing manager (with its
// shadows, too): every picture shows the bars where they are now and nothing of where they were;
// the window hidden, nothing of it stays on the screen.
TEST_F(GtkScreenTest, ThePillsListRepaintsCleanAndLeavesNoGhost) {
  ASSERT_TRUE(have_program("xcompmgr")) << "xcompmgr is missing (scripts/install-deps installs it)";
  const CompositorCase cases[] = {
      {"feed-no-compositor", {}},
      {"feed-compositor", {"xcompmgr", "-n"}},
      {"feed-compositor-shadows", {"xcompmgr", "-c"}, true},
  };
  for (const CompositorCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Helper> compositor;
    if (!c.compositor.empty()) {
      compositor = std::make_unique<Helper>(c.compositor);
      ASSERT_TRUE(compositor->started());
    }
    ASSERT_TRUE(pump_until([&] { return composited() == !c.compositor.empty(); }));
    BelowWindow below(400, 0, 1120, 400);
    auto shell = make_shell();
    ASSERT_TRUE(shell->build(program_pill_context()).ok());
    ASSERT_TRUE(shell->apply_pill_style("recorder").ok());
    ASSERT_TRUE(shell->set_position("recorder", Position{kPillX, kPillY}).ok());
    ASSERT_TRUE(shell->set_size("recorder", Size{720, 246}).ok());
    ASSERT_TRUE(shell->show("recorder").ok());
    auto run = [&](const std::string& script) {
      auto done = std::make_shared<std::optional<Result<std::string>>>();
      shell->run_page_script("recorder", script + " return true;",
                             [done](Result<std::string> r) { *done = std::move(r); });
      ASSERT_TRUE(pump_until([&] { return done->has_value(); }));
      ASSERT_TRUE((*done)->ok()) << (*done)->error();
    };
    // The screen once it shows the list settled: bars, and no ghost.
    std::optional<Shot> shot;
    auto settled = [&](int min_bars, int max_bars) {
      return pump_until(
          [&] {
            pump_for(150ms);
            shot.emplace(kPillX - 40, 0, 800, 300);
            const int bars = bar_rows(*shot);
            return bars >= min_bars && bars <= max_bars && ghost_rows(*shot).empty();
          },
          4s);
    };
    auto report = [&](const std::string& step) {
      const std::vector<int> ghosts = ghost_rows(*shot);
      std::string where;
      for (int y : ghosts) where += " " + std::to_string(y) + shot->at(kFeedLeft + 50, y).text();
      return step + ": " + std::to_string(bar_rows(*shot)) + " rows of bars, " +
             std::to_string(ghosts.size()) + " ghost rows:" + where.substr(0, 400);
    };
    auto page_loaded = [&] {
      auto done = std::make_shared<std::optional<Result<std::string>>>();
      shell->run_page_script("recorder", "return document.readyState === 'complete' && "
                                         "document.querySelector('.qx-in') !== null;",
                             [done](Result<std::string> r) { *done = std::move(r); });
      return pump_until([&] { return done->has_value(); }) && (*done)->ok() &&
             (*done)->value() == "true";
    };
    ASSERT_TRUE(pump_until(page_loaded, 20s)) << "the pill's page did not load";
    run("const f = document.createElement('div'); f.id = 'feed'; f.className = 'qx-feed';"
        "f.style.cssText = 'position:fixed;left:200px;top:8px;width:320px;height:160px;"
        "overflow-y:scroll;padding:0;border:none;border-radius:0;z-index:10';"
        "document.body.appendChild(f);" + fill_feed(24));
    // 160 px show five or six bars of 10 px.
    const bool shown = settled(45, 62);
    shot->save(std::string(c.name) + "-shown");
    ASSERT_TRUE(shown) << report("shown");
    // Away from the pill and the list the window shows the window below: no dark box. (A
    // compositor that draws shadows may still shadow the whole window, now and then: not
    // looked at here.)
    for (const auto& [x, y] : {std::pair{620, 200}, std::pair{700, 240}, std::pair{960, 230},
                               std::pair{1200, 150}, std::pair{1300, 60}, std::pair{1310, 250}}) {
      if (c.shadows) continue;
      EXPECT_TRUE(shot->at(x, y).near(kBelow, 8))
          << "the window at " << x << "," << y << " shows " << shot->at(x, y).text()
          << ", not the window below " << kBelow.text();
    }
    for (int top : {7, 23, 41, 90, 133, 200}) {
      run("document.getElementById('feed').scrollTop = " + std::to_string(top) + ";");
      const bool clean = settled(40, 62);
      if (!clean) shot->save(std::string(c.name) + "-scrolled-" + std::to_string(top));
      EXPECT_TRUE(clean) << report("scrolled to " + std::to_string(top));
    }
    shot->save(std::string(c.name) + "-scrolled");
    // A new run's list: two rows only.
    run(fill_feed(2) + " list.scrollTop = 0;");
    const bool replaced = settled(20, 20);
    shot->save(std::string(c.name) + "-replaced");
    EXPECT_TRUE(replaced) << report("replaced by two rows");

    ASSERT_TRUE(shell->hide("recorder").ok());
    const bool gone = pump_until(
        [&] {
          pump_for(150ms);
          shot.emplace(kPillX - 40, 0, 800, 300);
          for (int y = 14; y < 256; y += 3) {
            for (int x = kPillX + 3; x < kPillX + 717; x += 7) {
              if (!shot->at(x, y).near(kBelow, 8)) return false;
            }
          }
          return true;
        },
        4s);
    shot->save(std::string(c.name) + "-hidden");
    EXPECT_TRUE(gone) << "the hidden window leaves something on the screen";
  }
}

// ---- The tray -----------------------------------------------------------------------------------

// Where trayer's window is on the screen, once it is there.
std::optional<GdkRectangle> trayer_window() {
  // Windows may go while they are looked at.
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  struct Untrap {
    ~Untrap() { gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default()); }
  } untrap;
  Display* d = xdisplay();
  Window root = DefaultRootWindow(d);
  Window parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  std::optional<GdkRectangle> found;
  std::function<void(Window, int)> search = [&](Window w, int depth) {
    if (found || depth > 2) return;
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
      // The panel: class "trayer", name "panel".
      const bool is_trayer = hint.res_class && std::string(hint.res_class) == "trayer";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      XWindowAttributes a{};
      if (is_trayer && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
        found = GdkRectangle{x, y, a.width, a.height};
        return;
      }
    }
    Window r = 0, p = 0;
    Window* kids = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &r, &p, &kids, &count)) return;
    for (unsigned i = 0; i < count && !found; ++i) search(kids[i], depth + 1);
    if (kids) XFree(kids);
  };
  if (XQueryTree(d, root, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) search(children[i], 1);
    if (children) XFree(children);
  }
  return found;
}

// What a look at the tray shows: how many pixels differ from its background, and of those how
// many are of the logo's colours.
struct TrayLook {
  int icon = 0;
  int logo_left = 0, logo_right = 0;
  int other = 0;
};

TrayLook look_at(const Shot& shot, Rgb background, Rgb left, Rgb right) {
  TrayLook look;
  for (int y = shot.y; y < shot.y + shot.height(); ++y) {
    for (int x = shot.x; x < shot.x + shot.width(); ++x) {
      const Rgb c = shot.at(x, y);
      if (c.near(background, 8)) continue;
      ++look.icon;
      if (c.near(left, 40)) {
        ++look.logo_left;
      } else if (c.near(right, 40)) {
        ++look.logo_right;
      } else {
        ++look.other;
      }
    }
  }
  return look;
}

// The tray as the program builds it: created with the light logo, then (when the main page has
// settled its theme) given the dark one. Every look at the tray from the start on shows one of
// the two logos and nothing else.
TEST_F(GtkScreenTest, TheTrayShowsTheLogoFromTheStart) {
  ASSERT_TRUE(have_program("trayer")) << "trayer is missing (scripts/install-deps installs it)";
  // The tray, once trayer has drawn its window (now and then it leaves it undrawn: then it is
  // started again), and its background before any icon is docked in it.
  std::unique_ptr<Helper> tray_host;
  std::optional<GdkRectangle> area;
  std::optional<Shot> empty;
  Rgb background;
  bool drawn = false;
  for (int attempt = 0; attempt < 3 && !drawn; ++attempt) {
    tray_host.reset();
    tray_host = std::make_unique<Helper>(std::vector<std::string>{
        "trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "120",
        "--heighttype", "pixel", "--height", "40", "--SetDockType", "false", "--transparent",
        "false", "--expand", "false"});
    ASSERT_TRUE(tray_host->started());
    ASSERT_TRUE(pump_until([&] { return (area = trayer_window()).has_value(); }, 10s))
        << "trayer did not show its window";
    drawn = pump_until(
        [&] {
          pump_for(100ms);
          empty.emplace(area->x, area->y, area->width, area->height);
          background = empty->at(area->x + area->width - 2, area->y + area->height / 2);
          return !background.near(Rgb{0, 0, 0}, 8);
        },
        4s);
    if (!drawn) {
      // The next trayer's window must not be taken for this one's.
      tray_host.reset();
      ASSERT_TRUE(pump_until([&] { return !trayer_window().has_value(); }, 10s));
    }
  }
  empty->save("tray-empty");
  ASSERT_TRUE(drawn) << "trayer did not draw its window";

  auto shell = make_shell();
  TrayConfig tray;
  tray.id = "orvela-tray";
  tray.tooltip = "Orvela";
  tray.icon = logo(kLogoLeft, kLogoRight);
  tray.menu = {TrayMenuItem{"show", "Show Orvela", true, std::nullopt},
               TrayMenuItem{"quit", "Quit Orvela", true, std::nullopt}};
  ASSERT_TRUE(shell->create_tray(tray).ok());

  struct Step {
    const char* name;
    std::chrono::milliseconds watch;
    std::optional<Image> new_icon;
    Rgb left, right;
  };
  const Step steps[] = {
      {"tray-start", 1500ms, std::nullopt, kLogoLeft, kLogoRight},
      {"tray-dark-logo", 3000ms, logo(kDarkLogoLeft, kDarkLogoRight), kDarkLogoLeft,
       kDarkLogoRight},
  };
  bool icon_seen = false;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.new_icon) {
      ASSERT_TRUE(shell->set_tray_icon("orvela-tray", *step.new_icon).ok());
    }
    bool saved = false;
    int logo_looks = 0;
    // The watch counts from the first look at a docked icon, which may take a while to come.
    const auto started = std::chrono::steady_clock::now();
    auto end = started + step.watch;
    while (std::chrono::steady_clock::now() < end ||
           (!icon_seen && std::chrono::steady_clock::now() < started + 20s)) {
      pump_for(50ms);
      const Shot shot(area->x, area->y, area->width, area->height);
      const TrayLook now = look_at(shot, background, step.left, step.right);
      const TrayLook before = look_at(shot, background, kLogoLeft, kLogoRight);
      if (now.icon < 40) continue;  // nothing docked yet
      if (!icon_seen) end = std::chrono::steady_clock::now() + step.watch;
      icon_seen = true;
      const bool is_logo = now.logo_left >= 40 && now.logo_right >= 40 &&
                           now.other * 4 < now.logo_left + now.logo_right;
      // Right after a change the earlier logo may still be shown for a moment.
      const bool was_logo = step.new_icon && before.logo_left >= 40 && before.logo_right >= 40 &&
                            before.other * 4 < before.logo_left + before.logo_right;
      if (!saved || !is_logo) {
        shot.save(std::string(step.name) + (is_logo || was_logo ? "" : "-not-the-logo"));
        saved = true;
      }
      if (is_logo) {
        ++logo_looks;
      } else if (!was_logo) {
        ADD_FAILURE() << "the tray shows something other than the logo: " << now.icon
                      << " pixels of an icon, " << now.logo_left << " + " << now.logo_right
                      << " of the logo's colours, " << now.other << " of others";
        break;
      }
    }
    if (!saved) {
      Shot(area->x, area->y, area->width, area->height).save(std::string(step.name) + "-nothing");
    }
    EXPECT_GT(logo_looks, 0) << "the logo was never seen in the tray";
  }
  EXPECT_TRUE(icon_seen);
}

}  // namespace
}  // namespace orvela::platform::linux_backend
