// The anchor search as plainly as it is described, for the tests to compare the real one with:
// every window read twice in 64-bit floats.
#pragma once

#include <cstdint>

#include "base/image/image.h"
#include "replay/anchor.h"

namespace orvela::replay {

AnchorMatch naive_search(const image::GreyImage& s, const image::GreyImage& t, int32_t ex, int32_t ey);

}  // namespace orvela::replay
