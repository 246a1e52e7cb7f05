// The words on the screen right now, as OCR reads them.
#pragma once

#include <vector>

#include "desktop/labels.h"
#include "platform/platform.h"

namespace orvela::replay {

// Captures the first display at full size and answers the words the OCR facility reads in it,
// each with the top-left corner of its box, in the facility's order. Empty when there is no
// display, the capture fails or is short of pixels, or nothing is read.
std::vector<desktop::ScreenLabel> ocr_screen_labels(const platform::Platform& p);

}  // namespace orvela::replay
