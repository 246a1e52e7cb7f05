// Start at log-on on a Linux desktop: an XDG autostart entry, "{name}.desktop" in the folder
// "autostart" of the user's configuration folder ($XDG_CONFIG_HOME, or ".config" in the home
// folder). Desktop sessions start every such entry when the user logs on; the entry runs the
// executable with the user's own rights.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/host.h"
#include "platform/system.h"

namespace orvela::platform::linux_backend {

// The Exec value of a desktop entry that runs the executable with no arguments: the path in
// double quotes with the quoting rules of desktop entries ('"', '`', '$' and '\' escaped inside
// the quotes, '%' doubled), then the escapes of a string value ('\' doubled). Fails for a path
// holding a control character, which an entry cannot carry.
Result<std::string> desktop_exec_value(const std::filesystem::path& exe);

// The whole text of the autostart entry.
Result<std::string> autostart_entry(const std::string& name, const std::filesystem::path& exe);

class XdgAutostart final : public Autostart {
 public:
  // Paths come from the system facility (the environment and the profile folder).
  explicit XdgAutostart(std::shared_ptr<System> system);

  // /proc/self/exe, resolved.
  std::optional<std::filesystem::path> current_exe() override;
  // Writes the entry atomically, creating the folders it needs.
  Status register_logon_start(const std::string& name, const std::filesystem::path& exe) override;

  // The folder of the entries; nothing when neither $XDG_CONFIG_HOME (absolute) nor the profile
  // folder is known.
  std::optional<std::filesystem::path> autostart_dir();

 private:
  std::shared_ptr<System> system_;
};

}  // namespace orvela::platform::linux_backend
