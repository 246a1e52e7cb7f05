// The program's place in the user's session: its own executable and its start at log-on, and the
// console control events (interrupt, terminate, closing of the console) that end it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace orvela::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;

  // The path of the running executable; nothing when it cannot be determined.
  virtual std::optional<std::filesystem::path> current_exe() = 0;

  // Registers the executable to start at every log-on of the user, under the name and with the
  // user's own (limited) rights, replacing an earlier registration of that name. The error is a
  // description of the failure.
  virtual Status register_logon_start(const std::string& name,
                                      const std::filesystem::path& exe) = 0;
};

class ConsoleEvents {
 public:
  virtual ~ConsoleEvents() = default;

  // Installs the handler of the console control events. The handler runs on a thread of the
  // facility, once per event, one event after the other. Only one handler can be installed per
  // process; a second install fails.
  virtual Status install(std::function<void()> handler) = 0;
};

}  // namespace orvela::platform
