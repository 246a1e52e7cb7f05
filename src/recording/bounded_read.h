// The size bounds of the files of a session folder that the analysis and the session-file
// commands read (with fs::read_file's limit), so that a damaged or hostile file cannot make the
// program hold more than it expects.
#pragma once

#include <cstdint>

namespace orvela::recording {

// Event logs larger than this are treated as unreadable (about 2.5 million events of 100 bytes;
// a recording of many hours stays far below it). Logs are read as a stream (EventLogStream), so
// what a reader holds does not grow with the file; the bound keeps the time of one reading (a few
// seconds) in check.
inline constexpr uint64_t kMaxEventLogBytes = 256ull << 20;
// Frame files (1280x720 JPEGs of a few hundred kilobytes) and anchor sources.
inline constexpr uint64_t kMaxFrameFileBytes = 64ull << 20;
// The sensitive-flag file, descriptions and other small text files of a session.
inline constexpr uint64_t kMaxSmallFileBytes = 16ull << 20;

}  // namespace orvela::recording
