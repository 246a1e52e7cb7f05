// The words on the screen right now, as OCR reads them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/image/image.h"
#include "desktop/labels.h"
#include "platform/platform.h"
#include "replay/run.h"

namespace orvela::replay {

// The first display captured at full size as a complete RGBA bitmap; none when there is no
// display, the capture fails, or its pixels are short.
std::optional<platform::Bitmap> capture_rgba(const platform::Platform& p);
// The same as an image.
std::optional<image::Image> capture_screen(const platform::Platform& p);

// Captures the first display at full size and answers the words the OCR facility reads in it,
// each with the top-left corner of its box, in the facility's order. Empty when there is no
// display, the capture fails or is short of pixels, or nothing is read.
std::vector<desktop::ScreenLabel> ocr_screen_labels(const platform::Platform& p);
// The same for a capture of it already made (complete RGBA, as capture_rgba gives it).
std::vector<desktop::ScreenLabel> ocr_screen_labels(const platform::Platform& p, const platform::Bitmap& screen);

// The name of the screen image handed to the vision model, and the folder it is written in: a
// folder of the data folder, the user's alone (mode 0700).
inline constexpr const char* kReplayFrameName = "qx_replay_frame.jpg";
std::filesystem::path replay_frame_folder();

// A description of the screen by the vision model `model`: the first display shrunk to a 640 × 360
// JPEG (quality 60) written as kReplayFrameName in replay_frame_folder() (mode 0600, replacing
// whatever stood there without following a link), handed to the services' describe_screen, which
// blocks until the model answers or gives up, and deleted afterwards, also when anything failed.
// Nothing on every failure, and at once, without a capture, when the services have no
// describe_screen.
std::optional<std::string> describe_screen_for_replay(const platform::Platform& p, const Services& services,
                                                      const std::string& model);

}  // namespace orvela::replay
