#include "base/image/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace orvela::image {

Image Image::blank(std::uint32_t width, std::uint32_t height) {
  Image img;
  img.width = width;
  img.height = height;
  img.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  return img;
}

Rect clamp_rect(Rect r, std::uint32_t width, std::uint32_t height) {
  const std::int64_t x0 = std::clamp<std::int64_t>(r.x, 0, width);
  const std::int64_t y0 = std::clamp<std::int64_t>(r.y, 0, height);
  const std::int64_t x1 = std::clamp<std::int64_t>(r.width > 0 ? r.x + r.width : r.x, 0, width);
  const std::int64_t y1 = std::clamp<std::int64_t>(r.height > 0 ? r.y + r.height : r.y, 0, height);
  if (x1 <= x0 || y1 <= y0) return Rect{x0, y0, 0, 0};
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

Image crop(const Image& img, Rect r) {
  const Rect c = clamp_rect(r, img.width, img.height);
  Image out = Image::blank(static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height));
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::memcpy(out.at(0, y),
                img.at(static_cast<std::uint32_t>(c.x), static_cast<std::uint32_t>(c.y) + y),
                static_cast<std::size_t>(out.width) * 4);
  }
  return out;
}

void draw_over(Image& dst, const Image& src, std::int64_t x, std::int64_t y) {
  const Rect c = clamp_rect(Rect{x, y, src.width, src.height}, dst.width, dst.height);
  for (std::int64_t row = 0; row < c.height; ++row) {
    for (std::int64_t col = 0; col < c.width; ++col) {
      const std::uint8_t* s = src.at(static_cast<std::uint32_t>(c.x - x + col),
                                     static_cast<std::uint32_t>(c.y - y + row));
      std::uint8_t* d = dst.at(static_cast<std::uint32_t>(c.x + col), static_cast<std::uint32_t>(c.y + row));
      const unsigned a = s[3];
      if (a == 255) {
        std::memcpy(d, s, 4);
      } else if (a != 0) {
        // Straight (not premultiplied) alpha: out = src a + dst (1 - a).
        const double sa = a / 255.0;
        const double da = d[3] / 255.0 * (1.0 - sa);
        const double oa = sa + da;
        for (int k = 0; k < 3; ++k) {
          d[k] = static_cast<std::uint8_t>(std::lround((s[k] * sa + d[k] * da) / oa));
        }
        d[3] = static_cast<std::uint8_t>(std::lround(oa * 255.0));
      }
    }
  }
}

namespace {

std::uint8_t round_to_byte(float v) { return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 255.0f))); }

}  // namespace

std::vector<float> gaussian_taps() {
  constexpr int kTaps = 77;
  constexpr int kCentre = 38;
  constexpr float kSigma = 12.0f;
  const float norm = 1.0f / (std::sqrt(2.0f * std::numbers::pi_v<float>) * kSigma);
  std::vector<float> taps(kTaps);
  float sum = 0.0f;
  for (int i = 0; i < kTaps; ++i) {
    const float d = static_cast<float>(i - kCentre) / kSigma;
    taps[i] = std::exp(-0.5f * d * d) * norm;
    sum += taps[i];
  }
  for (float& t : taps) t /= sum;
  return taps;
}

namespace {

// One pass of the blur along one axis: `len` samples `stride` bytes apart, edge replicated.
void blur_line(const std::uint8_t* in, std::uint8_t* out, std::int64_t len, std::size_t stride,
               const std::vector<float>& taps) {
  const std::int64_t centre = static_cast<std::int64_t>(taps.size() / 2);
  for (std::int64_t i = 0; i < len; ++i) {
    float acc[4] = {0, 0, 0, 0};
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(taps.size()); ++k) {
      const std::int64_t j = std::clamp<std::int64_t>(i + k - centre, 0, len - 1);
      const std::uint8_t* p = in + static_cast<std::size_t>(j) * stride;
      for (int c = 0; c < 4; ++c) acc[c] += static_cast<float>(p[c]) * taps[static_cast<std::size_t>(k)];
    }
    std::uint8_t* d = out + static_cast<std::size_t>(i) * stride;
    for (int c = 0; c < 4; ++c) d[c] = round_to_byte(acc[c]);
  }
}

}  // namespace

Image gaussian_blur(const Image& img) {
  if (img.empty()) return img;
  const std::vector<float> taps = gaussian_taps();
  Image rows = Image::blank(img.width, img.height);
  for (std::uint32_t y = 0; y < img.height; ++y) blur_line(img.at(0, y), rows.at(0, y), img.width, 4, taps);
  Image out = Image::blank(img.width, img.height);
  const std::size_t stride = static_cast<std::size_t>(img.width) * 4;
  for (std::uint32_t x = 0; x < img.width; ++x) blur_line(rows.at(x, 0), out.at(x, 0), img.height, stride, taps);
  return out;
}

void blur_box(Image& img, Rect box) {
  const Rect c = clamp_rect(box, img.width, img.height);
  if (c.width == 0) return;
  draw_over(img, gaussian_blur(crop(img, c)), c.x, c.y);
}

Image thumbnail(const Image& img) {
  const std::uint32_t tw = std::max<std::uint32_t>(img.width / 6, 1);
  const std::uint32_t th = std::max<std::uint32_t>(img.height / 6, 1);
  if (img.empty()) return Image::blank(0, 0);
  const float sx = static_cast<float>(img.width) / static_cast<float>(tw);
  const float sy = static_cast<float>(img.height) / static_cast<float>(th);
  Image out = Image::blank(tw, th);
  for (std::uint32_t k = 0; k < th; ++k) {
    const auto ys = std::min(static_cast<std::uint32_t>(std::floor((static_cast<float>(k) + 0.5f) * sy)), img.height - 1);
    for (std::uint32_t i = 0; i < tw; ++i) {
      const auto xs = std::min(static_cast<std::uint32_t>(std::floor((static_cast<float>(i) + 0.5f) * sx)), img.width - 1);
      std::memcpy(out.at(i, k), img.at(xs, ys), 4);
    }
  }
  return out;
}

std::uint64_t thumbnail_key(const Image& thumb) {
  const std::uint64_t n = thumb.pixels.size();
  std::vector<std::uint8_t> bytes(8 + thumb.pixels.size());
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  if (!thumb.pixels.empty()) std::memcpy(bytes.data() + 8, thumb.pixels.data(), thumb.pixels.size());
  return siphash13(0, 0, bytes);
}

GreyImage to_grey(const Image& img) {
  GreyImage g;
  g.width = img.width;
  g.height = img.height;
  g.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
  for (std::size_t i = 0; i < g.pixels.size(); ++i) {
    const std::uint8_t* p = img.pixels.data() + i * 4;
    const double v = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    g.pixels[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
  }
  return g;
}

}  // namespace orvela::image
