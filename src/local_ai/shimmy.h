// The Shimmy model server: the program beside this program's own executable, started as a child
// bound to 127.0.0.1 on its port (the servers' Shimmy address: 11435) with the default model file
// of the data folder, the user's on/off switch (the marker file "shimmy.disabled" in the data
// folder), the readiness wait after a start, and stopping the child again.
//
// The child is started and stopped only through the platform's processes facility, by its process
// id. The data folder is never a place from which the program is run: only the model file and the
// marker lie there.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "base/json/value.h"
#include "base/result.h"
#include "base/rt.h"
#include "local_ai/servers.h"
#include "platform/platform.h"
#include "platform/processes.h"

namespace orvela::local_ai {

inline constexpr const char* kShimmyProgramName = "shimmy";
inline constexpr const char* kShimmyModelFileName = "qwen2.5-0.5b-instruct-q4_k_m.gguf";
inline constexpr const char* kShimmyDisabledMarker = "shimmy.disabled";
// The environment variable that tells the server its model file.
inline constexpr const char* kShimmyModelVariable = "SHIMMY_BASE_GGUF";

// The child process record of a started Shimmy server: the facility that started it and its id.
struct ShimmyChild {
  std::shared_ptr<platform::Processes> processes;
  platform::ProcessId pid = 0;
};

// The Shimmy server that one run of the application started, and the readiness waits after its
// starts. The application makes one and hands it to the commands and to its exit path; tests make
// their own. The readiness waits run on detached threads that may outlive it: each holds the count
// of running waits it belongs to.
class ShimmyServer {
 public:
  ShimmyServer();
  ShimmyServer(const ShimmyServer&) = delete;
  ShimmyServer& operator=(const ShimmyServer&) = delete;

  // The recorded child; none before the first start and after a stop.
  std::optional<ShimmyChild> child() const;
  // Records a started child, replacing the recorded one (which is not stopped).
  void record(ShimmyChild child);
  // Takes the child out and, when there was one, stops it by its process id through the facility
  // that started it, and writes "Shimmy stopped" to the log. Does nothing when none is recorded; a
  // failure to stop the process is ignored.
  void stop();

  // Starts the readiness wait (wait_for_shimmy) on a detached thread of its own; nothing when that
  // thread cannot be started.
  void start_readiness_wait(const LocalServers& servers);
  // Waits (in real time, at most `limit`) until no readiness wait of this server runs. True when
  // none does.
  bool wait_readiness_checks(std::chrono::milliseconds limit);

 private:
  Guarded<std::optional<ShimmyChild>> child_;
  std::shared_ptr<rt::WorkGauge> ready_waits_;
};

// The port, "http://127.0.0.1:<port>" and "127.0.0.1:<port>" of the servers' Shimmy address.
uint16_t shimmy_port(const LocalServers& servers);
std::string shimmy_base_url(const LocalServers& servers);
std::string shimmy_bind_address(const LocalServers& servers);

// "shimmy" in the folder of this program's executable (or the folder the servers' settings name);
// the empty path when that folder cannot be determined or lies inside the data folder.
std::filesystem::path shimmy_exe_path(const LocalServers& servers);
// models/qwen2.5-0.5b-instruct-q4_k_m.gguf in the data folder.
std::filesystem::path default_model_path();
// shimmy.disabled in the data folder.
std::filesystem::path shimmy_disabled_marker();

// check_shimmy: {model_exists, model_path, path, port, running, shimmy_exists}; `running` when the
// listing answers, or when both files exist whatever it answered. Probes once.
json::Value check_shimmy(const LocalServers& servers);

// get_shimmy_enabled: whether the marker is absent.
bool get_shimmy_enabled();

// set_shimmy_enabled. false: writes the marker ("disabled") and stops the child recorded in
// `shimmy`; a failed write is the error and stops nothing. true: deletes the marker (a failure
// ignored) and starts the server unless the program or the model file is missing or something
// already answers on the port; each of those, and a failed start, is a log line and still success.
// A started server is recorded in `shimmy`, and its readiness is reported by a thread of its own.
// The server is started through the platform bundle's processes facility.
Status set_shimmy_enabled(const platform::Platform& p, ShimmyServer& shimmy, const LocalServers& servers,
                          bool enabled);

// stop_shimmy_for_update: stops the recorded child (nothing else: no process is ended by name).
void stop_shimmy_for_update(ShimmyServer& shimmy);

// The readiness wait after a start: up to 30 times, one second's pause and a probe of the
// listing; logs "Shimmy ready on port <port>" at the first answer, else "Shimmy failed to start in
// 30s".
void wait_for_shimmy(const LocalServers& servers);

}  // namespace orvela::local_ai
