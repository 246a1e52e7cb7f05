// Commands on the files of a finished session folder: its frames, their descriptions, the events
// of a frame's time slice, annotations, and the sensitive flags.
//
// Every folder that a page names is used only when it is an existing folder directly inside
// "sessions" of the data folder, once links are resolved; any other is refused. The files inside
// it are read only when they are regular files: a link there (or a pipe, a device) is unreadable,
// with the system's error text, and what it points to is never opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"

namespace orvela::recording {

inline constexpr const char* kAnnotationsFile = "annotations.json";

// The session folder that a page names, resolved; "Invalid session folder: {}" with the text as
// given for anything but an existing folder directly inside "sessions" of the data folder.
Result<std::filesystem::path> session_folder_from_page(std::string_view session_dir);

// The frame at a 0-based position in capture order as "data:image/jpeg;base64,{}"; "Frame not
// found" past the last frame; the system's error text when the folder or file cannot be read.
Result<std::string> frame_data_url(const std::filesystem::path& dir, uint64_t frame_index);

// The description text of the frame at a 0-based position (file frame_{:04}_desc.txt numbered
// from 1); empty when nothing stands at its name (a dangling link does stand there); the system's
// error text when it cannot be read as UTF-8.
Result<std::string> frame_description(const std::filesystem::path& dir, uint64_t frame_index);

// The events of the log that fall into one of `total_frames` equal slices of the logged times.
// Never fails: whatever cannot be read shrinks the answer, down to the empty list.
std::vector<json::Value> events_for_frame(const std::filesystem::path& dir, uint64_t frame_index,
                                          uint64_t total_frames);

// Writes the text as annotations.json of the folder.
Status save_annotations(const std::filesystem::path& dir, std::string_view data);

}  // namespace orvela::recording
