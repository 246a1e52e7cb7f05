// The data folder and the helpers that every subsystem shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvela::store {

using Path = std::filesystem::path;

inline constexpr const char* kDataFolderName = "Orvela";
inline constexpr const char* kOldDataFolderName = "Zorvik";

// The data folder. The first call after start_data_dir finds it (see init_data_dir) under the
// profile folder given there; every later call returns a copy of the same path.
Path data_dir();

// Gives the profile folder that the data folder is found under (none: the working folder) and
// forgets a folder found before: the next data_dir call finds it afresh. A program calls it once,
// at its start, with its platform's profile folder; a test calls it for each case.
void start_data_dir(std::optional<Path> profile_folder);

// Finds the data folder under a profile folder (or under "." when there is none): moves an older
// "Zorvik" folder into place the first time "Orvela" is missing, and creates the folder. Writes
// the migration lines to the log. data_dir runs this once per process.
// `rename_folder` moves the old folder (rename(2) semantics); tests pass a failing one.
using RenameFn = int (*)(const char* from, const char* to);
Path init_data_dir(const std::optional<Path>& profile_folder, RenameFn rename_folder = nullptr);

// The application name that a window title ends with: the text after the last " - ", trimmed of
// Unicode white space, or the whole title trimmed.
std::string app_from_title(std::string_view title);

// brain1/task_memory.jsonl in the data folder; creates nothing.
Path task_memory_path();

// brain1 in the data folder.
Path brain_dir();

// Removes the temporary files that whole-file writes of an earlier process left behind when it was
// stopped or crashed in the middle of one (some may hold a copy of the configuration). Looks in the
// folders that the store writes whole files into: the data folder, "patterns", "brain1",
// "brain1/replay_memory", "brain1/adapter" and every folder directly inside "sessions" (links are
// not followed). Only names of the writer's temporary pattern are touched (fs::is_temp_file_name).
// Logs one line when any was removed. Returns how many were removed. Run once at start.
size_t remove_leftover_temp_files();

}  // namespace orvela::store
