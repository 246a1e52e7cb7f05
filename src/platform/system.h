// The system facility: the user's profile folder, the process environment, the machine's sound
// device and a few facts about the machine.
#pragma once

#include <cstdint>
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

  // The machine's total physical memory in bytes; none when the backend cannot tell.
  virtual std::optional<uint64_t> total_memory_bytes() { return std::nullopt; }

  // The operating system as the analytics messages name it: "Linux" and the kernel's release on
  // Linux ("Linux 6.1.0-18-amd64"); empty when the backend cannot tell.
  virtual std::string os_text() { return {}; }
};

}  // namespace orvela::platform
