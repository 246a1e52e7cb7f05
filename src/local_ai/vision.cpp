#include "local_ai/vision.h"

namespace orvela::local_ai {

std::optional<std::string> cached_vision_model() { return std::nullopt; }

std::optional<std::string> describe_screen(const std::filesystem::path&, const std::string&) {
  return std::nullopt;
}

}  // namespace orvela::local_ai
