// The words on the screen right now, as OCR reads them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/labels.h"
#include "platform/platform.h"
#include "replay/run.h"

namespace orvela::replay {

// Captures the first display at full size and answers the words the OCR facility reads in it,
// each with the top-left corner of its box, in the facility's order. Empty when there is no
// display, the capture fails or is short of pixels, or nothing is read.
std::vector<desktop::ScreenLabel> ocr_screen_labels(const platform::Platform& p);

// A description of the screen by the vision model `model`: the first display shrunk to a 640 × 360
// JPEG (quality 60) in a folder of the user's own, readable by the user alone, handed to the
// services' describe_screen and deleted afterwards. Nothing on every failure.
std::optional<std::string> describe_screen_for_replay(const platform::Platform& p, const Services& services,
                                                      const std::string& model);

}  // namespace orvela::replay
