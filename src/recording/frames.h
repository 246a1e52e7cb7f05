// Frame files of a session folder: their names and their listing in capture order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/image/image.h"

namespace orvela::recording {

// Bounds for decoding a frame file: frames are 1280x720; anything up to an 8K screen is
// accepted.
inline constexpr image::DecodeLimits kFrameDecodeLimits{16384, 16384, 40ull * 1024 * 1024};

// "frame_0001.jpg": the frame number zero-padded to at least four digits.
std::string frame_file_name(uint64_t number);
// "frame_0001_desc.txt": the description of the frame at a 1-based position.
std::string frame_description_name(uint64_t position);

// Whether a folder entry's file name is a frame file: extension exactly "jpg" and a stem that is
// valid text starting with "frame_".
bool is_frame_file_name(std::string_view file_name);

// The frame files of a folder in capture order: by frame number, then by name (so frame_10000.jpg
// follows frame_9999.jpg). Entries that cannot be read are skipped. Failed when the folder cannot
// be listed.
struct FrameListing {
  bool listed = false;
  std::string error;  // the system's description of the failure when not listed
  std::vector<std::filesystem::path> files;
};
FrameListing list_frame_files(const std::filesystem::path& dir);

}  // namespace orvela::recording
