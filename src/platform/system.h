// The system facility: the user's profile folder, the process environment and the machine's
// sound device.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/found.h"

namespace orvela::platform {

class System {
 public:
  virtual ~System() = default;

  // The user's profile folder (the home folder on Linux); nothing when it cannot be determined.
  virtual std::optional<std::filesystem::path> profile_folder() = 0;

  // Environment variables of this process.
  virtual std::optional<std::string> env(const std::string& name) = 0;
  virtual void set_env(const std::string& name, const std::string& value) = 0;
  virtual void unset_env(const std::string& name) = 0;

  // The name of the machine's first working sound device; none when it has none (or the backend
  // cannot tell); failed when the system's device list cannot be read.
  virtual Found<std::string> sound_device() { return kNone; }
};

}  // namespace orvela::platform
