#include "replay/screen_words.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "replay/performers.h"
#include "replay/screen_labels.h"

namespace orvela::replay {

ScreenWords::Print ScreenWords::print_of(const platform::Bitmap& bitmap) {
  // A 64-bit mix of every 8 bytes of the pixels in two lanes: about a millisecond for a 1080p
  // screen, and any change of a pixel changes it but by an improbable chance.
  constexpr uint64_t kMul1 = 0x9E3779B185EBCA87ull;
  constexpr uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;
  const auto mix = [](uint64_t acc, uint64_t v) {
    acc += v * kMul2;
    acc = (acc << 31) | (acc >> 33);
    return acc * kMul1;
  };
  const uint8_t* bytes = bitmap.pixels.data();
  const size_t size = bitmap.pixels.size();
  uint64_t a = 0x243F6A8885A308D3ull ^ size;
  uint64_t b = 0x13198A2E03707344ull;
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    uint64_t v1 = 0;
    uint64_t v2 = 0;
    std::memcpy(&v1, bytes + i, 8);
    std::memcpy(&v2, bytes + i + 8, 8);
    a = mix(a, v1);
    b = mix(b, v2);
  }
  // The last bytes (fewer than 16), in two more words.
  const size_t rest = size - i;
  uint64_t t1 = 0;
  uint64_t t2 = 0;
  if (rest > 0) std::memcpy(&t1, bytes + i, std::min<size_t>(rest, 8));
  if (rest > 8) std::memcpy(&t2, bytes + i + 8, rest - 8);
  a = mix(a, t1 ^ rest);
  b = mix(b, t2);
  uint64_t h = mix(a, b);
  h ^= h >> 29;
  h *= kMul2;
  h ^= h >> 32;
  return Print{bitmap.width, bitmap.height, h};
}

std::vector<std::string> ScreenWords::read(const platform::Platform& p) {
  const std::optional<platform::Bitmap> bitmap = capture_rgba(p);
  if (!bitmap) return {};
  const Print now = print_of(*bitmap);
  std::lock_guard<std::mutex> lock(mu_);
  if (print_ && *print_ == now) return words_;
  std::vector<std::string> words = ocr_label_texts(ocr_screen_labels(p, *bitmap));
  print_ = now;
  words_ = words;
  return words;
}

}  // namespace orvela::replay
