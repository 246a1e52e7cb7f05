#include "platform/linux/linux_platform.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orvela::platform::linux_backend {

std::optional<std::filesystem::path> LinuxSystem::profile_folder() {
  if (auto home = env("HOME"); home && !home->empty() && (*home)[0] == '/') return std::filesystem::path(*home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> LinuxSystem::env(const std::string& name) {
  std::lock_guard<std::mutex> lock(env_mu_);
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void LinuxSystem::set_env(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(env_mu_);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void LinuxSystem::unset_env(const std::string& name) {
  std::lock_guard<std::mutex> lock(env_mu_);
  ::unsetenv(name.c_str());
}

Platform make_platform() {
  Platform p;
  p.system = std::make_shared<LinuxSystem>();
  p.clock = std::make_shared<SystemClock>();
  return p;
}

}  // namespace orvela::platform::linux_backend
