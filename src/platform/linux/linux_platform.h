// The Linux backend of the platform layer.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"

namespace orvela::platform::linux_backend {

// Where the account's home folder is looked up: the environment's HOME, and the home folder that
// the system's user database records for the account (the real user id).
struct HomeSources {
  std::function<std::optional<std::string>()> home_env;
  std::function<std::optional<std::string>()> user_database;
};

// HOME from the process environment and the user database through getpwuid_r.
HomeSources system_home_sources();

// The account's home folder: HOME when it is an absolute path; otherwise (unset, empty or
// relative) the user database's home folder when that is an absolute path. With neither, the
// error names both, so that a program refuses to start instead of putting its data in the working
// folder.
Result<std::filesystem::path> account_home(const HomeSources& sources = system_home_sources());

// The name of the first sound card in the text of /proc/asound/cards, whose card lines read
// " 0 [PCH            ]: HDA-Intel - HDA Intel PCH" (the name is the part after the driver and
// " - "); none when the text lists no card.
std::optional<std::string> first_sound_card(std::string_view cards);

// The system facility on Linux: the account's home folder (account_home, with this facility's
// environment), the real environment, the first sound card of /proc/asound/cards, and the
// memory and kernel release that the kernel reports.
class LinuxSystem final : public System {
 public:
  // Where the sound cards are listed.
  static constexpr const char* kSoundCards = "/proc/asound/cards";
  // The most of that file that is read.
  static constexpr size_t kMaxSoundCardsBytes = 64 * 1024;

  std::optional<std::filesystem::path> profile_folder() override;
  std::optional<std::string> env(const std::string& name) override;
  void set_env(const std::string& name, const std::string& value) override;
  void unset_env(const std::string& name) override;
  // None when the file is missing (no sound support) or lists no card; failed when it cannot be
  // read.
  Found<std::string> sound_device() override;
  // sysinfo's total RAM.
  std::optional<uint64_t> total_memory_bytes() override;
  // "Linux " and uname's release.
  std::string os_text() override;

 private:
  std::mutex env_mu_;
};

// The platform bundle for the desktop program on Linux.
Platform make_platform();

}  // namespace orvela::platform::linux_backend
