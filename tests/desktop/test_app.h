// The test application (test_app.cpp) as a test drives it: started as a child with pipes, its
// state lines read as they come; waiting in real time for what happens on the desktop; and its
// elements as the accessibility facility shows them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "platform/accessibility.h"
#include "platform/geometry.h"

extern char** environ;

namespace orvela::desktop_test {

// The path of the test application, as the build gives it.
inline const char* test_app_path() { return ORVELA_TEST_APP; }

class TestApp {
 public:
  // Starts the application (in the session of DISPLAY); false when it cannot be started. Another
  // test application of the same kind of state lines may be named, with its arguments.
  bool start(const char* path = test_app_path(), const std::vector<std::string>& args = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(path)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, path, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    return rc == 0;
  }

  ~TestApp() { stop(); }

  // Ends the application: its input closes, and after a second it is killed.
  void stop() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (pid_ > 0) {
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = 0;
          break;
        }
        ::usleep(10000);
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
      }
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  pid_t pid() const { return pid_; }

  // Sends one command line to the application (see test_app.cpp); false when it cannot be sent.
  bool send(const std::string& line) {
    const std::string text = line + "\n";
    return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // Waits until a state line for which `want` is true has come (the last state counts too), up to
  // the time-out; the state, or none.
  std::optional<json::Value> wait_state(const std::function<bool(const json::Value&)>& want,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (last_ && want(*last_)) return last_;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_line(static_cast<int>(left.count()))) return std::nullopt;
    }
  }

  // Waits for the first state line (the main window drawn).
  bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return wait_state([](const json::Value&) { return true; }, timeout).has_value();
  }

  // The last state line read, if any.
  const std::optional<json::Value>& last() const { return last_; }

  // A text field of a state ("" when missing).
  static std::string text(const json::Value& state, std::string_view key) {
    const json::Value* v = state.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  }
  static int64_t number(const json::Value& state, std::string_view key) {
    const json::Value* v = state.find(key);
    return v && v->is_number() ? v->as_i64() : -1;
  }

 private:
  bool read_line(int timeout_ms) {
    for (;;) {
      if (const size_t nl = buf_.find('\n'); nl != std::string::npos) {
        Result<json::Value> v = json::parse(std::string_view(buf_).substr(0, nl));
        buf_.erase(0, nl + 1);
        if (v.ok()) last_ = std::move(v.value());
        return true;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return false;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = 0;
  int in_ = -1;
  int out_ = -1;
  std::string buf_;
  std::optional<json::Value> last_;
};

// Polls every `every` (50 ms) until the test holds, up to the time-out; whether it came to hold.
inline bool eventually(const std::function<bool()>& test,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20),
                       std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (test()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

// The first element of that name in a tree (the node itself first, then its children in order);
// null when none.
inline const platform::Element* find_in(const platform::ElementNode& node, const std::string& name) {
  if (node.element.name == name) return &node.element;
  for (const platform::ElementNode& c : node.children) {
    if (const platform::Element* e = find_in(c, name)) return e;
  }
  return nullptr;
}

// The middle of the rectangle.
inline platform::Point centre(const platform::Rect& r) {
  return {static_cast<int32_t>(r.left + r.width() / 2), static_cast<int32_t>(r.top + r.height() / 2)};
}

// What the facility found, for a failure's message: the element's name, its process and whether it
// is a password field; or why there is none ("nothing" when it found none).
inline std::string describe(const Found<platform::Element>& f) {
  if (!f.found()) return f.failed() ? f.error() : "nothing";
  return "\"" + f.value().name + "\" of process " + std::to_string(f.value().process_id) +
         (f.value().is_password ? ", a password field" : "");
}

// Whether the point is in the rectangle (its right and bottom edges outside).
inline bool contains(const platform::Rect& r, platform::Point p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace orvela::desktop_test
