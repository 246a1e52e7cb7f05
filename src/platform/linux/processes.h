// The processes facility on Linux: programs started with posix_spawn, no shell in between.
//
// - The program is an absolute path, or a bare name looked up on this process's PATH; a relative
//   path ("bin/x", "./x") is refused, so that nothing is ever run from the current folder.
// - The child's standard input reads /dev/null and its standard error goes to /dev/null; its
//   standard output goes to /dev/null or, piped, is read on a thread of its own and kept up to the
//   requested limit (the rest is read and dropped, so the child never blocks on a full pipe).
// - The child gets this process's environment with the requested variables added or replaced, the
//   default signal dispositions, an empty signal mask, no descriptor of ours but 0 to 2, and a
//   process group of its own.
// - Each child has a waiter thread that reaps it as soon as it ends: no child is left a zombie.
// - stop() sends SIGTERM to the child's process group, waits a short grace period, then sends
//   SIGKILL. Only processes this facility started are signalled, and only while they are known
//   not to have been reaped, so a process id that the system gave to another process since is
//   never hit.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/linux/installed_programs.h"
#include "platform/processes.h"

namespace orvela::platform::linux_backend {

class LinuxProcesses final : public Processes {
 public:
  // How long stop() waits after SIGTERM before it sends SIGKILL.
  static constexpr std::chrono::milliseconds kDefaultGrace{2000};
  // How long stop() waits after SIGKILL before it reports that the process did not end.
  static constexpr std::chrono::milliseconds kKillWait{5000};
  // How long the end of a child with piped output waits for the rest of its output (a process of
  // the child's own may hold the pipe open after the child ended).
  static constexpr std::chrono::milliseconds kOutputDrain{1000};
  // Ended processes whose state is kept for state(); the oldest are forgotten beyond this.
  static constexpr size_t kMaxEndedKept = 256;

  explicit LinuxProcesses(std::chrono::milliseconds grace = kDefaultGrace);
  // Processes still running are left running; their threads end with them.
  ~LinuxProcesses() override;

  Result<ProcessId> start(const ProcessSpec& spec) override;
  Status stop(ProcessId pid) override;
  Found<ProcessState> state(ProcessId pid) override;
  // An installed application or program (installed_programs.h), looked for in this machine's
  // places, or in the places set for a test.
  Found<std::filesystem::path> installed_program(const std::string& name) override;

  // The places installed_program looks in (none: this machine's, read from the environment on
  // each call).
  void set_install_places(std::optional<InstallPlaces> places);

  struct Shared;

 private:
  std::mutex places_mu_;
  std::optional<InstallPlaces> places_;
  std::chrono::milliseconds grace_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvela::platform::linux_backend
