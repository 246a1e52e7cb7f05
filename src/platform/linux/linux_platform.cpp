#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/fd.h"
#include "base/fs.h"
#include "base/text.h"
#include "platform/linux/processes.h"

namespace orvela::platform::linux_backend {

namespace {

bool absolute(const std::optional<std::string>& p) { return p && !p->empty() && (*p)[0] == '/'; }

std::optional<std::string> user_database_home() {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

}  // namespace

HomeSources system_home_sources() {
  return HomeSources{
      [] {
        const char* v = std::getenv("HOME");
        return v ? std::optional<std::string>(v) : std::nullopt;
      },
      &user_database_home};
}

Result<std::filesystem::path> account_home(const HomeSources& sources) {
  if (std::optional<std::string> home = sources.home_env ? sources.home_env() : std::nullopt;
      absolute(home)) {
    return std::filesystem::path(*home);
  }
  if (std::optional<std::string> home =
          sources.user_database ? sources.user_database() : std::nullopt;
      absolute(home)) {
    return std::filesystem::path(*home);
  }
  return err("no home folder: HOME is unset, empty or relative, and the user database has no home "
             "folder for user id " +
             std::to_string(::getuid()));
}

std::optional<std::filesystem::path> LinuxSystem::profile_folder() {
  Result<std::filesystem::path> home =
      account_home(HomeSources{[this] { return env("HOME"); }, &user_database_home});
  if (!home.ok()) return std::nullopt;
  return home.value();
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

std::optional<std::string> first_sound_card(std::string_view cards) {
  size_t start = 0;
  while (start < cards.size()) {
    size_t end = cards.find('\n', start);
    if (end == std::string_view::npos) end = cards.size();
    const std::string_view line = cards.substr(start, end - start);
    start = end + 1;
    // A card line: spaces, the card number, " [id]: driver - name".
    size_t i = line.find_first_not_of(' ');
    if (i == std::string_view::npos || line[i] < '0' || line[i] > '9') continue;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i >= line.size() || line[i] != ' ') continue;
    const size_t bracket = line.find("]: ", i);
    if (bracket == std::string_view::npos) continue;
    std::string_view rest = line.substr(bracket + 3);
    if (const size_t dash = rest.find(" - "); dash != std::string_view::npos) rest = rest.substr(dash + 3);
    std::string name = text::trim(rest);
    if (name.empty()) continue;
    return name;
  }
  return std::nullopt;
}

Found<std::string> LinuxSystem::sound_device() {
  fs::UniqueFd file(fs::open_retry(kSoundCards, O_RDONLY | O_CLOEXEC));
  if (!file) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return kNone;
    return err(std::string("cannot read ") + kSoundCards + ": " + fs::os_error_text(e));
  }
  std::string text;
  char buf[4096];
  while (text.size() < kMaxSoundCardsBytes) {
    const ssize_t n = ::read(file.get(), buf, std::min(sizeof buf, kMaxSoundCardsBytes - text.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::string("cannot read ") + kSoundCards + ": " + fs::os_error_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return Found<std::string>::from(first_sound_card(text));
}

std::optional<uint64_t> LinuxSystem::total_memory_bytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.totalram) * (info.mem_unit ? info.mem_unit : 1);
}

std::string LinuxSystem::os_text() {
  struct utsname names {};
  if (::uname(&names) != 0) return "Linux";
  return std::string("Linux ") + names.release;
}

Platform make_platform() {
  Platform p;
  p.system = std::make_shared<LinuxSystem>();
  p.clock = std::make_shared<SystemClock>();
  p.processes = std::make_shared<LinuxProcesses>();
  return p;
}

}  // namespace orvela::platform::linux_backend
