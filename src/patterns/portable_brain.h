// The portable brain: the learned data of the data folder as one ZIP archive, for moving it to
// another installation.
//
// export_brain writes the pattern files, brain.json, boxes.json and the training and replay-memory
// files of brain1 (not the replays' resume points), each deflated, plus a manifest.json.
// import_brain unpacks such an archive into the data folder and rebuilds the brain rules. The
// import writes only names that an export produces (patterns/<id>.json, brain.json, boxes.json,
// brain1/activities_merged.jsonl, brain1/training_data.jsonl, brain1/replay_memory/<id>.json,
// brain1/adapter/adapter_meta.json); every other name is skipped. It checks the entry-count and
// size limits against the archive's declared numbers before anything is held, reads each entry's
// data only up to its declared size, and rejects the import at an entry whose data is damaged
// (including a CRC mismatch). Every entry is checked and decoded into a staging folder inside the
// data folder before any file of the data folder is replaced, so a rejected import leaves the data
// folder as it was.
//
// Entries may be Stored, Deflate, bzip2, LZMA, XZ or Zstandard; encrypted entries are refused.
// The ZIP format itself is read and written by base/zip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ipc/command.h"
#include "base/result.h"
#include "store/pattern_store.h"
#include "store/replay_memory.h"

namespace orvela::patterns {

struct Services;

// Import limits: entries in the archive (the manifest included), declared bytes of one entry, and
// declared bytes of all written entries together. The export refuses to write an archive that the
// import would reject.
inline constexpr uint64_t kMaxArchiveEntries = 10000;
inline constexpr uint64_t kMaxEntryBytes = 64ull * 1024 * 1024;   // 67,108,864
inline constexpr uint64_t kMaxTotalBytes = 512ull * 1024 * 1024;  // 536,870,912
// The most bytes of the archive's central directory that the import reads: far more than the
// records of 10,000 entries with names of any length that an export produces.
inline constexpr uint64_t kMaxDirectoryBytes = 64ull * 1024 * 1024;
// The most bytes of manifest.json that the import reads; a larger manifest counts as unreadable.
inline constexpr uint64_t kMaxManifestBytes = 1024 * 1024;

inline constexpr const char* kManifestName = "manifest.json";
inline constexpr const char* kManifestVersion = "0.1.2";

// Writes the archive to the path (replacing a file there only once the archive is complete).
// The value is the reply "Brain exported — {} files"; the error is the rejection text.
Result<std::string> export_brain(const std::filesystem::path& export_path);

// Unpacks the archive at the path into the data folder and rebuilds the brain rules. The value is
// the reply "Brain imported — {} files. Ready to use!"; the error is the rejection text. While one
// of the running replays runs it refuses at once with "A replay is running": the run would
// overwrite the imported replay memory at its next save. The store is told of the pattern files
// put in place.
Result<std::string> import_brain(store::PatternStore& patterns, const store::RunningReplays& running,
                                 const std::filesystem::path& import_path);

// Whether an entry name is unsafe: it holds a NUL, or, read as a Windows path in which both "/"
// and "\" separate components, it starts with a drive prefix, at the root or with two separators,
// or its components ("." ignored, ".." one level up) climb above the start at some point.
bool is_unsafe_entry_name(std::string_view name);

// The path relative to the data folder of an entry name that an export produces, with "/" and
// "\" both read as separators; nothing for any other name.
std::optional<std::filesystem::path> carried_path(std::string_view name);

// Tests only: a function that the import calls with each staged file once its entry is decoded
// into it (on the thread that decoded it, before the checks on the decoded data); null for none.
using DecodeHook = void (*)(const std::filesystem::path& staged);
void set_decode_hook_for_tests(DecodeHook hook);

// Tests only: a function called with the staging folder of an import that succeeded, just before
// that folder (holding the replaced files' earlier versions) is removed; null for none.
using CleanupHook = void (*)(const std::filesystem::path& staging);
void set_cleanup_hook_for_tests(CleanupHook hook);

// Registers export_brain and import_brain (on the services' pattern store; it refuses while one of
// the services' running replays runs).
void register_archive_commands(ipc::CommandTable& table, const Services& services);

}  // namespace orvela::patterns
