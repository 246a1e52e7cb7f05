// The real process (orvela-ipc, as tests/scenario/driver_process.h starts it) driven by the
// benchmarks: the files of a fresh data folder, the lines of a replay, and a driver on virtual time
// that remembers the last reply and counts the bytes of its output lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "scenario/driver_process.h"

namespace orvela::bench {

// The id of the one pattern of a benchmark's data folder.
constexpr const char* kPatternId = "20250314093000000";

// Writes a file whole, with the folders it needs; whether it was written.
inline bool write_text(const std::filesystem::path& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The file of the pattern kPatternId in the data folder of a HOME folder.
inline std::filesystem::path pattern_file(const std::filesystem::path& home) {
  return home / "Orvela" / "patterns" / (std::string(kPatternId) + ".json");
}

inline bool is_ok(const std::string& reply) { return reply.rfind(R"({"ok":)", 0) == 0; }

// start_replay of the pattern kPatternId, without variables, from its first step or resumed at a
// step (0-based).
inline std::string start_replay_line(std::optional<uint64_t> resume_from = std::nullopt) {
  return std::string(R"({"cmd":"start_replay","args":{"patternId":")") + kPatternId + R"(","variables":{})" +
         (resume_from ? R"(,"resumeFromStep":)" + std::to_string(*resume_from) : std::string()) + "}}";
}

// Moves virtual time on.
inline std::string wait_line(int64_t ms) { return R"({"sim":"wait","args":{"ms":)" + std::to_string(ms) + "}}"; }

// A driver on a HOME folder. Each line waits at most the line time-out for its reply. The driver
// ends, its input closed, at end() or else when it goes.
class Driver {
 public:
  Driver(const std::filesystem::path& home, const std::filesystem::path& stderr_file,
         std::chrono::milliseconds line_timeout)
      : d_(home, stderr_file), line_timeout_(line_timeout) {}
  ~Driver() { end(std::chrono::seconds(30)); }

  // Sets virtual time and loads the scene; the first line answered with anything but "ok" and
  // that answer ("<line> answered <reply>"), or empty when both went through.
  std::string start(const std::string& scene) {
    for (const std::string& line : {std::string(R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})"),
                                    std::string(R"({"sim":"load_scene","args":)") + scene + "}"}) {
      if (!is_ok(call(line))) return line + " answered " + last;
    }
    return "";
  }

  // The call's reply line (the events before it counted and dropped); empty when none came.
  std::string call(const std::string& line) {
    const std::vector<std::string> out = d_.call(line, line_timeout_);
    for (const std::string& l : out) stdout_bytes_ += l.size() + 1;
    last = out.empty() ? std::string() : out.back();
    return last;
  }
  // The real seconds of one call.
  double timed_call(const std::string& line) {
    const auto t0 = std::chrono::steady_clock::now();
    call(line);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  // Closes the driver's input and waits for its exit (at most `timeout`; then it is killed).
  void end(std::chrono::milliseconds timeout) {
    if (ended_) return;
    ended_ = true;
    d_.close_input();
    d_.wait(timeout);
  }

  // The process's peak resident memory so far, in MiB.
  double peak_mib() const { return static_cast<double>(d_.peak_memory_kib().value_or(0)) / 1024.0; }
  pid_t pid() const { return d_.pid(); }
  // The bytes of the output lines so far.
  uint64_t stdout_bytes() const { return stdout_bytes_; }

  std::string last;  // the last reply

 private:
  testing::DriverProcess d_;
  std::chrono::milliseconds line_timeout_;
  uint64_t stdout_bytes_ = 0;
  bool ended_ = false;
};

}  // namespace orvela::bench
