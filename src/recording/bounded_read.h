// Reading files of a session folder with a size bound, so that a damaged or hostile file cannot
// make the program hold more than it expects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace orvela::recording {

// Event logs larger than this are treated as unreadable (about 2.5 million events of 100 bytes;
// a recording of many hours stays far below it). Holding a log costs a few times its size once it
// is parsed, so the bound keeps an analysis within a few gigabytes at the very worst.
inline constexpr uint64_t kMaxEventLogBytes = 256ull << 20;
// Frame files (1280x720 JPEGs of a few hundred kilobytes) and anchor sources.
inline constexpr uint64_t kMaxFrameFileBytes = 64ull << 20;
// The sensitive-flag file, descriptions and other small text files of a session.
inline constexpr uint64_t kMaxSmallFileBytes = 16ull << 20;

// Reads a regular file whole when it holds at most `max_bytes`. Fails with the system's
// description for a missing or unreadable file, and with "{name} is larger than {max} bytes" for a
// bigger one (checked before anything is read, and again while reading in case it grew).
Result<std::string> read_file_at_most(const std::filesystem::path& path, uint64_t max_bytes);

// The same, and the content must be valid UTF-8 ("stream did not contain valid UTF-8").
Result<std::string> read_text_at_most(const std::filesystem::path& path, uint64_t max_bytes);

}  // namespace orvela::recording
