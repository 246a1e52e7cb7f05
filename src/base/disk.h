// The disk as the rest of the program sees it: free space, and private temporary folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/fs.h"
#include "base/result.h"

namespace orvela::fs {

// The free bytes of the file system that holds the path (blocks free, those kept for the
// administrator counted), capped at UINT64_MAX; nothing when the system cannot tell.
std::optional<uint64_t> free_space(const Path& path);

// The system's temporary folder (TMPDIR, else /tmp).
Path system_temp_folder();

// Creates a new folder "<prefix>XXXXXX" (six random characters) inside `parent`, mode 0700, that
// no other process has; the system's error text when it cannot be made.
Result<Path> make_private_temp_folder(const Path& parent, std::string_view prefix);

}  // namespace orvela::fs
