// The desktop shell under a real X server (Xvfb): windows, the custom scheme with its policy, calls
// and replies through the script message handler, events, navigation rules, close requests, the
// tray's icon files, the event loop's run events, single instance, and a measure of a call's
// round trip. The pages are small test pages built here; the test drives GLib's main context
// itself between steps.
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "platform/linux/gtk_shell.h"
#include "platform/sim/sim_shell.h"
#include "page_bench.h"
#include "shell_test_pages.h"
#include "support/temp_dir.h"

namespace orvela::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using namespace shell_test;

std::string page(const std::string& title) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style nonce=\"__ORVELA_NONCE__\">body{margin:0}</style>"
         "<script>window.inlineRan = true;</script>"
         "<script src=\"/app.js\"></script></head><body>"
         "<a id=\"out\" href=\"http://127.0.0.1:9/\">out</a></body></html>";
}

constexpr const char* kAppScript =
    "window.received = [];"
    "window.__orvelaDeliver = (e) => window.received.push(e);"
    "window.call = (cmd, args) => window.webkit.messageHandlers.orvela.postMessage("
    "  JSON.stringify({cmd: cmd, args: args || {}}));"
    "window.appRan = true;";

AppContext test_context() {
  AppContext c;
  c.package = {"Orvela", "0.1.16", "com.orvela.app"};
  c.csp = kPolicy;
  c.assets["/index.html"] = compressed("text/html", page("Main page"));
  c.assets["/splash.html"] = compressed("text/html", page("Splash page"));
  c.assets["/recorder.html"] = compressed("text/html", page("Wendlecroft Recorder"));
  c.assets["/app.js"] = compressed("text/javascript", kAppScript);

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Orvela";
  main.width = 1000;
  main.height = 720;
  main.min_width = 800;
  main.min_height = 600;
  main.center = true;
  main.visible = false;
  main.decorations = false;
  main.background_color = Rgba{247, 244, 237, 255};
  c.windows.push_back(main);

  WindowConfig splash;
  splash.label = "splash";
  splash.url = "splash.html";
  splash.title = "Orvela";
  splash.width = 300;
  splash.height = 380;
  splash.center = true;
  splash.resizable = false;
  splash.decorations = false;
  splash.transparent = true;
  splash.always_on_top = true;
  splash.skip_taskbar = true;
  c.windows.push_back(splash);

  c.windows.push_back(shell_test::pill_window());

  Image icon;
  icon.width = 16;
  icon.height = 16;
  icon.rgba.assign(16 * 16 * 4, 200);
  c.default_window_icon = icon;
  return c;
}

// The ids of WebKit's page processes below this process (a sandbox may stand in between).
std::set<int> page_processes() {
  std::set<int> out;
  std::vector<int> queue{static_cast<int>(::getpid())};
  while (!queue.empty()) {
    const int pid = queue.back();
    queue.pop_back();
    std::error_code ec;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec)) {
      std::ifstream children(task.path() / "children");
      for (int child = 0; children >> child;) {
        queue.push_back(child);
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        std::getline(comm, name);
        // The kernel keeps 15 bytes of the name: "WebKitWebProces".
        if (name.rfind("WebKitWebProces", 0) == 0) out.insert(child);
      }
    }
  }
  return out;
}

class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const Status display = init_display();
    if (!display.ok()) GTEST_SKIP() << display.error();
  }

  std::shared_ptr<GtkShell> make_shell(std::shared_ptr<InstanceLock> lock = nullptr) {
    GtkShellOptions o;
    o.data_folder = dir_.path();
    o.instance_lock = std::move(lock);
    o.trace = true;
    o.trace_sink = [this](const std::string& line) { trace_.push_back(line); };
    return std::make_shared<GtkShell>(std::move(o));
  }

  // The test's own commands: echo, fail, later (replied from another thread), whoami.
  void add_handler(GtkShell& shell) {
    shell.set_invoke_handler([this, &shell](ipc::Call call, ipc::Responder respond) {
      calls_.push_back(call);
      if (call.cmd == "echo") {
        respond(ipc::Reply::json_text(json::to_compact(call.args)));
      } else if (call.cmd == "fail") {
        respond(ipc::Reply::reject("it failed \"badly\""));
      } else if (call.cmd == "whoami") {
        respond(ipc::Reply::json_text(json::to_compact(json::Value(call.page))));
      } else if (call.cmd == "dropped") {
        // Known, but its responder goes without a reply.
      } else if (call.cmd == "later") {
        std::thread([respond] {
          std::this_thread::sleep_for(5ms);
          respond(ipc::Reply::json_text("42"));
        }).detach();
      } else {
        return false;
      }
      (void)shell;
      return true;
    });
  }

  std::shared_ptr<GtkShell> built_shell() {
    auto shell = make_shell();
    add_handler(*shell);
    Result<BuildOutcome> built = shell->build(test_context());
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
    return shell;
  }

  // A script in the window's page (the body of an async function); its result as JSON text.
  // The answer is kept by the callback itself: one that comes after the time limit (when the
  // shell goes, say) has somewhere to go.
  Result<std::string> script(GtkShell& shell, const std::string& label, const std::string& body) {
    auto out = std::make_shared<std::optional<Result<std::string>>>();
    shell.run_page_script(label, body, [out](Result<std::string> r) { *out = std::move(r); });
    if (!pump_until([&] { return out->has_value(); }, 60s)) return err("the script did not answer");
    return std::move(**out);
  }

  // A page script that waits until the page has received n events and answers them.
  static std::string wait_for_events(int n) {
    return "const end = Date.now() + 5000;"
           "while (window.received.length < " + std::to_string(n) +
           " && Date.now() < end) await new Promise((r) => setTimeout(r, 10));"
           "await new Promise((r) => setTimeout(r, 50));"
           "return JSON.stringify(window.received);";
  }

  bool traced(const std::string& part) const {
    return std::any_of(trace_.begin(), trace_.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  testing::TempDir dir_;
  std::vector<std::string> trace_;
  std::vector<ipc::Call> calls_;
};

TEST_F(GtkShellTest, WindowsAreCreatedAsTheContextDefinesThem) {
  auto shell = built_shell();
  for (const char* label : {"main", "splash", "recorder"}) EXPECT_TRUE(shell->has_window(label));
  EXPECT_FALSE(shell->has_window("other"));
  ASSERT_TRUE(pump_until([&] { return traced("window splash shown"); }));

  struct Case {
    const char* label;
    bool visible;
    Size size;
    const char* title;
  };
  for (const Case& c : {Case{"main", false, {1000, 720}, "Orvela"},
                        Case{"splash", true, {300, 380}, "Orvela"},
                        Case{"recorder", false, {720, 100}, ""}}) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shell->is_visible(c.label).value(), c.visible);
    EXPECT_EQ(shell->size(c.label).value(), c.size);
    EXPECT_EQ(shell->title(c.label).value(), c.title);
  }
  // Centred on the 1920 x 1080 screen.
  EXPECT_EQ(shell->position("splash").value(), (Position{810, 350}));
  EXPECT_TRUE(traced("window recorder created 720x100 min none visible=false decorated=false "
                     "resizable=false transparent=true above=true skip_taskbar=true"));
  EXPECT_TRUE(traced("window main created 1000x720 min 800x600 visible=false decorated=false"));

  ASSERT_TRUE(shell->show("main").ok());
  ASSERT_TRUE(pump_until([&] { return traced("window main shown 1000x720 at 460,180"); }));
  EXPECT_EQ(shell->size("main").value(), (Size{1000, 720}));

  Result<std::optional<Monitor>> m = shell->current_monitor("main");
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(m.value().has_value());
  EXPECT_EQ(m.value()->width, 1920u);
  EXPECT_EQ(m.value()->height, 1080u);
  EXPECT_EQ(m.value()->scale_factor, 1.0);
  // The hidden pill is placed on a monitor too (the recording commands centre it there).
  ASSERT_TRUE(shell->current_monitor("recorder").value().has_value());

  for (auto op : std::vector<std::function<Status()>>{
           [&] { return shell->show("nope"); }, [&] { return shell->close("nope"); },
           [&] { return shell->set_size("nope", {1, 1}); }}) {
    Status s = op();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "window not found: nope");
  }
}

TEST_F(GtkShellTest, PagesComeFromTheEmbeddedAssetsUnderTheirPolicy) {
  auto shell = built_shell();
  Result<std::string> r = script(
      *shell, "main",
      "const missing = await fetch('/missing.js');"
      "return {title: document.title, app: window.appRan === true,"
      "        inline: window.inlineRan === true, missing: missing.status,"
      "        origin: location.href};");
  ASSERT_TRUE(r.ok()) << r.error();
  const json::Value v = json::parse(r.value()).value();
  EXPECT_EQ(v.find("title")->as_string(), "Main page");
  EXPECT_TRUE(v.find("app")->as_bool());
  // The inline script has no hash in the policy: refused.
  EXPECT_FALSE(v.find("inline")->as_bool());
  EXPECT_EQ(v.find("missing")->as_u64(), 404u);
  EXPECT_EQ(v.find("origin")->as_string(), "orvela://app/index.html");

  Result<std::string> rec = script(*shell, "recorder", "return document.title;");
  ASSERT_TRUE(rec.ok()) << rec.error();
  EXPECT_EQ(rec.value(), "\"Wendlecroft Recorder\"");
}

// The pages' own fonts: a WOFF2 file of the front end is served with its type and loads under the
// policy's font-src 'self'; a font from elsewhere is refused.
TEST_F(GtkShellTest, ThePagesFontsLoadFromTheApplication) {
  const std::filesystem::path file = std::filesystem::path(ORVELA_FRONTEND_DIR) /
      "node_modules/@fontsource/instrument-sans/files/instrument-sans-latin-400-normal.woff2";
  std::ifstream in(file, std::ios::binary);
  const std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (font.empty()) GTEST_SKIP() << "no font file at " << file << " (run scripts/build-frontend)";

  auto shell = make_shell();
  add_handler(*shell);
  AppContext context = test_context();
  context.assets["/assets/face.woff2"] = compressed("font/woff2", font);
  Result<BuildOutcome> built = shell->build(std::move(context));
  ASSERT_TRUE(built.ok()) << built.error();

  Result<std::string> r = script(
      *shell, "main",
      "const res = await fetch('/assets/face.woff2');"
      "const own = new FontFace('Own', 'url(/assets/face.woff2)');"
      "let ownStatus; try { await own.load(); ownStatus = own.status; } catch (e) { ownStatus = String(e); }"
      "const far = new FontFace('Far', 'url(http://127.0.0.1:9/face.woff2)');"
      "let farStatus; try { await far.load(); farStatus = far.status; } catch (e) { farStatus = 'refused'; }"
      "return {type: res.headers.get('content-type'), own: ownStatus, far: farStatus};");
  ASSERT_TRUE(r.ok()) << r.error();
  const json::Value v = json::parse(r.value()).value();
  EXPECT_EQ(v.find("type")->as_string(), "font/woff2");
  EXPECT_EQ(v.find("own")->as_string(), "loaded");
  EXPECT_EQ(v.find("far")->as_string(), "refused");
}

// The three pages live in one page process, and each still calls with its own window's label; the
// process stays for the others when a window closes.
TEST_F(GtkShellTest, TheWindowsShareOnePageProcess) {
  const std::set<int> earlier = page_processes();
  auto shell = built_shell();
  // Each page's call comes with its own window's label.
  const auto caller = [&](const char* label) {
    Result<std::string> r = script(*shell, label, "return JSON.parse(await call('whoami')).ok;");
    return r.ok() ? r.value() : "failed: " + r.error();
  };
  const auto started = [&] {
    std::set<int> now;
    for (int pid : page_processes()) {
      if (!earlier.count(pid)) now.insert(pid);
    }
    return now;
  };
  for (const char* label : {"main", "splash", "recorder"}) {
    EXPECT_EQ(caller(label), "\"" + std::string(label) + "\"");
  }
  const std::set<int> shared = started();
  EXPECT_EQ(shared.size(), 1u);

  ASSERT_TRUE(shell->close("splash").ok());
  ASSERT_TRUE(pump_until([&] { return traced("window splash destroyed"); }));
  pump_for(300ms);
  for (const char* label : {"main", "recorder"}) {
    EXPECT_EQ(caller(label), "\"" + std::string(label) + "\"");
  }
  EXPECT_EQ(started(), shared);
  EXPECT_FALSE(traced("page process of window"));
}

TEST(GpuDrawing, OnlyWithARenderNodeAndGlNotToldToDrawInSoftware) {
  testing::TempDir dir;
  const std::filesystem::path with_node = dir.path() / "with";
  const std::filesystem::path without_node = dir.path() / "without";
  std::filesystem::create_directories(with_node);
  std::filesystem::create_directories(without_node);
  std::ofstream(with_node / "card0").put('x');
  std::ofstream(with_node / "renderD128").put('x');
  std::ofstream(without_node / "card0").put('x');
  struct Case {
    const char* software;
    std::filesystem::path dri;
    bool gpu;
  };
  for (const Case& c : {Case{nullptr, with_node, true}, Case{"0", with_node, true},
                        Case{"false", with_node, true}, Case{"1", with_node, false},
                        Case{"TRUE", with_node, false}, Case{"yes", with_node, false},
                        Case{nullptr, without_node, false},
                        Case{nullptr, dir.path() / "missing", false}}) {
    SCOPED_TRACE(std::string(c.software ? c.software : "(unset)") + " " + c.dri.string());
    EXPECT_EQ(gpu_drawing_available(c.software, c.dri), c.gpu);
  }
}

// Where GL would draw in software, the pages draw without it: the page process runs no compositor
// and no software GL threads (and saves their hundred megabytes).
TEST_F(GtkShellTest, WithoutAGpuThePagesDrawWithoutGl) {
  if (gpu_drawing_available(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "/dev/dri")) {
    GTEST_SKIP() << "this machine draws through its GPU";
  }
  const std::set<int> earlier = page_processes();
  auto shell = built_shell();
  for (const char* label : {"main", "splash", "recorder"}) {
    Result<std::string> r = script(*shell, label, "return document.title;");
    ASSERT_TRUE(r.ok()) << r.error();
  }
  pump_for(500ms);
  std::vector<std::string> drawing;
  for (int pid : page_processes()) {
    if (earlier.count(pid)) continue;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name.find("llvmpipe") != std::string::npos ||
          name.find("Compositor") != std::string::npos) {
        drawing.push_back(name);
      }
    }
  }
  EXPECT_EQ(drawing, std::vector<std::string>{});
  EXPECT_TRUE(traced("pages drawn without the GPU"));
}

// The pages' emoji draw in colour: a page with the built pages' style sheets shows emoji of their
// texts in their text face's stack, and each emoji's box on the screen holds coloured pixels (an
// empty box or a black-and-white glyph has none), while the symbols that the text faces have keep
// their text form (no coloured pixel). On a desktop without any emoji font the pages' own
// emoji face draws them; an emoji asked for by U+FE0F WebKitGTK takes only from a font the desktop
// knows, which this machine has (Debian's fonts-noto-color-emoji). Each desktop's screenshot is
// kept under desktop-screenshots/ in the build folder.
TEST_F(GtkShellTest, ThePagesEmojiDrawInColour) {
  const std::filesystem::path dist = std::filesystem::path(ORVELA_FRONTEND_DIR) / "dist";
  std::ifstream index_in(dist / "index.html");
  const std::string index((std::istreambuf_iterator<char>(index_in)), std::istreambuf_iterator<char>());
  if (index.empty()) GTEST_SKIP() << "no built pages at " << dist << " (run scripts/build-frontend)";

  std::map<std::string, Asset> assets;
  std::vector<std::pair<size_t, std::string>> sheets;
  for (const auto& entry : std::filesystem::directory_iterator(dist / "assets")) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    const char* mime = ext == ".css" ? "text/css" : ext == ".woff2" ? "font/woff2" : nullptr;
    if (!mime) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    assets["/assets/" + name] = compressed(mime, body);
    // The style sheets the main page links, in its order.
    if (const size_t at = index.find("/assets/" + name); ext == ".css" && at != std::string::npos) {
      sheets.emplace_back(at, "<link rel=\"stylesheet\" href=\"/assets/" + name + "\">");
    }
  }
  ASSERT_FALSE(sheets.empty()) << "the main page links no style sheet";
  std::sort(sheets.begin(), sheets.end());
  std::string links;
  for (const auto& sheet : sheets) links += sheet.second;

  struct Case {
    const char* desktop;
    // Whether the page's processes see the emoji fonts of this machine.
    bool emoji_fonts;
    std::vector<std::string> emoji;
    std::vector<std::string> text;
  };
  const Case cases[] = {
      {"no-emoji-font", false, {"\U0001F9E0", "\u23F8", "\u26D4", "\u26A0", "\u270F", "\U0001F512"}, {"\u25B6"}},
      {"emoji-font", true, {"\U0001F9E0", "\u23F8", "\u270F\uFE0F", "\u26A0\uFE0F", "\u26D4"}, {"\u25B6", "\u2699"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    std::string cells;
    std::vector<std::string> shown = c.emoji;
    shown.insert(shown.end(), c.text.begin(), c.text.end());
    for (const std::string& e : shown) cells += "<span class=\"e\">" + e + "</span>";
    AppContext context = test_context();
    for (const auto& [path, asset] : assets) context.assets[path] = asset;
    context.assets["/index.html"] = compressed(
        "text/html",
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Emoji</title>" + links +
            "<style nonce=\"__ORVELA_NONCE__\">body{margin:0;background:#fff;color:#000}"
            ".e{display:inline-block;width:96px;height:96px;font-family:var(--font-sans);"
            "font-size:64px;line-height:96px;text-align:center}</style></head><body><div>" +
            cells + "</div></body></html>");

    // The fonts of this machine, less every emoji font when the case says so.
    const std::filesystem::path fonts_conf = std::filesystem::path(dir_.path()) / "fonts.conf";
    std::ofstream(fonts_conf)
        << "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
           "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>"
        << (c.emoji_fonts ? ""
                          : "<selectfont><rejectfont><glob>*emoji*</glob><glob>*Emoji*</glob>"
                            "<pattern><patelt name=\"color\"><bool>true</bool></patelt></pattern>"
                            "</rejectfont></selectfont>")
        << "</fontconfig>\n";
    const char* const old_conf = std::getenv("FONTCONFIG_FILE");
    const std::optional<std::string> kept_conf =
        old_conf ? std::optional<std::string>(old_conf) : std::nullopt;
    setenv("FONTCONFIG_FILE", fonts_conf.c_str(), 1);
    struct RestoreConf {
      const std::optional<std::string>& kept;
      ~RestoreConf() {
        if (kept) setenv("FONTCONFIG_FILE", kept->c_str(), 1);
        else unsetenv("FONTCONFIG_FILE");
      }
    } restore_conf{kept_conf};

    trace_.clear();
    auto shell = make_shell();
    add_handler(*shell);
    Result<BuildOutcome> built = shell->build(std::move(context));
    ASSERT_TRUE(built.ok()) << built.error();
    ASSERT_TRUE(pump_until([&] { return traced("window splash shown"); }));
    (void)shell->hide("splash");
    ASSERT_TRUE(shell->show("main").ok());
    ASSERT_TRUE(pump_until([&] { return traced("window main shown"); }));

    // The boxes of the emoji once every face has loaded and the page has drawn twice.
    Result<std::string> boxes = script(
        *shell, "main",
        "await document.fonts.ready;"
        "for (const e of document.querySelectorAll('.e')) await document.fonts.load('64px ' + "
        "getComputedStyle(e).fontFamily, e.textContent);"
        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "return {fonts: [...document.fonts].map((f) => f.family + ' ' + f.weight + ' ' + f.status),"
        "  boxes: [...document.querySelectorAll('.e')].map((e) => {"
        "    const b = e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; })};");
    ASSERT_TRUE(boxes.ok()) << boxes.error();
    pump_for(500ms);

    const Position at = shell->position("main").value();
    const Size size = shell->size("main").value();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(
        gdk_get_default_root_window(), static_cast<int>(at.x), static_cast<int>(at.y),
        static_cast<int>(size.width), static_cast<int>(size.height));
    ASSERT_NE(shot, nullptr);
    const std::filesystem::path shots = ORVELA_SCREENSHOT_DIR;
    std::filesystem::create_directories(shots);
    const std::string file = (shots / ("pages-emoji-" + std::string(c.desktop) + ".png")).string();
    EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr)) << file;

    // Coloured: its channels far apart (grey, black and white have them equal).
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    const auto coloured_in = [&](const json::Value& box) {
      const json::Array& b = box.as_array();
      const int x0 = std::max(static_cast<int>(b[0].as_double()), 0);
      const int y0 = std::max(static_cast<int>(b[1].as_double()), 0);
      const int x1 = std::min(static_cast<int>(b[0].as_double() + b[2].as_double()), gdk_pixbuf_get_width(shot));
      const int y1 = std::min(static_cast<int>(b[1].as_double() + b[3].as_double()), gdk_pixbuf_get_height(shot));
      int count = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const guchar* p = pixels + y * stride + x * channels;
          if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) >= 80) ++count;
        }
      }
      return count;
    };
    const json::Value drawn = json::parse(boxes.value()).value();
    const json::Array& list = drawn.find("boxes")->as_array();
    ASSERT_EQ(list.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      SCOPED_TRACE(shown[i]);
      if (i < c.emoji.size()) {
        EXPECT_GE(coloured_in(list[i]), 200)
            << "see " << file << "; the page's faces: " << json::to_compact(*drawn.find("fonts"))
            << (c.emoji_fonts ? " (the desktop's emoji font is Debian's fonts-noto-color-emoji, "
                                "which scripts/install-deps installs)"
                              : "");
      } else {
        EXPECT_EQ(coloured_in(list[i]), 0) << "see " << file;
      }
    }
    g_object_unref(shot);
  }
}

TEST_F(GtkShellTest, CallsAreAnsweredWithTheReplyText) {
  auto shell = built_shell();
  struct Case {
    const char* call;
    const char* reply;
  };
  for (const Case& c : {
           Case{"call('echo', {b: [1, 'x'], a: null})", R"({"ok":{"a":null,"b":[1,"x"]}})"},
           Case{"call('fail')", R"({"err":"it failed \"badly\""})"},
           Case{"call('later')", R"({"ok":42})"},
           Case{"call('whoami')", R"({"ok":"main"})"},
           Case{"call('nope')", R"({"err":"Command nope not found"})"},
           Case{"call('dropped')", R"({"err":"the call was not answered"})"},
           Case{"window.webkit.messageHandlers.orvela.postMessage('not json')", nullptr},
           Case{"window.webkit.messageHandlers.orvela.postMessage(42)", nullptr},
           Case{"window.webkit.messageHandlers.orvela.postMessage('{\"args\":{}}')", nullptr},
           Case{"window.webkit.messageHandlers.orvela.postMessage('{\"cmd\":\"echo\",\"args\":7}')",
                nullptr},
       }) {
    SCOPED_TRACE(c.call);
    Result<std::string> r = script(*shell, "main", std::string("return await ") + c.call + ";");
    ASSERT_TRUE(r.ok()) << r.error();
    const json::Value text = json::parse(r.value()).value();
    ASSERT_TRUE(text.is_string());
    if (c.reply) {
      EXPECT_EQ(text.as_string(), c.reply);
    } else {
      const json::Value reply = json::parse(text.as_string()).value();
      ASSERT_NE(reply.find("err"), nullptr) << text.as_string();
      EXPECT_TRUE(reply.find("err")->is_string());
    }
  }
  // The calling window is the page's own.
  Result<std::string> who = script(*shell, "splash", "return await call('whoami');");
  ASSERT_TRUE(who.ok());
  EXPECT_EQ(who.value(), R"("{\"ok\":\"splash\"}")");
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.back().page, "splash");
  EXPECT_TRUE(traced("call splash whoami"));
}

TEST_F(GtkShellTest, OversizedCallsAreRefused) {
  auto shell = built_shell();
  Result<std::string> r = script(
      *shell, "main",
      "const big = JSON.stringify({cmd: 'echo', args: {x: 'a'.repeat(17 * 1024 * 1024)}});"
      "return await window.webkit.messageHandlers.orvela.postMessage(big);");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), R"("{\"err\":\"the call is larger than 16 MiB\"}")");
  EXPECT_TRUE(calls_.empty());
}

TEST_F(GtkShellTest, EventsReachThePagesInOrderEvenBeforeTheyLoad) {
  auto shell = built_shell();
  // Sent before any page has loaded, from the UI thread and from another one.
  shell->emit_to("main", "first", "1");
  shell->emit_all("second", R"({"b":1,"a":"x"})");
  std::thread([&] { shell->emit_to("splash", "third", "null"); }).join();
  shell->emit_to("main", "broken", "{not json");
  shell->emit_to("nobody", "lost", "1");
  shell->emit_to("main", "fourth", "");

  Result<std::string> main_got = script(*shell, "main", wait_for_events(3));
  ASSERT_TRUE(main_got.ok()) << main_got.error();
  EXPECT_EQ(json::parse(main_got.value()).value().as_string(),
            R"([{"event":"first","payload":1},{"event":"second","payload":{"b":1,"a":"x"}},)"
            R"({"event":"fourth","payload":null}])");
  Result<std::string> splash_got = script(*shell, "splash", wait_for_events(2));
  ASSERT_TRUE(splash_got.ok());
  EXPECT_EQ(json::parse(splash_got.value()).value().as_string(),
            R"([{"event":"second","payload":{"b":1,"a":"x"}},{"event":"third","payload":null}])");
}

TEST_F(GtkShellTest, AResizedWindowTellsItsPageAndItsHandler) {
  auto shell = built_shell();
  std::vector<WindowEventKind> seen;
  ASSERT_TRUE(shell->on_window_event("main", [&](WindowEvent& e) { seen.push_back(e.kind()); }).ok());
  ASSERT_TRUE(shell->show("main").ok());
  ASSERT_TRUE(pump_until([&] { return traced("window main shown"); }));
  ASSERT_TRUE(script(*shell, "main", "window.received.length = 0; return 0;").ok());
  ASSERT_TRUE(shell->set_size("main", Size{900, 650}).ok());
  ASSERT_TRUE(pump_until([&] { return traced("window main resized 900x650"); }));
  Result<std::string> got = script(*shell, "main", wait_for_events(1));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(json::parse(got.value()).value().as_string(),
            R"([{"event":"orvela://resize","payload":{"width":900,"height":650}}])");
  EXPECT_NE(std::find(seen.begin(), seen.end(), WindowEventKind::Resized), seen.end());
  EXPECT_EQ(shell->size("main").value(), (Size{900, 650}));
  // The pill, which cannot be resized by the user, still takes the size it is given.
  ASSERT_TRUE(shell->set_size("recorder", Size{360, 64}).ok());
  ASSERT_TRUE(shell->show("recorder").ok());
  ASSERT_TRUE(pump_until([&] { return traced("window recorder shown 360x64"); }));
}

TEST_F(GtkShellTest, PagesCannotLeaveTheApplication) {
  auto shell = built_shell();
  ASSERT_TRUE(script(*shell, "main", "return 0;").ok());
  Result<std::string> opened = script(
      *shell, "main",
      "const w = window.open('orvela://app/splash.html');"
      "location.href = 'http://blocked.invalid/elsewhere';"
      "return w === null;");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value(), "true");
  pump_for(300ms);
  EXPECT_EQ(shell->page_uri("main").value(), "orvela://app/index.html");
  EXPECT_TRUE(traced("window main blocked http://blocked.invalid/elsewhere"));
  // Still the same page: its state survived.
  EXPECT_EQ(script(*shell, "main", "return window.appRan;").value(), "true");
}

TEST_F(GtkShellTest, CloseAsksTheHandlerWhichMayKeepTheWindow) {
  auto shell = built_shell();
  std::vector<WindowEventKind> seen;
  bool keep = true;
  ASSERT_TRUE(shell
                  ->on_window_event("main",
                                    [&](WindowEvent& e) {
                                      seen.push_back(e.kind());
                                      if (e.kind() == WindowEventKind::CloseRequested && keep) {
                                        e.prevent_close();
                                      }
                                    })
                  .ok());
  ASSERT_TRUE(shell->close("main").ok());
  EXPECT_TRUE(shell->has_window("main"));
  EXPECT_EQ(seen, std::vector<WindowEventKind>{WindowEventKind::CloseRequested});

  keep = false;
  ASSERT_TRUE(shell->close("main").ok());
  EXPECT_FALSE(shell->has_window("main"));
  EXPECT_EQ(seen, (std::vector<WindowEventKind>{WindowEventKind::CloseRequested,
                                                WindowEventKind::CloseRequested,
                                                WindowEventKind::Destroyed}));
  Status again = shell->close("main");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "window not found: main");
  // A window without a handler simply goes.
  ASSERT_TRUE(shell->close("splash").ok());
  EXPECT_FALSE(shell->has_window("splash"));
}

TEST_F(GtkShellTest, WindowOperationsOfThePill) {
  auto shell = built_shell();
  ASSERT_TRUE(shell->apply_pill_style("recorder").ok());
  ASSERT_TRUE(shell->set_ignore_cursor_events("recorder", true).ok());
  ASSERT_TRUE(shell->set_position("recorder", Position{600, 12}).ok());
  ASSERT_TRUE(shell->show("recorder").ok());
  ASSERT_TRUE(pump_until([&] { return traced("window recorder shown 720x100 at 600,12"); }));
  EXPECT_EQ(shell->position("recorder").value(), (Position{600, 12}));
  ASSERT_TRUE(shell->set_ignore_cursor_events("recorder", false).ok());
  EXPECT_FALSE(shell->is_minimized("recorder").value());
  EXPECT_FALSE(shell->is_maximized("recorder").value());
  // No press on the pill yet: nothing to drag from.
  Status drag = shell->start_dragging("recorder");
  ASSERT_FALSE(drag.ok());
  EXPECT_EQ(drag.error(), "no mouse press on window recorder to drag from");
  ASSERT_TRUE(shell->hide("recorder").ok());
  EXPECT_FALSE(shell->is_visible("recorder").value());

  Image bad;
  bad.width = 2;
  bad.height = 2;
  bad.rgba.assign(3, 0);
  EXPECT_FALSE(shell->set_icon("main", bad).ok());
  Image big;
  big.width = 256;
  big.height = 256;
  big.rgba.assign(256 * 256 * 4, 10);
  EXPECT_TRUE(shell->set_icon("main", big).ok());
  EXPECT_TRUE(shell->set_taskbar_icon("main", big).ok());
  EXPECT_TRUE(shell->set_taskbar_icon("main", big).ok());
  EXPECT_TRUE(shell->set_background_color("main", Rgba{10, 10, 10, 255}).ok());
}

TEST_F(GtkShellTest, TrayIconFilesArePrivateAndSwapped) {
  auto shell = built_shell();
  TrayConfig tray;
  tray.id = "orvela-tray";
  tray.tooltip = "Orvela";
  tray.menu = {TrayMenuItem{"show", "Show Orvela", true, std::nullopt},
               TrayMenuItem{"quit", "Quit Orvela", true, std::nullopt}};
  tray.on_menu_event = [](const std::string&) {};
  ASSERT_TRUE(shell->create_tray(tray).ok());
  EXPECT_TRUE(shell->has_tray("orvela-tray"));
  EXPECT_FALSE(shell->has_tray("other"));
  const std::filesystem::path folder = shell->tray_icon_folder();
  ASSERT_FALSE(folder.empty());
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(files(), std::vector<std::string>{"orvela-tray-1.png"});
  Image icon;
  icon.width = 32;
  icon.height = 32;
  icon.rgba.assign(32 * 32 * 4, 90);
  ASSERT_TRUE(shell->set_tray_icon("orvela-tray", icon).ok());
  EXPECT_EQ(files(), std::vector<std::string>{"orvela-tray-2.png"});
  Status missing = shell->set_tray_icon("other", icon);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "tray not found: other");
  shell.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(GtkShellTest, TheWebViewsKeepTheirStorageInAPrivateFolder) {
  auto shell = built_shell();
  struct stat st{};
  ASSERT_EQ(::stat((dir_.path() / "webview").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  Result<std::string> r = script(*shell, "main",
                                 "localStorage.setItem('qx-theme', 'dark');"
                                 "return localStorage.getItem('qx-theme');");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "\"dark\"");
  // Another page of the same origin sees it.
  EXPECT_EQ(script(*shell, "splash",
                   "const end = Date.now() + 3000;"
                   "while (localStorage.getItem('qx-theme') === null && Date.now() < end)"
                   "  await new Promise((r) => setTimeout(r, 20));"
                   "return [localStorage.getItem('qx-theme'), location.origin];")
                .value(),
            "[\"dark\",\"orvela://app\"]");

  // The next start of the program finds it again.
  shell.reset();
  pump_for(500ms);
  auto next = built_shell();
  EXPECT_EQ(script(*next, "main", "return localStorage.getItem('qx-theme');").value(),
            "\"dark\"");
}

TEST_F(GtkShellTest, RunEndsWithTheExitCodeAndClosesTheWindows) {
  auto shell = built_shell();
  ASSERT_TRUE(shell->create_tray(TrayConfig{"t", "Orvela"}).ok());
  const std::filesystem::path tray_folder = shell->tray_icon_folder();
  ASSERT_TRUE(std::filesystem::exists(tray_folder));
  std::vector<std::string> events;
  std::vector<WindowEventKind> main_events;
  ASSERT_TRUE(
      shell->on_window_event("main", [&](WindowEvent& e) { main_events.push_back(e.kind()); }).ok());
  bool dropped_ran = false;
  std::atomic<bool> on_ui_answered{false};
  std::thread worker;
  shell->post([&] {
    // A thread waiting in on_ui while the loop runs gets its answer; the task it runs ends the
    // loop, and what is posted after that never runs.
    worker = std::thread([&] {
      on_ui_answered = shell
                           ->on_ui([&] {
                             const bool has = shell->has_window("main");
                             shell->exit(3);
                             shell->post([&] { dropped_ran = true; });
                             return has;
                           })
                           .value_or(false);
    });
  });
  const int code = shell->run([&](RunEvent e) {
    events.push_back(e == RunEvent::Ready           ? "ready"
                     : e == RunEvent::ExitRequested ? "exit requested"
                                                    : "exit");
  });
  worker.join();
  EXPECT_TRUE(on_ui_answered);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit requested", "exit"}));
  EXPECT_FALSE(dropped_ran);
  EXPECT_EQ(main_events, (std::vector<WindowEventKind>{WindowEventKind::CloseRequested,
                                                       WindowEventKind::Destroyed}));
  EXPECT_FALSE(shell->has_window("main"));
  // The tray's icon files go with the loop: the process may end without destructors.
  EXPECT_FALSE(std::filesystem::exists(tray_folder));
  // After the loop, posted tasks never run.
  bool late = false;
  shell->post([&] { late = true; });
  pump_for(50ms);
  EXPECT_FALSE(late);
}

TEST_F(GtkShellTest, RestartEndsTheLoopAndIsRemembered) {
  auto shell = built_shell();
  EXPECT_FALSE(shell->restart_requested());
  shell->post([&] { shell->restart(); });
  EXPECT_EQ(shell->run({}), 0);
  EXPECT_TRUE(shell->restart_requested());
}

TEST_F(GtkShellTest, ASecondStartHandsOverToTheRunningInstance) {
  auto lock_a = std::make_shared<sim::InProcessInstanceLock>("gtk-shell-test");
  auto lock_b = std::make_shared<sim::InProcessInstanceLock>("gtk-shell-test");
  std::vector<std::string> handed;
  auto first = make_shell(lock_a);
  first->add_plugin(Plugin{plugins::kSingleInstance,
                           [&](const std::vector<std::string>&, const std::string& cwd) {
                             handed.push_back(cwd);
                           }});
  ASSERT_EQ(first->build(test_context()).value(), BuildOutcome::Running);
  GtkShellOptions o;
  o.instance_lock = lock_b;
  o.cwd = "/somewhere";
  auto second = std::make_shared<GtkShell>(std::move(o));
  second->add_plugin(Plugin{plugins::kSingleInstance, {}});
  ASSERT_EQ(second->build(test_context()).value(), BuildOutcome::HandedOver);
  EXPECT_EQ(handed, std::vector<std::string>{"/somewhere"});
  // The second start made no windows.
  EXPECT_FALSE(second->has_window("main"));
}

TEST_F(GtkShellTest, DialogsOfAMissingWindowFailLater) {
  auto shell = built_shell();
  std::optional<std::string> error;
  shell->open_dialog("nope", FileDialogOptions{}, [&](Result<std::vector<std::string>> r) {
    error = r.ok() ? "" : r.error();
  });
  EXPECT_FALSE(error.has_value());  // answered on the event loop, like a dialog
  ASSERT_TRUE(pump_until([&] { return error.has_value(); }));
  EXPECT_EQ(*error, "window not found: nope");
}

// The open dialog of GTK, found among the toplevel windows.
template <class T>
T* find_toplevel(GType type) {
  T* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = reinterpret_cast<T*>(l->data);
    }
  }
  g_list_free(all);
  return found;
}

TEST_F(GtkShellTest, FileAndMessageDialogsAnswerOnTheEventLoop) {
  auto shell = built_shell();
  ASSERT_TRUE(shell->show("main").ok());
  std::optional<Result<std::optional<std::string>>> saved;
  FileDialogOptions options;
  options.title = "Export brain";
  options.default_path = (dir_.path() / "brain.zip").string();
  options.filters = {FileFilter{"Brain", {"zip"}}};
  shell->save_dialog("main", options, [&](Result<std::optional<std::string>> r) { saved = r; });
  GtkFileChooserDialog* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] {
    dialog = find_toplevel<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG);
    return dialog != nullptr;
  }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Export brain");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  EXPECT_STREQ(name, "brain.zip");
  g_free(name);
  // The chooser answers once it has loaded the folder it shows.
  ASSERT_TRUE(pump_until([&] {
    char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    const bool loaded = folder && dir_.path() == folder;
    g_free(folder);
    return loaded;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return saved.has_value(); }));
  ASSERT_TRUE(saved->ok());
  EXPECT_EQ(saved->value(), std::optional<std::string>((dir_.path() / "brain.zip").string()));

  // Cancelled: no paths.
  std::optional<Result<std::vector<std::string>>> opened;
  FileDialogOptions open_options;
  open_options.multiple = true;
  open_options.default_path = dir_.path().string();
  shell->open_dialog("main", open_options, [&](Result<std::vector<std::string>> r) { opened = r; });
  ASSERT_TRUE(pump_until([&] {
    dialog = find_toplevel<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG);
    return dialog != nullptr;
  }));
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return opened.has_value(); }));
  ASSERT_TRUE(opened->ok());
  EXPECT_TRUE(opened->value().empty());

  std::optional<Status> told;
  shell->message_dialog("main", "Orvela", "Brain imported", MessageKind::Info,
                        [&](Status s) { told = s; });
  GtkMessageDialog* message = nullptr;
  ASSERT_TRUE(pump_until([&] {
    message = find_toplevel<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG);
    return message != nullptr;
  }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(message)), "Orvela");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(message)));
  EXPECT_NE(gtk_window_get_transient_for(GTK_WINDOW(message)), nullptr);
  EXPECT_FALSE(told.has_value());
  gtk_dialog_response(GTK_DIALOG(message), GTK_RESPONSE_OK);
  ASSERT_TRUE(pump_until([&] { return told.has_value(); }));
  EXPECT_TRUE(told->ok());
}

// The page bridge's round trip, measured from a page script: 1000 calls one after the other,
// started by the hook that runs once the main page has loaded.
TEST_F(GtkShellTest, RoundTripOfACall) {
  GtkShellOptions o;
  std::vector<std::string> lines;
  int hooks = 0;
  o.on_main_page_loaded = [&](GtkShellOptions::PageScriptRunner run) {
    ++hooks;
    run_page_bench(run, "echo", 1000,
                   [&](bool ok, const std::string& line) { lines.push_back((ok ? "ok " : "") + line); });
  };
  auto shell = std::make_shared<GtkShell>(std::move(o));
  add_handler(*shell);
  ASSERT_TRUE(shell->build(test_context()).ok());
  ASSERT_TRUE(pump_until([&] { return !lines.empty(); }, 60s));
  for (const std::string& l : lines) {
    std::printf("%s\n", l.c_str());
    EXPECT_NE(l.find("ok bench echo x1000: mean "), std::string::npos) << l;
    EXPECT_NE(l.find("last reply {\"ok\":{}}"), std::string::npos) << l;
  }
  EXPECT_EQ(calls_.size(), 1000u);
  EXPECT_EQ(hooks, 1);
}

}  // namespace
}  // namespace orvela::platform::linux_backend
