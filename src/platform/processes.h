// The processes facility: starting programs and stopping them by process id.
//
// A program is started directly, never through a command interpreter: the arguments reach it
// one by one, as given, so no text from a recording or a page can become a command.
//
// Threads: any thread, several at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/found.h"
#include "base/result.h"

namespace orvela::platform {

using ProcessId = uint32_t;

struct ProcessSpec {
  // The program: an absolute path, or a bare name looked up on the system's search path.
  std::filesystem::path program;
  std::vector<std::string> args;
  // Variables added to (or replacing those of) this process's environment for the child.
  std::vector<std::pair<std::string, std::string>> env;
  enum class Output {
    null,   // standard output and error go nowhere
    piped,  // standard output is kept (up to max_output_bytes) for state(); error goes nowhere
  };
  Output output = Output::null;
  size_t max_output_bytes = 64 * 1024;
};

struct ProcessState {
  bool running = false;
  // The exit code once the process has ended by itself; none while it runs or when it was ended
  // by a signal.
  std::optional<int> exit_code;
  // The standard output kept so far (piped output only), and whether more was cut off.
  std::string output;
  bool output_truncated = false;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // Starts the program and gives its process id. Failed when it cannot be started (not found,
  // not executable). The child is not waited for; state() tells how it goes.
  virtual Result<ProcessId> start(const ProcessSpec& spec) = 0;

  // Asks a process that this facility started to end, and ends it when it does not. Stopping a
  // process that has already ended succeeds; a process id this facility did not start fails.
  virtual Status stop(ProcessId pid) = 0;

  // The state of a process that this facility started; none for any other process id.
  virtual Found<ProcessState> state(ProcessId pid) = 0;

  // An installed application or program known by this name, as an absolute program path that
  // start() can run: a desktop entry whose name, executable or URI scheme handler is the name
  // (letter case ignored, with or without ".exe"), or a program of that file name in the system's
  // program folders. Never a program of the current folder or of the program's data folder, and
  // never a name that is a path or begins with "-". None when nothing installed has the name.
  virtual Found<std::filesystem::path> installed_program(const std::string& name) {
    (void)name;
    return kNone;
  }
};

}  // namespace orvela::platform
