// The system facility: the user's profile folder and the process environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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
};

}  // namespace orvela::platform
