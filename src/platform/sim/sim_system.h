// Simulated system facilities: a profile folder and an environment held in memory, and programs
// that are started only on paper.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "platform/platform.h"

namespace orvela::platform::sim {

class SimDesktop;

class SimSystem final : public System {
 public:
  explicit SimSystem(std::optional<std::filesystem::path> profile = std::nullopt);

  std::optional<std::filesystem::path> profile_folder() override;
  std::optional<std::string> env(const std::string& name) override;
  void set_env(const std::string& name, const std::string& value) override;
  void unset_env(const std::string& name) override;
  Found<std::string> sound_device() override;
  std::optional<uint64_t> total_memory_bytes() override;
  std::string os_text() override;

  // The name of a simulated machine's sound device.
  static constexpr const char* kDefaultSoundDevice = "Simulated Audio Device";
  // A simulated machine's memory and system.
  static constexpr uint64_t kDefaultMemoryBytes = uint64_t{16} << 30;
  static constexpr const char* kDefaultOsText = "Linux 6.1.0-sim";

  void set_profile_folder(std::optional<std::filesystem::path> profile);
  // The sound device's name (kDefaultSoundDevice at start; none: the machine has none).
  void set_sound_device(std::optional<std::string> name);
  // The total memory (none: the machine cannot tell) and the OS text.
  void set_total_memory_bytes(std::optional<uint64_t> bytes);
  void set_os_text(std::string text);

 private:
  std::mutex mu_;
  std::optional<std::filesystem::path> profile_;
  std::map<std::string, std::string> env_;
  std::optional<std::string> sound_device_ = std::string(kDefaultSoundDevice);
  std::optional<uint64_t> total_memory_ = kDefaultMemoryBytes;
  std::string os_text_ = kDefaultOsText;
};

// Processes that are recorded, not run: a start gives the next process id and the process runs
// until a test finishes it or it is stopped. Safe from any thread.
class SimProcesses final : public Processes {
 public:
  // The first process id handed out.
  static constexpr ProcessId kFirstPid = 2000;

  Result<ProcessId> start(const ProcessSpec& spec) override;
  Status stop(ProcessId pid) override;
  Found<ProcessState> state(ProcessId pid) override;

  // Makes later starts fail with the text (none: succeed again). Failed starts are not recorded.
  void set_failure(std::optional<std::string> error);
  // The specs of the processes started so far, oldest first, with their ids.
  std::vector<std::pair<ProcessId, ProcessSpec>> started() const;
  // The ids that stop() was called for, in order.
  std::vector<ProcessId> stopped() const;
  // The program ends by itself with the exit code, having written the output (kept when its
  // output is piped, up to its limit). Answers false for an unknown or already ended process.
  bool finish(ProcessId pid, int exit_code, std::string_view output = {});

  // Called after each successful start, outside the facility's lock, on the starting thread (the
  // bundle hands starts to the simulated desktop, which opens the started application's windows).
  using StartListener = std::function<void(ProcessId, const ProcessSpec&)>;
  void set_start_listener(StartListener listener);

 private:
  struct Entry {
    ProcessSpec spec;
    ProcessState state;
  };
  mutable std::mutex mu_;
  std::optional<std::string> failure_;
  StartListener listener_;
  ProcessId next_pid_ = kFirstPid;
  std::map<ProcessId, Entry> processes_;
  std::vector<ProcessId> order_;
  std::vector<ProcessId> stopped_;
};

// A simulated platform bundle: a SimSystem with the given profile folder, a virtual clock, one
// SimDesktop behind every desktop facility (no windows, an empty 1920×1080 screen), SimProcesses
// whose starts reach the desktop (a started application's windows open) and through which the
// desktop's own launches go, and a SimShell with no application built.
Platform make_platform(std::optional<std::filesystem::path> profile, int64_t start_wall_ns = 0);

// The simulated desktop behind a bundle that make_platform built; null for any other bundle.
std::shared_ptr<SimDesktop> sim_desktop(const Platform& p);
// The simulated processes of such a bundle; null for any other bundle.
std::shared_ptr<SimProcesses> sim_processes(const Platform& p);
// The simulated system facility of such a bundle; null for any other bundle.
std::shared_ptr<SimSystem> sim_system(const Platform& p);

}  // namespace orvela::platform::sim
