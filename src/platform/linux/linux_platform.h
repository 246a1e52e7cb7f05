// The Linux backend of the platform layer.
#pragma once

#include <mutex>

#include "platform/platform.h"

namespace orvela::platform::linux_backend {

// The system facility on Linux: $HOME (or the password database) and the real environment.
class LinuxSystem final : public System {
 public:
  std::optional<std::filesystem::path> profile_folder() override;
  std::optional<std::string> env(const std::string& name) override;
  void set_env(const std::string& name, const std::string& value) override;
  void unset_env(const std::string& name) override;

 private:
  std::mutex env_mu_;
};

// The platform bundle for the desktop program on Linux.
Platform make_platform();

}  // namespace orvela::platform::linux_backend
