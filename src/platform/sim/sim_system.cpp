#include "platform/sim/sim_system.h"

#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_shell.h"

namespace orvela::platform::sim {

SimSystem::SimSystem(std::optional<std::filesystem::path> profile) : profile_(std::move(profile)) {}

std::optional<std::filesystem::path> SimSystem::profile_folder() {
  std::lock_guard<std::mutex> lock(mu_);
  return profile_;
}

void SimSystem::set_profile_folder(std::optional<std::filesystem::path> profile) {
  std::lock_guard<std::mutex> lock(mu_);
  profile_ = std::move(profile);
}

std::optional<std::string> SimSystem::env(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = env_.find(name);
  if (it == env_.end()) return std::nullopt;
  return it->second;
}

void SimSystem::set_env(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  env_[name] = value;
}

void SimSystem::unset_env(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  env_.erase(name);
}

Platform make_platform(std::optional<std::filesystem::path> profile, int64_t start_wall_ns) {
  Platform p;
  p.system = std::make_shared<SimSystem>(std::move(profile));
  p.clock = std::make_shared<VirtualClock>(start_wall_ns);
  p.desktop = std::make_shared<SimDesktop>();
  p.shell = std::make_shared<SimShell>();
  return p;
}

}  // namespace orvela::platform::sim
