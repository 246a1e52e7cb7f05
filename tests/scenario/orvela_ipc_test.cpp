// The headless driver end to end: the line protocol, the stop paths with their stderr lines and
// exit codes, the clean-shutdown marker across starts, and the hand-over of a second start.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "driver_process.h"
#include "support/temp_dir.h"

namespace orvela::testing {
namespace {

using Lines = std::vector<std::string>;

const Lines kExitFlush = {"Zorvik: exit event \u2014 flushing data...", "Zorvik: brain.json saved",
                          "Zorvik: boxes.json saved", "Zorvik: .stopped marker written"};

const Lines kSignalFlush = {"Zorvik: shutdown signal \u2014 flushing data...",
                           "Zorvik: brain.json saved", "Zorvik: boxes.json saved",
                           "Zorvik: .stopped marker written", "Zorvik: data saved. Exiting."};

// Waits (briefly, in real time) until the driver has its console handler for the signal, then
// sends the signal. False when the handler never came.
bool send_when_handled(DriverProcess& d, int sig) {
  for (int i = 0; i < 2000 && !d.catches(sig); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!d.catches(sig)) return false;
  ::kill(d.pid(), sig);
  return true;
}

bool contains(const Lines& lines, const std::string& s) {
  return std::find(lines.begin(), lines.end(), s) != lines.end();
}

Lines tail(const Lines& lines, size_t n) {
  return Lines(lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end());
}

std::string read(const std::filesystem::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class OrvelaIpc : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return home_.path() / "Orvela"; }
  std::filesystem::path log(int n) const { return logs_.path() / ("stderr-" + std::to_string(n)); }

  TempDir home_;
  TempDir logs_;
};

TEST_F(OrvelaIpc, AnswersEachCallWithOneLineInTheProtocolFormat) {
  DriverProcess d(home_.path(), log(1));
  const std::pair<std::string, Lines> calls[] = {
      {R"({"cmd":"get_processing_status"})", {R"({"ok":false})"}},
      {R"({"cmd":"get_processing_status","args":{},"page":"recorder"})", {R"({"ok":false})"}},
      {R"({"cmd":"get_processing_status","args":null,"page":null})", {R"({"ok":false})"}},
      {R"({"cmd":"Get_processing_status"})",
       {R"({"err":"Command Get_processing_status not found"})"}},
      {R"({"cmd":"save_config","args":{"workerUrl":"https://w"}})",
       {R"({"err":"invalid args `workerSecret` for command `save_config`: command save_config missing required key workerSecret"})"}},
      {R"({"cmd":"save_config","args":{"workerUrl":"https://w","workerSecret":"s","analyticsEnabled":"no"}})",
       {R"({"err":"invalid args `analyticsEnabled` for command `save_config`: invalid type: string \"no\", expected a boolean"})"}},
      {R"({"cmd":"save_config","args":{"workerUrl":"https://w","workerSecret":"s\"1"}})",
       {R"({"ok":null})"}},
      {R"({"cmd":"load_config"})",
       {R"({"ok":{"worker_url":"https://w","worker_secret":"s\"1","install_id":null,"analytics_enabled":null,"ai_connections":null,"setup_complete":null}})"}},
      {R"({"cmd":"save_ai_connections","args":{"connections":[{"id":"1","name":"n","provider":"p","model":"m","enabled":true},{"id":"2"}]}})",
       {R"({"ok":null})"}},
      {R"({"cmd":"load_ai_connections"})",
       {R"({"ok":[{"api_key":null,"enabled":true,"id":"1","model":"m","name":"n","provider":"p"}]})"}},
      {R"({"cmd":"download_base_model"})",
       {R"({"event":"model_download_progress","payload":{"message":"Orvela Brain ready","percent":100,"stage":"ready"}})",
        R"({"ok":null})"}},
      {R"({"cmd":"set_app_icon","args":{"dark":true}})", {R"({"ok":null})"}},
      {R"({"cmd":"get_last_pattern_match"})", {R"({"ok":null})"}},
      {R"({"cmd":"clear_last_pattern_match"})", {R"({"ok":null})"}},
      {R"({"cmd":"delete_pattern","args":{"id":"../config"}})", {R"({"err":"Invalid id: ../config"})"}},
      {R"({"cmd":"get_patterns"})", {R"({"ok":[]})"}},
      {R"(not json)", {R"({"err":"invalid request: expected ident at line 1 column 2"})"}},
      {R"(["cmd"])", {R"({"err":"invalid request: expected a JSON object"})"}},
      {R"({"args":{}})", {R"({"err":"invalid request: `cmd` must be a string"})"}},
  };
  for (const auto& [in, want] : calls) EXPECT_EQ(d.call(in), want) << in;

  // Blank lines are no calls; the end of the input ends the driver without the exit flush.
  d.send("");
  d.send("   ");
  EXPECT_EQ(d.call(R"({"cmd":"get_processing_status"})"), Lines{R"({"ok":false})"});
  d.close_input();
  EXPECT_EQ(d.read_line(), std::nullopt) << "nothing after the last reply";
  const int status = d.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(data() / "brain1" / ".stopped"));
  const Lines err = d.stderr_lines();
  EXPECT_EQ(Lines(err.begin(), err.begin() + 4),
            (Lines{"Zorvik: autostart registered",
                   "AI brain: disabled by design - see Shimmy_removal_runbook.md",
                   "Zorvik: first start with this data folder",
                   "Zorvik: recorder pill set to no-activate + topmost"}));
  EXPECT_TRUE(contains(err, "Orvela: set_app_icon(dark=true) -> ok"));
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config" / "autostart"))
      << "the driver's log-on start is simulated";
}

TEST_F(OrvelaIpc, QuitAppRepliesThenFlushesMarksAndExitsWithZero) {
  {
    DriverProcess d(home_.path(), log(1));
    EXPECT_EQ(d.call(R"({"cmd":"quit_app"})"), Lines{R"({"ok":null})"});
    const int status = d.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(d.read_line(), std::nullopt);
    const Lines err = d.stderr_lines();
    EXPECT_EQ(tail(err, 5)[0].rfind("Zorvik: quit_app INVOKED", 0), 0u);
    EXPECT_EQ(tail(err, 4), kExitFlush);
    EXPECT_EQ(read(data() / "boxes.json"), "[]");
    EXPECT_TRUE(std::filesystem::exists(data() / "brain.json")) << "the brain rules were rebuilt";
    EXPECT_EQ(read(data() / "brain1" / ".stopped").size(), 15u);
  }
  {
    DriverProcess d(home_.path(), log(2));
    EXPECT_EQ(d.call(R"({"cmd":"get_processing_status"})"), Lines{R"({"ok":false})"});
    d.close_input();
    d.wait();
    const Lines err = d.stderr_lines();
    EXPECT_TRUE(contains(err, "Zorvik: cleared .stopped marker"));
    EXPECT_FALSE(contains(err, "Zorvik: previous session may have crashed"));
    EXPECT_FALSE(std::filesystem::exists(data() / "brain1" / ".stopped"));
  }
}

TEST_F(OrvelaIpc, AnInputThatEndsRightAfterQuitAppLetsTheExitFlushFinish) {
  for (int n = 1; n <= 3; ++n) {
    std::error_code ec;
    std::filesystem::remove_all(data(), ec);
    DriverProcess d(home_.path(), log(n));
    d.send(R"({"cmd":"quit_app"})");
    d.close_input();
    EXPECT_EQ(d.read_line(), std::optional<std::string>(R"({"ok":null})"));
    const int status = d.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tail(d.stderr_lines(), 4), kExitFlush) << n;
    EXPECT_EQ(read(data() / "boxes.json"), "[]") << n;
    EXPECT_EQ(read(data() / "brain1" / ".stopped").size(), 15u) << n;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data())) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
          << "a write was cut short: " << entry.path();
    }
  }
}

TEST_F(OrvelaIpc, ConsoleSignalsFlushMarkAndExitWithZero) {
  int n = 0;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    DriverProcess d(home_.path(), log(++n));
    EXPECT_EQ(d.call(R"({"cmd":"get_processing_status"})"), Lines{R"({"ok":false})"});
    ASSERT_TRUE(send_when_handled(d, sig)) << "the console handler is installed";
    const int status = d.wait();
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tail(d.stderr_lines(), 5), kSignalFlush) << sig;
    EXPECT_TRUE(std::filesystem::exists(data() / "brain1" / ".stopped"));
  }
}

TEST_F(OrvelaIpc, AnInputThatEndsRightAfterAConsoleSignalLetsTheFlushFinish) {
  int n = 0;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    std::error_code ec;
    std::filesystem::remove_all(data(), ec);
    DriverProcess d(home_.path(), log(++n));
    EXPECT_EQ(d.call(R"({"cmd":"get_processing_status"})"), Lines{R"({"ok":false})"});
    ASSERT_TRUE(send_when_handled(d, sig));
    for (int i = 0; i < 2000 && !contains(d.stderr_lines(),
                                          "Zorvik: shutdown signal \u2014 flushing data...");
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    d.close_input();
    const int status = d.wait();
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tail(d.stderr_lines(), 5), kSignalFlush) << sig;
    EXPECT_EQ(read(data() / "brain1" / ".stopped").size(), 15u) << sig;
  }
}

TEST_F(OrvelaIpc, AnEndWithoutFlushIsReportedAtTheNextStart) {
  {
    DriverProcess d(home_.path(), log(1));
    EXPECT_EQ(d.call(R"({"cmd":"quit_app"})"), Lines{R"({"ok":null})"});
    d.wait();
  }
  {
    DriverProcess d(home_.path(), log(2));
    EXPECT_EQ(d.call(R"({"cmd":"get_processing_status"})"), Lines{R"({"ok":false})"});
    ::kill(d.pid(), SIGKILL);
    d.wait();
  }
  DriverProcess d(home_.path(), log(3));
  EXPECT_EQ(d.call(R"({"cmd":"get_processing_status"})"), Lines{R"({"ok":false})"});
  d.close_input();
  d.wait();
  EXPECT_TRUE(contains(d.stderr_lines(), "Zorvik: previous session may have crashed"));
}

TEST_F(OrvelaIpc, ASecondStartHandsOverAndRefusesEveryLineWithExitCodeOne) {
  DriverProcess first(home_.path(), log(1));
  EXPECT_EQ(first.call(R"({"cmd":"get_processing_status"})"), Lines{R"({"ok":false})"});

  const std::string handed_over =
      R"({"err":"Orvela is already running; this start was handed over to it"})";
  {
    DriverProcess second(home_.path(), log(2));
    second.send(R"({"cmd":"get_processing_status"})");
    second.send("");
    second.send(R"({"cmd":"quit_app"})");
    second.send("not json");
    second.send(R"({"cmd":"load_config"})");
    second.close_input();
    EXPECT_EQ(second.read_line(), std::optional<std::string>(handed_over));
    EXPECT_EQ(second.read_line(), std::optional<std::string>(handed_over)) << "quit_app did not run";
    EXPECT_EQ(second.read_line(),
              std::optional<std::string>(R"({"err":"invalid request: expected ident at line 1 column 2"})"));
    EXPECT_EQ(second.read_line(), std::optional<std::string>(handed_over));
    EXPECT_EQ(second.read_line(), std::nullopt) << "one line per input line";
    const int status = second.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(contains(second.stderr_lines(),
                          "AI brain: disabled by design - see Shimmy_removal_runbook.md"))
        << "no set-up hook ran in the second start";
  }
  {
    // A handed-over start with nothing to answer still did not run the application.
    DriverProcess second(home_.path(), log(3));
    second.close_input();
    EXPECT_EQ(second.read_line(), std::nullopt);
    const int status = second.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }

  // Another home folder is another data folder: its own instance.
  TempDir other_home;
  DriverProcess other(other_home.path(), log(4));
  EXPECT_EQ(other.call(R"({"cmd":"get_processing_status"})"), Lines{R"({"ok":false})"});

  EXPECT_EQ(first.call(R"({"cmd":"get_processing_status"})"), Lines{R"({"ok":false})"});
  first.close_input();
  EXPECT_EQ(first.wait(), 0);
}

TEST_F(OrvelaIpc, CallsQueuedWhenTheApplicationExitsAreRefusedAndTheEndIsNotZero) {
  DriverProcess d(home_.path(), log(1));
  // One write: the calls after quit_app wait on the input while the application exits.
  d.send_raw(R"({"cmd":"quit_app"})"
             "\n"
             R"({"cmd":"get_processing_status"})"
             "\n\n"
             R"({"cmd":"save_config","args":{"workerUrl":"u","workerSecret":"s"}})"
             "\n");
  EXPECT_EQ(d.read_line(), std::optional<std::string>(R"({"ok":null})"));
  EXPECT_EQ(d.read_line(), std::optional<std::string>(R"({"err":"the application is exiting"})"));
  EXPECT_EQ(d.read_line(), std::optional<std::string>(R"({"err":"the application is exiting"})"));
  const int status = d.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(d.read_line(), std::nullopt);
  EXPECT_EQ(tail(d.stderr_lines(), 4), kExitFlush);
  EXPECT_EQ(read(data() / "brain1" / ".stopped").size(), 15u);
  EXPECT_FALSE(std::filesystem::exists(data() / "config.json")) << "a refused call ran";
}

// A call padded to exactly `bytes` bytes (without the line feed).
std::string padded_call(size_t bytes) {
  const std::string head = R"({"cmd":"get_processing_status","args":{"pad":")";
  const std::string tail = R"("}})";
  return head + std::string(bytes - head.size() - tail.size(), 'a') + tail;
}

TEST_F(OrvelaIpc, LinesOverSixteenMebibytesAreRefusedWithoutBeingHeld) {
  constexpr size_t kLimit = 16 * 1024 * 1024;
  const std::string refused = R"({"err":"invalid request: the line is longer than 16777216 bytes"})";
  DriverProcess d(home_.path(), log(1));
  // A line sixteen times the limit: what arrives of it is dropped as it comes.
  d.send_raw(std::string(16 * kLimit, 'x') + "\n");
  EXPECT_EQ(d.read_line(std::chrono::seconds(60)), std::optional<std::string>(refused));
  const std::optional<long> peak = d.peak_memory_kib();
  ASSERT_TRUE(peak.has_value());
  EXPECT_LT(*peak, 128 * 1024) << "KiB held at the peak, after a 256 MiB line";
  const std::pair<std::string, std::string> cases[] = {
      {padded_call(20 * 1000 * 1000), refused},
      {R"({"cmd":"get_processing_status"})", R"({"ok":false})"},
      {padded_call(kLimit), R"({"ok":false})"},
      {padded_call(kLimit + 1), refused},
      {std::string(kLimit + 1, ' '), refused},
      {R"({"cmd":"load_config"})", R"({"ok":null})"},
  };
  for (const auto& [line, want] : cases) {
    d.send_raw(line + "\n");
    EXPECT_EQ(d.read_line(std::chrono::seconds(60)), std::optional<std::string>(want))
        << line.size() << " bytes";
  }
  // An over-long last line without its line feed is refused at the end of the input.
  d.send_raw(std::string(kLimit + 10, '['));
  d.close_input();
  EXPECT_EQ(d.read_line(std::chrono::seconds(60)), std::optional<std::string>(refused));
  EXPECT_EQ(d.read_line(), std::nullopt);
  const int status = d.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(OrvelaIpc, WithoutHomeTheDataFolderIsInTheAccountsHomeFolderNotTheWorkingFolder) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const std::filesystem::path account_data = std::filesystem::path(pw->pw_dir) / "Orvela";
  if (std::filesystem::exists(account_data)) {
    GTEST_SKIP() << account_data << " exists: the account's own data folder is left alone";
  }
  struct RemoveAtEnd {
    std::filesystem::path p;
    ~RemoveAtEnd() {
      std::error_code ec;
      std::filesystem::remove_all(p, ec);
    }
  } cleanup{account_data};
  int n = 0;
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    TempDir cwd;
    DriverProcess d(DriverStart{home, cwd.path(), {}}, log(++n));
    EXPECT_EQ(d.call(R"({"cmd":"get_processing_status"})"), Lines{R"({"ok":false})"});
    d.close_input();
    EXPECT_EQ(d.wait(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << "something was written to the working folder";
    EXPECT_TRUE(std::filesystem::is_directory(account_data)) << n;
    std::error_code ec;
    std::filesystem::remove_all(account_data, ec);
  }
}

// The real-desktop switch without an X11 session: everything but recording and replay works, and
// those two say why; the simulated desktop's lines are refused, the real-time ones still run.
TEST_F(OrvelaIpc, TheRealDesktopSwitchWithoutAnX11SessionSaysWhyRecordingAndReplayCannotRun) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string reason;
  };
  const Case cases[] = {
      {{}, "Recording and replay need an X11 session: DISPLAY is not set."},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
       "Recording and replay need an X11 session: this is a Wayland session, where Orvela can "
       "neither see nor move other programs' windows. Log in with an X11 (Xorg) session to "
       "record and replay tasks."},
  };
  int n = 0;
  for (const Case& c : cases) {
    TempDir home;
    DriverStart start{home.path().string(), std::nullopt, c.env, {"DISPLAY", "WAYLAND_DISPLAY",
                                                                  "XDG_SESSION_TYPE"}, {"--x11"}};
    for (const auto& [k, v] : c.env) {
      start.unset_env.erase(std::remove(start.unset_env.begin(), start.unset_env.end(), k),
                            start.unset_env.end());
    }
    DriverProcess d(start, log(++n));
    EXPECT_EQ(d.call(R"({"cmd":"start_session","args":{}})"),
              Lines{R"({"err":")" + c.reason + R"("})"});
    EXPECT_EQ(d.call(R"({"cmd":"start_replay","args":{"patternId":"20250314093000000","variables":{}}})"),
              Lines{R"({"err":")" + c.reason + R"("})"});
    EXPECT_EQ(d.call(R"({"cmd":"get_patterns"})"), Lines{R"({"ok":[]})"});
    EXPECT_EQ(
        d.call(R"({"sim":"add_window","args":{}})"),
        Lines{R"({"err":"add_window: the driver runs on the real desktop, which has no simulated desktop and no virtual time; only \"wait\", \"now\" and \"settle\" run there"})"});
    EXPECT_EQ(
        d.call(R"({"sim":"clock","args":{"at":0}})"),
        Lines{R"({"err":"clock: the driver runs on the real desktop, which has no simulated desktop and no virtual time; only \"wait\", \"now\" and \"settle\" run there"})"});
    const Lines waited = d.call(R"({"sim":"wait","args":{"ms":1}})");
    ASSERT_EQ(waited.size(), 1u);
    EXPECT_NE(waited[0].find(R"("virtual":false)"), std::string::npos) << waited[0];
    d.close_input();
    d.wait();
    EXPECT_TRUE(contains(d.stderr_lines(), "Orvela: " + c.reason)) << d.stderr_text();
  }
}

// The libraries mapped into a running process whose file names start with one of the prefixes.
Lines mapped_libraries(pid_t pid, const Lines& prefixes) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  Lines found;
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string name = line.substr(slash + 1);
    for (const std::string& p : prefixes) {
      if (name.rfind(p, 0) == 0 && !contains(found, name)) found.push_back(name);
    }
  }
  return found;
}

// The X11 desktop facilities (GTK, Tesseract, the sound server, XCB) are loaded only by a start
// with the real-desktop switch: the plain driver's start stays light.
TEST_F(OrvelaIpc, OnlyTheRealDesktopSwitchLoadsTheDesktopLibraries) {
  const Lines heavy = {"libgtk-3.so", "libtesseract.so", "libpulse.so", "libxcb.so"};
  TempDir home;
  DriverStart start{home.path().string(), std::nullopt, {}, {"DISPLAY", "WAYLAND_DISPLAY",
                                                             "XDG_SESSION_TYPE"}};
  {
    DriverProcess d(start, log(1));
    ASSERT_EQ(d.call(R"({"cmd":"is_setup_complete"})").size(), 1u);
    EXPECT_EQ(mapped_libraries(d.pid(), heavy), Lines{});
    d.close_input();
    d.wait();
  }
#ifdef ORVELA_IPC_X11_PATH
  start.args = {"--x11"};
  DriverProcess d(start, log(2));
  ASSERT_EQ(d.call(R"({"cmd":"is_setup_complete"})").size(), 1u);
  EXPECT_EQ(mapped_libraries(d.pid(), heavy).size(), heavy.size()) << d.stderr_text();
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(d.pid()) + "/exe"),
            std::filesystem::path(ORVELA_IPC_X11_PATH));
  d.close_input();
  d.wait();
#endif
}

// The HTTP client's library and what it brings (TLS, Kerberos, LDAP, SSH), the archive decoder
// and what it brings (XML, ACL, compression), and the Unicode library with its data are loaded by
// their first use, not by the start; OpenSSL's large libcrypto not at all.
TEST_F(OrvelaIpc, TheStartLoadsNoHttpArchiveUnicodeOrOpenSslLibrary) {
  const Lines http = {"libcurl",      "libgnutls.so", "libkrb5.so",    "libldap",
                      "libssh2.so",   "libnghttp2.so", "libcrypto.so", "libssl.so",
                      "libarchive.so", "libxml2.so",   "libacl.so",    "libnettle.so",
                      "libicuuc.so",  "libicudata.so"};
  TempDir home;
  DriverStart start{home.path().string(), std::nullopt, {}, {"DISPLAY", "WAYLAND_DISPLAY",
                                                             "XDG_SESSION_TYPE"}};
  DriverProcess d(start, log(1));
  ASSERT_EQ(d.call(R"({"cmd":"is_setup_complete"})").size(), 1u);
  EXPECT_EQ(mapped_libraries(d.pid(), http), Lines{});
  d.close_input();
  d.wait();
}

#ifdef ORVELA_IPC_X11_PATH
// The real-desktop switch needs the sibling program next to the driver; without it the start
// fails with the reason and answers no line.
TEST_F(OrvelaIpc, TheRealDesktopSwitchWithoutItsProgramFailsWithTheReason) {
  TempDir bin;
  const std::filesystem::path copy = bin.path() / "orvela-ipc";
  std::filesystem::copy_file(ORVELA_IPC_PATH, copy);
  DriverStart start{home_.path().string(), std::nullopt, {}, {"DISPLAY"}, {"--x11"}, copy};
  DriverProcess d(start, log(1));
  EXPECT_EQ(d.read_line(), std::nullopt);
  const int status = d.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(contains(d.stderr_lines(), "orvela-ipc: --x11 needs the program " +
                                             (bin.path() / "orvela-ipc-x11").string() +
                                             ": No such file or directory"))
      << d.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(data())) << "nothing was set up";
}
#endif

}  // namespace
}  // namespace orvela::testing
