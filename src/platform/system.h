// The system facility: the user's profile folder, the process environment and the sound device.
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

  // The name of the machine's working sound device, as the system lists it; none when it has no
  // working one.
  virtual Found<std::string> sound_device() = 0;
};

}  // namespace orvela::platform
