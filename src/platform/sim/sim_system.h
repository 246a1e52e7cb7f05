// Simulated system facility: a profile folder and an environment held in memory.
#pragma once

#include <map>
#include <mutex>

#include "platform/platform.h"

namespace orvela::platform::sim {

class SimSystem final : public System {
 public:
  explicit SimSystem(std::optional<std::filesystem::path> profile = std::nullopt);

  std::optional<std::filesystem::path> profile_folder() override;
  std::optional<std::string> env(const std::string& name) override;
  void set_env(const std::string& name, const std::string& value) override;
  void unset_env(const std::string& name) override;

  void set_profile_folder(std::optional<std::filesystem::path> profile);

 private:
  std::mutex mu_;
  std::optional<std::filesystem::path> profile_;
  std::map<std::string, std::string> env_;
};

}  // namespace orvela::platform::sim

namespace orvela::platform::sim {

// A simulated platform bundle: a SimSystem with the given profile folder, a virtual clock, a
// SimDesktop with no windows and a SimShell with no application built.
Platform make_platform(std::optional<std::filesystem::path> profile, int64_t start_wall_ns = 0);

}  // namespace orvela::platform::sim
