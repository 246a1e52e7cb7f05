#include "platform/linux/processes.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/linux_platform.h"
#include "support/temp_dir.h"

namespace orvela::platform::linux_backend {
namespace {

using namespace std::chrono_literals;

// The state once the process has ended (and its output was read); fails the test after 10 s.
ProcessState wait_end(Processes& p, ProcessId pid) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    Found<ProcessState> s = p.state(pid);
    EXPECT_TRUE(s.found());
    if (!s.found() || !s->running) return s.value_or(ProcessState{});
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "process " << pid << " did not end";
      return *s;
    }
    std::this_thread::sleep_for(1ms);
  }
}

// Whether a process id still names a process of ours that was not reaped (a zombie included).
bool unreaped_child(ProcessId pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Stops a process at the end of a test, whatever the test's outcome: no child outlives it.
struct StopAtEnd {
  Processes& p;
  ProcessId pid;
  ~StopAtEnd() { (void)p.stop(pid); }
};

ProcessSpec sh(const std::string& script, ProcessSpec::Output output = ProcessSpec::Output::piped) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.output = output;
  return spec;
}

TEST(LinuxProcesses, ArgumentsReachTheChildOneByOneAsGiven) {
  LinuxProcesses p;
  ProcessSpec spec;
  spec.program = "/bin/echo";
  spec.args = {"a b", "$HOME", "; rm -rf /", "*", "", "-n"};
  spec.output = ProcessSpec::Output::piped;
  Result<ProcessId> pid = p.start(spec);
  ASSERT_TRUE(pid.ok()) << pid.error();
  const ProcessState s = wait_end(p, *pid);
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.exit_code, 0);
  EXPECT_EQ(s.output, "a b $HOME ; rm -rf / *  -n\n");
  EXPECT_FALSE(s.output_truncated);

  // Each argument is one argument, whatever it holds.
  Result<ProcessId> count = p.start(sh("printf '%s|' \"$#\" \"$@\"", ProcessSpec::Output::piped));
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(wait_end(p, *count).output, "0|");
  ProcessSpec many = sh("printf '%s|' \"$#\" \"$@\"");
  many.args.insert(many.args.end(), {"sh", "x y", "'q'", "\"d\"", "a\nb"});
  Result<ProcessId> listed = p.start(many);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(wait_end(p, *listed).output, "4|x y|'q'|\"d\"|a\nb|");
}

TEST(LinuxProcesses, TheAddedEnvironmentReachesTheChildOverOurs) {
  ::setenv("ORVELA_PROC_KEPT", "ours", 1);
  ::setenv("ORVELA_PROC_REPLACED", "ours", 1);
  LinuxProcesses p;
  ProcessSpec spec = sh("printf '%s|%s|%s' \"$ORVELA_PROC_KEPT\" \"$ORVELA_PROC_REPLACED\" "
                        "\"$ORVELA_PROC_ADDED\"");
  spec.env = {{"ORVELA_PROC_REPLACED", "theirs"}, {"ORVELA_PROC_ADDED", "new value; $x"}};
  Result<ProcessId> pid = p.start(spec);
  ASSERT_TRUE(pid.ok()) << pid.error();
  EXPECT_EQ(wait_end(p, *pid).output, "ours|theirs|new value; $x");
  EXPECT_STREQ(::getenv("ORVELA_PROC_REPLACED"), "ours");
  ::unsetenv("ORVELA_PROC_KEPT");
  ::unsetenv("ORVELA_PROC_REPLACED");

  for (const char* bad : {"", "A=B"}) {
    ProcessSpec b = sh("true");
    b.env = {{bad, "x"}};
    EXPECT_FALSE(p.start(b).ok()) << bad;
  }
}

TEST(LinuxProcesses, ExitCodesAndOutputAreKeptUpToTheCap) {
  struct Case {
    std::string script;
    ProcessSpec::Output output;
    size_t cap;
    int exit_code;
    std::string kept;
    bool truncated;
  };
  const std::string big(200000, 'x');  // more than a pipe holds: the child must not block
  const Case cases[] = {
      {"printf hello; exit 3", ProcessSpec::Output::piped, 1024, 3, "hello", false},
      {"printf 0123456789", ProcessSpec::Output::piped, 10, 0, "0123456789", false},
      {"printf 0123456789abc", ProcessSpec::Output::piped, 10, 0, "0123456789", true},
      {"head -c 200000 /dev/zero | tr '\\0' x; exit 7", ProcessSpec::Output::piped, 100, 7,
       big.substr(0, 100), true},
      {"head -c 200000 /dev/zero | tr '\\0' x", ProcessSpec::Output::piped, 300000, 0, big, false},
      {"printf lost; echo err >&2; exit 1", ProcessSpec::Output::null, 1024, 1, "", false},
      {"echo only-errors >&2", ProcessSpec::Output::piped, 1024, 0, "", false},
      {"if read line; then printf got; else printf eof; fi", ProcessSpec::Output::piped, 1024, 0,
       "eof", false},
  };
  LinuxProcesses p;
  for (const Case& c : cases) {
    ProcessSpec spec = sh(c.script, c.output);
    spec.max_output_bytes = c.cap;
    Result<ProcessId> pid = p.start(spec);
    ASSERT_TRUE(pid.ok()) << pid.error();
    const ProcessState s = wait_end(p, *pid);
    EXPECT_EQ(s.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(s.output, c.kept) << c.script;
    EXPECT_EQ(s.output_truncated, c.truncated) << c.script;
    EXPECT_FALSE(unreaped_child(*pid)) << c.script;
  }
}

TEST(LinuxProcesses, StopEndsASleeperAndReapsIt) {
  LinuxProcesses p;
  ProcessSpec spec;
  spec.program = "/bin/sleep";
  spec.args = {"60"};
  Result<ProcessId> pid = p.start(spec);
  ASSERT_TRUE(pid.ok()) << pid.error();
  StopAtEnd guard{p, *pid};
  Found<ProcessState> running = p.state(*pid);
  ASSERT_TRUE(running.found());
  EXPECT_TRUE(running->running);
  EXPECT_FALSE(running->exit_code.has_value());

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.stop(*pid).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);  // SIGTERM was enough
  const Found<ProcessState> s = p.state(*pid);
  ASSERT_TRUE(s.found());
  EXPECT_FALSE(s->running);
  EXPECT_FALSE(s->exit_code.has_value());  // ended by a signal
  EXPECT_FALSE(unreaped_child(*pid));
  // Stopping it again succeeds.
  EXPECT_TRUE(p.stop(*pid).ok());
}

TEST(LinuxProcesses, AChildThatIgnoresTheRequestIsKilledAfterTheGracePeriod) {
  LinuxProcesses p(100ms);
  // The child says when it ignores SIGTERM, so the stop cannot come before the trap is set.
  ProcessSpec spec = sh("trap '' TERM; echo ready; while :; do sleep 1; done");
  Result<ProcessId> pid = p.start(spec);
  ASSERT_TRUE(pid.ok()) << pid.error();
  StopAtEnd guard{p, *pid};
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (p.state(*pid)->output.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(p.state(*pid)->output, "ready\n");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.stop(*pid).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_FALSE(p.state(*pid)->running);
  EXPECT_FALSE(unreaped_child(*pid));
}

TEST(LinuxProcesses, AChildThatEndsByItselfIsReapedWithoutBeingAsked) {
  LinuxProcesses p;
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "exit 0"};
  Result<ProcessId> pid = p.start(spec);
  ASSERT_TRUE(pid.ok());
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (unreaped_child(*pid) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(unreaped_child(*pid));
  EXPECT_EQ(wait_end(p, *pid).exit_code, 0);
}

TEST(LinuxProcesses, UnknownProcessIdsAreNeitherStoppedNorDescribed) {
  LinuxProcesses p;
  for (const ProcessId pid : {ProcessId{0}, ProcessId{1}, static_cast<ProcessId>(::getpid()),
                              ProcessId{4000000}}) {
    const Status s = p.stop(pid);
    ASSERT_FALSE(s.ok()) << pid;
    EXPECT_EQ(s.error(), "process " + std::to_string(pid) + " was not started here");
    EXPECT_TRUE(p.state(pid).none()) << pid;
  }
  // Another facility's process is not this one's.
  LinuxProcesses other;
  ProcessSpec spec;
  spec.program = "/bin/sleep";
  spec.args = {"60"};
  Result<ProcessId> pid = other.start(spec);
  ASSERT_TRUE(pid.ok());
  StopAtEnd guard{other, *pid};
  EXPECT_FALSE(p.stop(*pid).ok());
  EXPECT_TRUE(p.state(*pid).none());
  EXPECT_TRUE(other.state(*pid)->running);
  EXPECT_TRUE(other.stop(*pid).ok());
}

TEST(LinuxProcesses, AProgramThatCannotBeStartedFails) {
  testing::TempDir dir;
  const std::filesystem::path not_executable = dir.path() / "plain.txt";
  std::ofstream(not_executable) << "#!/bin/sh\necho no\n";
  struct Case {
    std::filesystem::path program;
    const char* text;  // the start of the error
  };
  const Case cases[] = {
      {"/no/such/program", "cannot start /no/such/program: "},
      {"orvela-no-such-program-anywhere", "cannot start orvela-no-such-program-anywhere: "},
      {not_executable, "cannot start "},
      {dir.path(), "cannot start "},
      {"bin/sh", "the program must be an absolute path or a bare name: bin/sh"},
      {"./sh", "the program must be an absolute path or a bare name: ./sh"},
      {"", "no program to start"},
  };
  LinuxProcesses p;
  for (const Case& c : cases) {
    ProcessSpec spec;
    spec.program = c.program;
    Result<ProcessId> pid = p.start(spec);
    ASSERT_FALSE(pid.ok()) << c.program;
    EXPECT_EQ(pid.error().rfind(c.text, 0), 0u) << pid.error();
  }
}

TEST(LinuxProcesses, ABareNameIsLookedUpOnTheSearchPath) {
  LinuxProcesses p;
  ProcessSpec spec;
  spec.program = "echo";
  spec.args = {"found"};
  spec.output = ProcessSpec::Output::piped;
  Result<ProcessId> pid = p.start(spec);
  ASSERT_TRUE(pid.ok()) << pid.error();
  EXPECT_EQ(wait_end(p, *pid).output, "found\n");
}

TEST(LinuxProcesses, TheChildGetsNoDescriptorOfOursAndReadsNothing) {
  // A descriptor of ours opened without close-on-exec does not reach the child.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int leaked = ::fcntl(opened, F_DUPFD, 100);  // above any the listing opens itself
  ::close(opened);
  ASSERT_GE(leaked, 100);
  LinuxProcesses p;
  Result<ProcessId> pid = p.start(sh("ls /proc/self/fd | sort -n | tr '\\n' ' '"));
  ASSERT_TRUE(pid.ok());
  const std::string fds = wait_end(p, *pid).output;
  ::close(leaked);
  // 0, 1, 2 and the descriptor ls opens for the listing itself.
  EXPECT_EQ(fds.rfind("0 1 2 ", 0), 0u) << fds;
  EXPECT_EQ(fds.find(" " + std::to_string(leaked) + " "), std::string::npos) << fds;
}

TEST(LinuxPlatform, TheBundleOffersTheProcessesFacility) {
  Platform bundle = make_platform();
  ASSERT_NE(bundle.processes, nullptr);
  ProcessSpec spec;
  spec.program = "/bin/echo";
  spec.args = {"hi"};
  spec.output = ProcessSpec::Output::piped;
  Result<ProcessId> pid = bundle.processes->start(spec);
  ASSERT_TRUE(pid.ok());
  EXPECT_EQ(wait_end(*bundle.processes, *pid).output, "hi\n");
}


// ---- Installed programs -------------------------------------------------------------------------

class InstalledPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path root = dir_.path();
    bin_ = root / "bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(root / "opt");
    std::filesystem::create_directories(root / "home" / "Orvela");
    std::filesystem::create_directories(root / "data1" / "applications");
    std::filesystem::create_directories(root / "data2" / "applications");
    program(bin_ / "tool");
    program(bin_ / "calcprog");
    program(root / "opt" / "editor app");
    program(root / "home" / "Orvela" / "evil");
    write(bin_ / "plain", "not a program\n", false);
    std::filesystem::create_symlink(bin_ / "tool", bin_ / "linked");
    entry("data1", "gnome-calculator.desktop",
          "[Desktop Entry]\nType=Application\nName=Calculator\nName[de]=Rechner\nExec=calcprog --flag %U\n"
          "MimeType=text/plain;x-scheme-handler/calculator;\n");
    entry("data1", "editor.desktop",
          "# an editor\n[Desktop Entry]\nName = Text Editor\nExec=\"" + (root / "opt" / "editor app").string() +
              "\" %F\n");
    entry("data1", "ghost.desktop", "[Desktop Entry]\nName=Ghost\nExec=tool\nHidden=true\n");
    entry("data1", "evil.desktop", "[Desktop Entry]\nName=Evil\nExec=" + (root / "home" / "Orvela" / "evil").string() + "\n");
    entry("data1", "relative.desktop", "[Desktop Entry]\nName=Rel\nExec=./tool\n");
    entry("data1", "link.desktop", "[Desktop Entry]\nName=Web\nType=Link\nExec=tool\n");
    entry("data1", "groups.desktop",
          "[Desktop Action side]\nName=Side\nExec=tool\n[Desktop Entry]\nName=Main\nExec=missing-program\n");
    entry("data1", "big.desktop", "[Desktop Entry]\nName=Big\nExec=tool\n#" + std::string(kMaxDesktopEntryBytes, 'x') + "\n");
    entry("data1", "notes.txt", "[Desktop Entry]\nName=Notes\nExec=tool\n");
    entry("data2", "second.desktop", "[Desktop Entry]\nName=Calculator\nExec=tool\nMimeType=x-scheme-handler/mailto\n");
    places_.data_dirs = {root / "data1", root / "data2", "relative-data"};
    places_.program_folders = {bin_, "relative-bin"};
    places_.excluded = {root / "home" / "Orvela"};
  }

  static void write(const std::filesystem::path& p, const std::string& text, bool executable) {
    std::ofstream(p) << text;
    std::filesystem::permissions(p, executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
  }
  static void program(const std::filesystem::path& p) { write(p, "#!/bin/sh\nexit 0\n", true); }
  void entry(const char* data, const char* name, const std::string& text) {
    write(dir_.path() / data / "applications" / name, text, false);
  }

  orvela::testing::TempDir dir_;
  std::filesystem::path bin_;
  InstallPlaces places_;
};

TEST_F(InstalledPrograms, ProgramFilesAndDesktopEntriesAreFoundByNameAndNothingElse) {
  const std::filesystem::path editor = dir_.path() / "opt" / "editor app";
  const std::pair<std::string, std::optional<std::filesystem::path>> cases[] = {
      // Program files of the program folders, links followed.
      {"tool", bin_ / "tool"},
      {"TOOL.exe", bin_ / "tool"},
      {"linked", bin_ / "linked"},
      {"calcprog", bin_ / "calcprog"},
      {"plain", std::nullopt},  // not executable
      // Desktop entries: by name, by the Exec program's file name, by URI scheme.
      {"calculator", bin_ / "calcprog"},
      {"Calculator.exe", bin_ / "calcprog"},
      {"calculator:", bin_ / "calcprog"},
      {"CALCULATOR:", bin_ / "calcprog"},
      {"mailto:", bin_ / "tool"},  // the second data folder
      {"text editor", editor},
      {"Editor App", editor},
      {"rechner", std::nullopt},  // a translated name
      {"ghost", std::nullopt},    // hidden
      {"evil", std::nullopt},     // inside the data folder
      {"rel", std::nullopt},      // a program relative to the current folder
      {"web", std::nullopt},      // not an application
      {"side", std::nullopt},     // not the main group
      {"main", std::nullopt},     // its program is nowhere
      {"big", std::nullopt},      // larger than an entry may be
      {"notes", std::nullopt},    // not a desktop entry
      {"nothing:", std::nullopt},
      // Names that are paths or options.
      {"", std::nullopt},
      {"-tool", std::nullopt},
      {"bin/tool", std::nullopt},
      {(bin_ / "tool").string(), std::nullopt},
      {"..", std::nullopt},
      {":", std::nullopt},
      {std::string(300, 'a'), std::nullopt},
  };
  LinuxProcesses p;
  p.set_install_places(places_);
  for (const auto& [name, want] : cases) {
    const Found<std::filesystem::path> got = p.installed_program(name);
    ASSERT_FALSE(got.failed()) << name;
    EXPECT_EQ(got.found() ? std::optional<std::filesystem::path>(*got) : std::nullopt, want) << name;
  }
  // What it answers, the facility can start.
  const Result<ProcessId> pid = p.start(ProcessSpec{.program = p.installed_program("Text Editor").value()});
  ASSERT_TRUE(pid.ok()) << pid.error();
  EXPECT_EQ(wait_end(p, *pid).exit_code, 0);
}

TEST(InstallPlacesTest, TheMachinesPlacesComeFromTheEnvironment) {
  std::map<std::string, std::string> env = {{"HOME", "/h"}, {"XDG_DATA_DIRS", "/a:relative::/b/"}};
  auto read = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  InstallPlaces places = install_places(read);
  EXPECT_EQ(places.data_dirs, (std::vector<std::filesystem::path>{"/h/.local/share", "/a", "/b/"}));
  EXPECT_EQ(places.program_folders, (std::vector<std::filesystem::path>{"/usr/local/bin", "/usr/bin", "/bin"}));
  EXPECT_EQ(places.excluded, std::vector<std::filesystem::path>{"/h/Orvela"});

  env = {{"XDG_DATA_HOME", "/x/share"}, {"XDG_DATA_DIRS", ""}};
  places = install_places(read);
  EXPECT_EQ(places.data_dirs, (std::vector<std::filesystem::path>{"/x/share", "/usr/local/share", "/usr/share"}));
  EXPECT_EQ(places.program_folders, (std::vector<std::filesystem::path>{"/usr/local/bin", "/usr/bin", "/bin"}));
  EXPECT_TRUE(places.excluded.empty());
}

}  // namespace
}  // namespace orvela::platform::linux_backend
