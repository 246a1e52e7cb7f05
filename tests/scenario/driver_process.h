// Runs the headless driver orvela-ipc as a child process: writes its input lines, reads its output
// lines (with a time-out, so a broken driver fails the test instead of hanging it), collects its
// standard error in a file, and waits for its exit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace orvela::testing {

// How a driver is started.
struct DriverStart {
  // HOME (absent: HOME is removed from the environment).
  std::optional<std::string> home;
  // The working folder (absent: the test's).
  std::optional<std::filesystem::path> cwd;
  std::map<std::string, std::string> extra_env;
  // Variables removed from the environment.
  std::vector<std::string> unset_env;
  // The driver's arguments after its name.
  std::vector<std::string> args;
  // The program run (absent: the built orvela-ipc).
  std::optional<std::filesystem::path> program;
};

class DriverProcess {
 public:
  // Starts the driver with HOME set to the given folder, TZ=UTC, and the extra variables.
  DriverProcess(const std::filesystem::path& home, const std::filesystem::path& stderr_file,
                std::map<std::string, std::string> extra_env = {})
      : DriverProcess(DriverStart{home.string(), std::nullopt, std::move(extra_env)}, stderr_file) {}

  DriverProcess(const DriverStart& start, const std::filesystem::path& stderr_file)
      : stderr_file_(stderr_file) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    if (start.home) {
      env["HOME"] = *start.home;
    } else {
      env.erase("HOME");
    }
    env["TZ"] = "UTC";
    env.erase("XDG_CONFIG_HOME");
    env["ORVELA_ANALYTICS_URL"] = "http://127.0.0.1:9";
    for (const auto& [k, v] : start.extra_env) env[k] = v;
    for (const std::string& k : start.unset_env) env.erase(k);
    std::vector<std::string> entries;
    for (auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : entries) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (start.cwd) posix_spawn_file_actions_addchdir_np(&actions, start.cwd->c_str());
    std::string path = start.program ? start.program->string() : std::string(ORVELA_IPC_PATH);
    std::vector<std::string> arg_texts = start.args;
    std::vector<char*> argv{path.data()};
    for (std::string& a : arg_texts) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("posix_spawn");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  ~DriverProcess() {
    close_input();
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    ::close(stdout_);
  }

  pid_t pid() const { return pid_; }

  void send(const std::string& line) { send_raw(line + "\n"); }

  // Writes bytes as they are (a large input in several writes, as the pipe takes it).
  void send_raw(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(stdin_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("write to the driver failed");
      text.remove_prefix(static_cast<size_t>(n));
    }
  }

  void close_input() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The next output line; nothing at the end of the output or after the time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  // Sends a call and answers its output lines up to and including the reply line; each line is
  // waited for at most the time-out.
  std::vector<std::string> call(const std::string& line,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    send(line);
    std::vector<std::string> out;
    while (auto l = read_line(timeout)) {
      out.push_back(*l);
      if (l->rfind("{\"event\":", 0) != 0) break;
    }
    return out;
  }

  // Waits for the exit (at most the time-out; then kills); answers the wait status.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 5);
    }
    exited_ = true;
    return status;
  }

  // Whether the process has a handler installed for the signal.
  bool catches(int sig) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) == 0) {
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (sig - 1)) & 1ULL;
      }
    }
    return false;
  }

  // The most memory the process has held so far (its peak resident set), in KiB.
  std::optional<long> peak_memory_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return std::nullopt;
  }

  std::string stderr_text() const {
    std::ifstream f(stderr_file_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  std::vector<std::string> stderr_lines() const {
    std::vector<std::string> lines;
    std::stringstream s(stderr_text());
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
  }

 private:
  std::filesystem::path stderr_file_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

}  // namespace orvela::testing
