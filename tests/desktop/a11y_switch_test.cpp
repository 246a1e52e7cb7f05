// The desktop's accessibility while Orvela runs on the real X11 desktop (orvela-ipc --x11): on from
// the start to the end, so that Chromium, started as a person starts it, shows its page to the
// recorder; and the person's own setting as it was after every kind of end, a kill included (the
// next start and stop put it back), and as the person changed it while Orvela ran.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "child_process.h"
#include "ipc_lines.h"
#include "person.h"
#include "platform/linux/desktop/facilities.h"
#include "scenario/driver_process.h"
#include "silent_socket.h"
#include "support/temp_dir.h"
#include "test_app.h"

namespace orvela::desktop_test {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The switch as the person's desktop settings show it: the accessibility bus's IsEnabled, read
// and set over the session bus (the bus starts the accessibility bus's launcher when needed).
class DesktopSwitch {
 public:
  DesktopSwitch() {
    GError* e = nullptr;
    conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (e) g_error_free(e);
  }
  ~DesktopSwitch() {
    if (conn_) g_object_unref(conn_);
  }

  std::optional<bool> get() {
    GVariant* r = call("Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"));
    if (!r) return std::nullopt;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::optional<bool> on;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) on = g_variant_get_boolean(v) != FALSE;
    g_variant_unref(v);
    g_variant_unref(r);
    return on;
  }

  bool set(bool on) {
    GVariant* r = call("Set", g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)),
                       nullptr);
    if (!r) return false;
    g_variant_unref(r);
    return get() == on;
  }

 private:
  GVariant* call(const char* method, GVariant* args, const GVariantType* reply) {
    if (!conn_) return nullptr;
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.a11y.Bus", "/org/a11y/bus",
                                              "org.freedesktop.DBus.Properties", method, args, reply,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    if (e) g_error_free(e);
    return r;
  }

  GDBusConnection* conn_ = nullptr;
};

std::string shown(std::optional<bool> v) { return v ? (*v ? "on" : "off") : "not readable"; }

// orvela-ipc --x11 on a data folder under `home`, its standard error in `stderr_file`.
class Orvela {
 public:
  Orvela(const std::filesystem::path& home, const std::filesystem::path& stderr_file,
         std::map<std::string, std::string> env = {})
      : d_(DriverStart{home.string(), std::nullopt, std::move(env), {}, {"--x11"}}, stderr_file) {}

  // The first call is answered once the start is done.
  void started() { ask(command_line("get_processing_status")); }
  json::Value ask(const std::string& line) { return ask_driver(d_, line); }
  json::Value cmd(const std::string& name, const std::string& args = "{}") { return ask(command_line(name, args)); }
  void wait_ms(int ms) { ask(R"({"sim":"wait","args":{"ms":)" + std::to_string(ms) + "}}"); }

  // Ends the input and waits for the end; the wait status.
  int end_input() {
    d_.close_input();
    while (d_.read_line(60s)) {
    }
    return d_.wait(60s);
  }
  // Sends the signal; one that the program handles once its console handler is in (a signal
  // before it ends the program like a kill) is sent only then.
  int signal(int sig) {
    if (sig != SIGKILL) {
      EXPECT_TRUE(eventually([&] { return d_.catches(sig); })) << "no handler for signal " << sig;
    }
    ::kill(d_.pid(), sig);
    if (sig == SIGKILL) return d_.wait(60s);
    return end_input();
  }

 private:
  DriverProcess d_;
};

// How a run of Orvela ends.
enum class End { input, quit, sigterm, sighup, kill };

struct KeepCase {
  const char* name;
  bool person;           // the person's value before Orvela starts
  End end;
  bool person_turns_off;  // the person turns it off while Orvela runs
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class DesktopAccessibilityKept : public ::testing::TestWithParam<KeepCase> {
 protected:
  TempDir home_;
  TempDir logs_;
  DesktopSwitch desktop_;
};

TEST_P(DesktopAccessibilityKept, IsOnWhileOrvelaRunsAndThePersonsAfter) {
  const KeepCase& c = GetParam();
  ASSERT_TRUE(desktop_.set(c.person)) << "the accessibility bus cannot be reached";
  const std::filesystem::path note = home_.path() / "Orvela" / "desktop_accessibility.json";
  {
    Orvela orvela(home_.path(), logs_.path() / "stderr");
    orvela.started();
    EXPECT_EQ(shown(desktop_.get()), "on") << "while Orvela runs\n" << read_file(logs_.path() / "stderr");
    if (c.person_turns_off) {
      ASSERT_TRUE(desktop_.set(false));
    }
    switch (c.end) {
      case End::input:
        orvela.end_input();
        break;
      case End::quit:
        orvela.cmd("quit_app");
        orvela.end_input();
        break;
      case End::sigterm:
        orvela.signal(SIGTERM);
        break;
      case End::sighup:
        orvela.signal(SIGHUP);
        break;
      case End::kill:
        orvela.signal(SIGKILL);
        // Nothing put it back: the switch stays as the run left it.
        EXPECT_EQ(shown(desktop_.get()), shown(!c.person_turns_off)) << "right after the kill";
        break;
    }
  }
  if (c.end == End::kill) {
    // The next start holds it on again, and its end puts the person's value back.
    Orvela again(home_.path(), logs_.path() / "stderr-again");
    again.started();
    EXPECT_EQ(shown(desktop_.get()), "on") << "while Orvela runs again";
    again.end_input();
  }
  const bool expected = c.person && !c.person_turns_off;
  EXPECT_EQ(shown(desktop_.get()), shown(expected))
      << "after Orvela ended\n" << read_file(logs_.path() / "stderr")
      << read_file(logs_.path() / "stderr-again");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(note))) << "the note is left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DesktopAccessibilityKept,
    ::testing::Values(KeepCase{"OffEndOfInput", false, End::input, false},
                      KeepCase{"OnEndOfInput", true, End::input, false},
                      KeepCase{"OffQuit", false, End::quit, false},
                      KeepCase{"OffSigterm", false, End::sigterm, false},
                      KeepCase{"OnSigterm", true, End::sigterm, false},
                      KeepCase{"OffSighup", false, End::sighup, false},
                      KeepCase{"OffKill", false, End::kill, false},
                      KeepCase{"OnKill", true, End::kill, false},
                      KeepCase{"OnTurnedOffByThePerson", true, End::input, true},
                      KeepCase{"OffTurnedOffByThePerson", false, End::sigterm, true},
                      KeepCase{"OnTurnedOffByThePersonThenKill", true, End::kill, true}),
    [](const ::testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

// A session bus that is not there, or that takes the connection and never answers: the start says
// so in one line and goes on, and the end touches nothing.
class DesktopAccessibilityWithoutABus : public ::testing::TestWithParam<bool> {};

TEST_P(DesktopAccessibilityWithoutABus, IsOneLineAndOrvelaGoesOn) {
  SilentSocket silent;
  ASSERT_TRUE(silent.listening());
  TempDir home;
  TempDir logs;
  const std::string bus = GetParam() ? "unix:path=" + silent.path() : "unix:path=" + logs.path().string() + "/none";
  Orvela orvela(home.path(), logs.path() / "stderr", {{"DBUS_SESSION_BUS_ADDRESS", bus}});
  orvela.started();
  EXPECT_EQ(orvela.end_input(), 0);
  const std::string log = read_file(logs.path() / "stderr");
  size_t lines = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("desktop's accessibility") != std::string::npos) {
      ++lines;
      EXPECT_EQ(line.rfind("Orvela: the desktop's accessibility cannot be turned on: the session bus cannot be reached", 0), 0u)
          << line;
    }
  }
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Orvela" / "desktop_accessibility.json"));
}

INSTANTIATE_TEST_SUITE_P(Buses, DesktopAccessibilityWithoutABus, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Silent" : "Missing");
                         });

// Chromium as a person starts it, after Orvela turned the desktop's accessibility on: no
// accessibility switch of its own, a fresh profile, and only what it needs to run as root under
// Xvfb without the network. A person signs in on a local page, typing a name and a password while
// Orvela records: Orvela's accessibility facility sees the page's fields, the name is recorded
// and no character run of the password is anywhere in the data folder or the log.
TEST(ChromiumAsAPersonStartsIt, ShowsItsPageToOrvelaAndItsPasswordIsNotRecorded) {
  DesktopSwitch desktop;
  ASSERT_TRUE(desktop.set(false)) << "the accessibility bus cannot be reached";
  TempDir home;
  TempDir logs;
  TempDir profile;
  const std::filesystem::path page = logs.path() / "sign-in.html";
  std::ofstream(page) << "<!doctype html><title>Sign in</title>"
                         "<style>input{display:block;font-size:24px;margin:24px;width:400px}</style>"
                         "<label>Name<input id=name></label>"
                         "<label>Password<input id=password type=password></label>";
  Orvela orvela(home.path(), logs.path() / "stderr");
  orvela.started();
  ASSERT_EQ(shown(desktop.get()), "on") << read_file(logs.path() / "stderr");

  Child chromium({"chromium", "--no-sandbox", "--user-data-dir=" + profile.path().string(), "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--disable-gpu", "--window-position=0,0", "--window-size=1200,900",
                  "file://" + page.string()},
                 (logs.path() / "chromium").string());
  ASSERT_GT(chromium.pid(), 0);

  std::shared_ptr<platform::Accessibility> accessibility = platform::x11::make_accessibility();
  auto field = [&](bool password) -> std::optional<platform::Element> {
    Found<platform::Element> e = accessibility->find_first(platform::kWholeTree, [&](const platform::Element& el) {
      return el.control_type == platform::control_type::kEdit && el.is_password == password &&
             el.rect.width() > 4 && el.rect.height() > 4;
    });
    if (!e.found()) return std::nullopt;
    return e.value();
  };
  std::optional<platform::Element> name;
  std::optional<platform::Element> password;
  ASSERT_TRUE(eventually(
      [&] {
        name = field(false);
        password = field(true);
        return name && password;
      },
      60s))
      << "Chromium's page fields are not on the accessibility bus\n"
      << read_file(logs.path() / "chromium");
  const Found<platform::Element> under = accessibility->element_at(centre(password->rect));
  EXPECT_TRUE(under.found() && under.value().is_password) << describe(under);

  Person person;
  ASSERT_TRUE(person.start()) << person.error();
  orvela.cmd("start_session", R"({"taskHint":"Sign in"})");
  orvela.wait_ms(500);
  person.click_at(centre(name->rect).x, centre(name->rect).y);
  ASSERT_TRUE(eventually([&] {
    const Found<platform::Element> f = accessibility->focused_element();
    return f.found() && f.value().control_type == platform::control_type::kEdit && !f.value().is_password;
  })) << "the name field did not get the focus: " << describe(accessibility->focused_element());
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(person.type("alice"));
  std::this_thread::sleep_for(300ms);
  person.click_at(centre(password->rect).x, centre(password->rect).y);
  ASSERT_TRUE(eventually([&] {
    const Found<bool> p = accessibility->focused_is_password();
    return p.found() && p.value();
  })) << "the password field did not get the focus: " << describe(accessibility->focused_element());
  std::this_thread::sleep_for(300ms);
  const std::string secret = "qzxjvk";
  ASSERT_TRUE(person.type(secret));
  orvela.wait_ms(1000);
  const json::Value stopped = orvela.cmd("stop_session", R"({"title":null})");
  const std::filesystem::path session = stopped.find("session_dir")->as_string();
  for (int i = 0; i < 240 && orvela.cmd("get_processing_status").as_bool(); ++i) orvela.wait_ms(500);

  const std::string typed = typed_chars(session);
  EXPECT_EQ(typed, "alice") << read_file(session / "events.jsonl");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string content = read_file(entry.path());
    EXPECT_EQ(content.find(secret), std::string::npos) << entry.path();
    // In the texts no run of three of its characters either (the pictures' bytes may hold any).
    const std::string ext = entry.path().extension().string();
    if (ext != ".json" && ext != ".jsonl" && ext != ".txt" && ext != ".log") continue;
    for (size_t i = 0; i + 3 <= secret.size(); ++i) {
      EXPECT_EQ(content.find(secret.substr(i, 3)), std::string::npos) << entry.path() << " holds " << secret.substr(i, 3);
    }
  }
  EXPECT_EQ(read_file(logs.path() / "stderr").find(secret), std::string::npos);
  orvela.end_input();
  EXPECT_EQ(shown(desktop.get()), "off");
}

}  // namespace
}  // namespace orvela::desktop_test
