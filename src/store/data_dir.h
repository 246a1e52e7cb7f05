// The data folder and the helpers that every subsystem shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvela::store {

using Path = std::filesystem::path;

inline constexpr const char* kDataFolderName = "Orvela";
inline constexpr const char* kOldDataFolderName = "Zorvik";

// The data folder. The first call in the process finds it (see init_data_dir) from the profile
// folder of the installed platform; every call returns a copy of the same path.
Path data_dir();

// Finds the data folder under a profile folder (or under "." when there is none): moves an older
// "Zorvik" folder into place the first time "Orvela" is missing, and creates the folder. Writes
// the migration lines to the log. data_dir runs this once per process.
// `rename_folder` moves the old folder (rename(2) semantics); tests pass a failing one.
using RenameFn = int (*)(const char* from, const char* to);
Path init_data_dir(const std::optional<Path>& profile_folder, RenameFn rename_folder = nullptr);

// Tests only: forgets the process-wide data folder so that the next data_dir call finds it again.
void reset_data_dir_for_tests();

// Wall-clock milliseconds since 1970 by the process clock; 0 before 1970.
uint64_t now_ms();

// The application name that a window title ends with: the text after the last " - ", trimmed of
// Unicode white space, or the whole title trimmed.
std::string app_from_title(std::string_view title);

// brain1/task_memory.jsonl in the data folder; creates nothing.
Path task_memory_path();

// brain1 in the data folder.
Path brain_dir();

}  // namespace orvela::store
