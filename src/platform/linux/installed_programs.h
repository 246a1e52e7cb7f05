// Installed applications and programs on Linux, found by name: what a launch may start.
//
// A name is looked for, in this order:
// - as a program file in the system's program folders (InstallPlaces::program_folders): a regular,
//   executable file of that name (letter case as given, then lower case; with or without ".exe");
// - among the desktop entries of the data folders' "applications" folders (InstallPlaces::
//   data_dirs, the user's own first): an entry whose Name= or whose Exec= program's file name is
//   the name (letter case ignored, with or without ".exe"), or, for a name ending in ":" (a URI
//   scheme), an entry whose MimeType= lists "x-scheme-handler/SCHEME".
// The answer is an absolute path that the processes facility can run: the program file, or the
// entry's Exec= program (an absolute path, or a bare name found in the program folders). Never a
// program of the current folder (relative paths are never answered), never one inside an excluded
// folder (the program's data folder), and never for a name that is a path or begins with "-".
// Nothing goes through a shell; desktop entries are read up to kMaxDesktopEntryBytes each, at most
// kMaxDesktopEntries of each folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/found.h"

namespace orvela::platform::linux_backend {

inline constexpr size_t kMaxDesktopEntryBytes = 64 * 1024;
inline constexpr size_t kMaxDesktopEntries = 4096;
inline constexpr size_t kMaxProgramNameBytes = 255;

struct InstallPlaces {
  // Folders whose "applications" subfolder holds desktop entries, in order of precedence.
  std::vector<std::filesystem::path> data_dirs;
  // Folders of installed programs, in order of precedence.
  std::vector<std::filesystem::path> program_folders;
  // Folders that nothing answered may lie in.
  std::vector<std::filesystem::path> excluded;
};

// The places of this machine: the data folders $XDG_DATA_HOME (default ~/.local/share) and
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share; relative entries are ignored); the program
// folders /usr/local/bin, /usr/bin and /bin (never the search path's other folders, such as ones in
// the home folder that any program of the user can write); the data folder ~/Orvela excluded. `env` reads a variable (none when unset).
InstallPlaces install_places(const std::function<std::optional<std::string>(const char*)>& env);

// The installed program known by the name (see above); none when nothing installed has it.
Found<std::filesystem::path> find_installed_program(const std::string& name, const InstallPlaces& places);

}  // namespace orvela::platform::linux_backend
