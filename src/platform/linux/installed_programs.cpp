#include "platform/linux/installed_programs.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <system_error>

#include "base/fs.h"
#include "base/text.h"

namespace orvela::platform::linux_backend {

namespace {

using std::filesystem::path;

std::string without_exe(std::string name) {
  if (name.size() > 4 && text::to_lower(name.substr(name.size() - 4)) == ".exe") name.resize(name.size() - 4);
  return name;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool inside(const path& p, const path& folder) {
  const path a = p.lexically_normal();
  const path b = folder.lexically_normal();
  auto [end_b, end_a] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  if (end_b == b.end()) return true;
  // A folder given with a trailing separator ends in an empty element.
  return std::next(end_b) == b.end() && end_b->empty();
}

bool excluded(const path& p, const InstallPlaces& places) {
  return std::any_of(places.excluded.begin(), places.excluded.end(),
                     [&](const path& folder) { return !folder.empty() && inside(p, folder); });
}

// An absolute path of a regular, executable file outside the excluded folders.
bool runnable(const path& p, const InstallPlaces& places) {
  if (!p.is_absolute() || excluded(p, places)) return false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

// A program of that file name in the program folders.
std::optional<path> in_program_folders(const std::vector<std::string>& names, const InstallPlaces& places) {
  for (const path& folder : places.program_folders) {
    if (!folder.is_absolute()) continue;
    for (const std::string& n : names) {
      if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos) continue;
      const path p = folder / n;
      if (runnable(p, places)) return p;
    }
  }
  return std::nullopt;
}

// The file names a name may have on disk: as given, lower case, each with and without ".exe".
std::vector<std::string> file_names(const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& n : {name, without_exe(name), text::to_lower(name), text::to_lower(without_exe(name))}) {
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  }
  return out;
}

struct DesktopEntry {
  std::string name;
  std::string exec;
  std::vector<std::string> mime_types;
  bool hidden = false;
  bool application = true;
};

DesktopEntry parse_entry(std::string_view content) {
  DesktopEntry e;
  bool in_main = false;
  while (!content.empty()) {
    const size_t nl = content.find('\n');
    std::string_view line = trim(content.substr(0, nl));
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key == "Name") e.name = value;
    if (key == "Exec") e.exec = value;
    if (key == "Hidden") e.hidden = value == "true";
    if (key == "Type") e.application = value == "Application";
    if (key == "MimeType") {
      std::string_view rest = value;
      while (!rest.empty()) {
        const size_t semi = rest.find(';');
        const std::string_view m = trim(rest.substr(0, semi));
        if (!m.empty()) e.mime_types.emplace_back(text::to_lower(m));
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      }
    }
  }
  return e;
}

// The program of an Exec= line: its first word, unquoted.
std::string exec_program(std::string_view exec) {
  exec = trim(exec);
  if (exec.empty()) return {};
  if (exec.front() == '"') {
    std::string out;
    for (size_t i = 1; i < exec.size(); ++i) {
      const char c = exec[i];
      if (c == '"') return out;
      if (c == '\\' && i + 1 < exec.size()) {
        out.push_back(exec[++i]);
        continue;
      }
      out.push_back(c);
    }
    return {};  // an unterminated quote
  }
  return std::string(exec.substr(0, exec.find_first_of(" \t")));
}

// The path an entry's Exec= program runs from, when it can be run.
std::optional<path> resolve_exec(const DesktopEntry& e, const InstallPlaces& places) {
  const std::string program = exec_program(e.exec);
  if (program.empty() || program.front() == '-' || program.find('=') != std::string::npos) return std::nullopt;
  if (program.front() == '/') {
    if (runnable(path(program), places)) return path(program);
    return std::nullopt;
  }
  if (program.find('/') != std::string::npos) return std::nullopt;  // never relative to a folder
  return in_program_folders({program}, places);
}

// Calls `visit` for each desktop entry of the places, in order, until it answers a path.
std::optional<path> each_entry(const InstallPlaces& places,
                               const std::function<std::optional<path>(const DesktopEntry&)>& visit) {
  for (const path& dir : places.data_dirs) {
    if (!dir.is_absolute()) continue;
    const path apps = dir / "applications";
    std::error_code ec;
    std::filesystem::directory_iterator it(apps, ec);
    if (ec) continue;
    std::vector<path> files;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (files.size() >= kMaxDesktopEntries) break;
      const path& p = it->path();
      if (p.extension() == ".desktop") files.push_back(p);
    }
    std::sort(files.begin(), files.end());
    for (const path& f : files) {
      std::error_code kind;
      if (!std::filesystem::is_regular_file(f, kind)) continue;
      Result<std::string> text = fs::read_file(f, kMaxDesktopEntryBytes);
      if (!text.ok()) continue;
      const DesktopEntry e = parse_entry(*text);
      if (e.hidden || !e.application) continue;
      if (std::optional<path> found = visit(e)) return found;
    }
  }
  return std::nullopt;
}

bool valid_name(const std::string& name) {
  return !name.empty() && name.size() <= kMaxProgramNameBytes && name.front() != '-' && name != "." &&
         name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

}  // namespace

InstallPlaces install_places(const std::function<std::optional<std::string>(const char*)>& env) {
  InstallPlaces places;
  const std::optional<std::string> home = env("HOME");
  const bool has_home = home && !home->empty() && path(*home).is_absolute();
  if (std::optional<std::string> data_home = env("XDG_DATA_HOME"); data_home && path(*data_home).is_absolute()) {
    places.data_dirs.emplace_back(*data_home);
  } else if (has_home) {
    places.data_dirs.push_back(path(*home) / ".local" / "share");
  }
  std::string dirs = env("XDG_DATA_DIRS").value_or("");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::string_view rest = dirs;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view d = rest.substr(0, colon);
    if (!d.empty() && d.front() == '/') places.data_dirs.emplace_back(d);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  for (const char* f : {"/usr/local/bin", "/usr/bin", "/bin"}) places.program_folders.emplace_back(f);
  if (has_home) places.excluded.push_back(path(*home) / "Orvela");  // the program's data folder
  return places;
}

Found<path> find_installed_program(const std::string& name, const InstallPlaces& places) {
  if (!valid_name(name)) return kNone;
  if (name.back() == ':') {
    const std::string scheme = text::to_lower(name.substr(0, name.size() - 1));
    if (scheme.empty()) return kNone;
    const std::string handler = "x-scheme-handler/" + scheme;
    return Found<path>::from(each_entry(places, [&](const DesktopEntry& e) -> std::optional<path> {
      if (std::find(e.mime_types.begin(), e.mime_types.end(), handler) == e.mime_types.end()) return std::nullopt;
      return resolve_exec(e, places);
    }));
  }
  if (std::optional<path> p = in_program_folders(file_names(name), places)) return *p;
  const std::string wanted = text::to_lower(without_exe(name));
  return Found<path>::from(each_entry(places, [&](const DesktopEntry& e) -> std::optional<path> {
    const std::string exec_name = path(exec_program(e.exec)).filename().string();
    if (text::to_lower(without_exe(e.name)) != wanted && text::to_lower(without_exe(exec_name)) != wanted) {
      return std::nullopt;
    }
    return resolve_exec(e, places);
  }));
}

}  // namespace orvela::platform::linux_backend
