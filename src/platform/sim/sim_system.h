// Simulated system facilities: a profile folder and an environment held in memory, and programs
// that are started only on paper.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "platform/platform.h"
#include "platform/sim/sim_controls.h"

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

// Processes of a simulated system: nothing runs, but a start behaves as the system's would.
// A program exists when it is an installed application (the lookup that the bundle points at the
// desktop's applications) or a declared program (ProgramSpec); a start of any other program fails
// as the system says it: "cannot start PROGRAM: No such file or directory (os error 2)". An
// application's process runs until it is stopped; a declared program's ends at once with its exit
// code and output, or runs until stopped. Safe from any thread.
class SimProcesses final : public Processes {
 public:
  // The first process id handed out.
  static constexpr ProcessId kFirstPid = 2000;

  Result<ProcessId> start(const ProcessSpec& spec) override;
  Status stop(ProcessId pid) override;
  Found<ProcessState> state(ProcessId pid) override;
  // An installed application whose executable's file name or one of whose aliases is the name
  // (letter case ignored, with or without ".exe"): its executable path; else an installed declared
  // program of that file name: its program. None for a name that is a path or begins with "-".
  // Fails while the failure switch is set.
  Found<std::filesystem::path> installed_program(const std::string& name) override;

  // Makes later starts and lookups fail with the text (none: work again). Failed starts are not
  // recorded.
  void set_failure(std::optional<std::string> error);
  // The declared programs (replacing the earlier ones), and the programs declared now.
  void set_programs(std::vector<ProgramSpec> programs);
  std::vector<ProgramSpec> programs() const;
  // For test doubles that start programs without declaring them: true makes a start of any
  // program succeed, the process running until a test finishes or stops it (false at start).
  void set_every_program_exists(bool exists);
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
  // The installed applications: the executable path of the first application that a start of the
  // program (a path or a name) puts on screen, none when no application matches. Called outside
  // the facility's lock.
  using ApplicationLookup = std::function<std::optional<std::string>(std::string_view program)>;
  void set_application_lookup(ApplicationLookup lookup);

 private:
  struct Entry {
    ProcessSpec spec;
    ProcessState state;
  };
  // Ends a process with the exit code and output; called with mu_ held.
  static void end_locked(Entry& e, int exit_code, std::string_view output);

  mutable std::mutex mu_;
  std::optional<std::string> failure_;
  StartListener listener_;
  ApplicationLookup applications_;
  std::vector<ProgramSpec> programs_;
  bool every_program_exists_ = false;
  ProcessId next_pid_ = kFirstPid;
  std::map<ProcessId, Entry> processes_;
  std::vector<ProcessId> order_;
  std::vector<ProcessId> stopped_;
};

// A simulated platform bundle: a SimSystem with the given profile folder, a virtual clock, one
// SimDesktop behind every desktop facility (no windows, an empty 1920×1080 screen), SimProcesses
// whose starts reach the desktop (a started application's windows open), whose installed
// applications are the desktop's, and through which the desktop's own launches go, and a SimShell
// with no application built.
Platform make_platform(std::optional<std::filesystem::path> profile, int64_t start_wall_ns = 0);

// The simulated desktop behind a bundle that make_platform built; null for any other bundle.
std::shared_ptr<SimDesktop> sim_desktop(const Platform& p);
// The simulated processes of such a bundle; null for any other bundle.
std::shared_ptr<SimProcesses> sim_processes(const Platform& p);
// The simulated system facility of such a bundle; null for any other bundle.
std::shared_ptr<SimSystem> sim_system(const Platform& p);

}  // namespace orvela::platform::sim
