// Finding a click's anchor image (the picture cut around the click when its session was analysed)
// and looking for it on the screen near where the click is expected, by normalised
// cross-correlation of grey images at the recorded frames' scale.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/image/image.h"
#include "platform/platform.h"
#include "store/pattern.h"

namespace orvela::replay {

// The size the screen is searched at, the size of the recorded frames.
inline constexpr uint32_t kSearchWidth = 1280;
inline constexpr uint32_t kSearchHeight = 720;
// A larger anchor file is not decoded.
inline constexpr uint32_t kMaxAnchorWidth = 1280;
inline constexpr uint32_t kMaxAnchorHeight = 720;

// The anchor image file of the step's recorded click point ("anchor_X_Y.png", X and Y the
// recorded point cut to whole pixels): in the pattern's own session folder first, then in the
// other session folders in name order. Only a regular file of a real folder directly inside
// sessions counts, reached without following a link below the data folder (sessions, the session
// folder or the file being one), and not a file too large to be an anchor. None when no session
// folder holds one.
std::optional<std::filesystem::path> find_anchor_image(const store::BehaviorStep& step,
                                                       std::string_view pattern_id);

// Where the anchor is on the screen now: the centre of the best match within 350 search pixels of
// the expected point (x, y) (screen pixels), in screen pixels, when its score is above 0.8. None
// when the file cannot be read, the anchor is featureless, the screen cannot be captured, or the
// best score is not above 0.8. A file in the data folder is read without following a link below it.
std::optional<std::pair<double, double>> match_anchor_on_screen(const platform::Platform& p,
                                                                const std::filesystem::path& anchor,
                                                                int32_t x, int32_t y);

// The search itself, on a grey screen of kSearchWidth × kSearchHeight pixels, around the
// expected point (ex, ey) in search pixels: the best position's top-left corner and its score (0
// at (0, 0) when nothing scored higher). A featureless template (norm below 1) and one larger than
// kMaxAnchorWidth × kMaxAnchorHeight match nothing.
struct AnchorMatch {
  int32_t x = 0;
  int32_t y = 0;
  double score = 0;
};
AnchorMatch search_anchor(const image::GreyImage& screen, const image::GreyImage& anchor, int32_t ex,
                          int32_t ey);

// The ways the search's dot products can be computed; every one gives the same positions and
// scores. The portable one always; the others when the processor has them, the one the search
// uses last.
enum class AnchorKernel { portable, avx2, avx512_vnni, avx_vnni };
std::vector<AnchorKernel> available_anchor_kernels();
// search_anchor with the given kernel (the portable one when the processor lacks it).
AnchorMatch search_anchor_with(AnchorKernel kernel, const image::GreyImage& screen, const image::GreyImage& anchor,
                               int32_t ex, int32_t ey);

// The anchor file name of the step's recorded click point: "anchor_X_Y.png", X and Y cut towards
// zero to whole pixels (a missing coordinate counts as 0).
std::string anchor_file_name(const store::BehaviorStep& step);

// The anchor's grey values as 64-bit floats, row by row.
std::vector<double> anchor_pixels(const image::GreyImage& anchor);
// The values with the mean subtracted from each.
std::vector<double> mean_centered(const std::vector<double>& values, double mean);

}  // namespace orvela::replay
