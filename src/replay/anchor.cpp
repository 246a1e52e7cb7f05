#include "replay/anchor.h"

namespace orvela::replay {

std::optional<std::filesystem::path> find_anchor_image(const store::BehaviorStep&, std::string_view) {
  return std::nullopt;
}

std::optional<std::pair<double, double>> match_anchor_on_screen(const platform::Platform&,
                                                                const std::filesystem::path&, int32_t, int32_t) {
  return std::nullopt;
}

AnchorMatch search_anchor(const image::GreyImage&, const image::GreyImage&, int32_t, int32_t) { return {}; }

std::vector<double> anchor_pixels(const image::GreyImage& anchor) {
  return std::vector<double>(anchor.pixels.begin(), anchor.pixels.end());
}

std::vector<double> mean_centered(const std::vector<double>& values, double mean) {
  std::vector<double> out(values);
  for (double& v : out) v -= mean;
  return out;
}

}  // namespace orvela::replay
