#include "platform/linux/autostart.h"

#include <unistd.h>

#include <system_error>
#include <vector>

#include "base/fs.h"

namespace orvela::platform::linux_backend {

Result<std::string> desktop_exec_value(const std::filesystem::path& exe) {
  const std::string path = exe.string();
  std::string quoted = "\"";
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return err("the executable path holds a control character");
    switch (c) {
      case '"':
      case '`':
      case '$':
      case '\\':
        quoted += '\\';
        quoted += c;
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  // The entry file's own escapes for a string value.
  std::string value;
  for (const char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

Result<std::string> autostart_entry(const std::string& name, const std::filesystem::path& exe) {
  Result<std::string> exec = desktop_exec_value(exe);
  if (!exec.ok()) return err(exec.error());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + name + "\n"
         "Exec=" + exec.value() + "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

XdgAutostart::XdgAutostart(std::shared_ptr<System> system) : system_(std::move(system)) {}

std::optional<std::filesystem::path> XdgAutostart::current_exe() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buf.size()) {
      return std::filesystem::path(std::string(buf.data(), static_cast<size_t>(n)));
    }
    if (buf.size() >= (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::filesystem::path> XdgAutostart::autostart_dir() {
  if (auto config = system_->env("XDG_CONFIG_HOME"); config && !config->empty() && (*config)[0] == '/') {
    return std::filesystem::path(*config) / "autostart";
  }
  if (auto home = system_->profile_folder()) return *home / ".config" / "autostart";
  return std::nullopt;
}

Status XdgAutostart::register_logon_start(const std::string& name,
                                          const std::filesystem::path& exe) {
  const std::optional<std::filesystem::path> dir = autostart_dir();
  if (!dir) return err("no configuration folder");
  Result<std::string> entry = autostart_entry(name, exe);
  if (!entry.ok()) return err(entry.error());
  if (Status s = fs::create_dirs(*dir); !s.ok()) return s;
  return fs::write_file_atomic(*dir / (name + ".desktop"), entry.value());
}

}  // namespace orvela::platform::linux_backend
