#include "base/image/image.h"

#include "base/image/resize_paths.h"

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

// The blur works on 16 floats at a time (lanes: 4 pixels of 4 channels in the width pass, 16
// channel values of one row in the height pass). Every sum is built from its first product
// term by term in tap order, each multiplication and addition rounded on its own (this file is
// built without contraction into fused multiply-adds), so the bytes are those of a plain loop
// whatever vector width the processor runs it with.
using Lanes = float __attribute__((vector_size(64)));
using IntLanes = std::int32_t __attribute__((vector_size(64)));

constexpr std::size_t kBlurTaps = 77;
constexpr std::size_t kBlurCentre = 38;
constexpr std::size_t kLanes = 16;

// The helpers are always inlined into the blur, which is built for each vector width: vectors
// never pass between functions that are not inlined (the build turns off the warning about their
// calling convention for this file).
[[gnu::always_inline]] inline Lanes load_lanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// round_to_byte of each lane, as floats: clamped, then the largest float below one half added and
// the sum truncated, which for 0 <= v <= 255 is v rounded to the nearest integer, halves up (a
// fraction of at least one half carries the sum over the next integer, at worst to a tie that
// goes to the even value, the integer; a smaller one does not).
[[gnu::always_inline]] inline Lanes round_lanes(Lanes v) {
  const Lanes zero = {};
  const Lanes top = zero + 255.0f;
  v = v < zero ? zero : v;
  v = v > top ? top : v;
  return __builtin_convertvector(__builtin_convertvector(v + 0.49999997f, IntLanes), Lanes);
}

// Both passes over a w x h RGBA image into out (w * h * 4 bytes). The width pass reads a float
// copy of each row with the edge pixels repeated 38 times on either side; its rounded results go
// to a float image that the height pass reads with the row indices clamped to the image.
[[gnu::always_inline]] inline void blur_rgba(const std::uint8_t* in, std::size_t w, std::size_t h, const float* taps,
                                             std::uint8_t* out) {
  const std::size_t row_len = w * 4;
  // Rounded up to whole lanes; the extra lanes are computed but not kept.
  const std::size_t padded_len = (row_len + kLanes - 1) / kLanes * kLanes;
  std::vector<float> line((w + kBlurTaps - 1) * 4 + kLanes, 0.0f);
  std::vector<float> rows(h * padded_len, 0.0f);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = in + y * row_len;
    for (std::size_t j = 0; j < w + kBlurTaps - 1; ++j) {
      const std::size_t from = j < kBlurCentre ? 0 : std::min(j - kBlurCentre, w - 1);
      for (std::size_t c = 0; c < 4; ++c) line[j * 4 + c] = static_cast<float>(src[from * 4 + c]);
    }
    float* dst = rows.data() + y * padded_len;
    for (std::size_t n = 0; n < padded_len; n += kLanes) {
      const float* p = line.data() + n;
      Lanes acc = load_lanes(p) * taps[0];
      for (std::size_t k = 1; k < kBlurTaps; ++k) acc += load_lanes(p + k * 4) * taps[k];
      acc = round_lanes(acc);
      std::memcpy(dst + n, &acc, sizeof acc);
    }
  }
  std::vector<const float*> from(kBlurTaps);
  float sums[kLanes];
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t k = 0; k < kBlurTaps; ++k) {
      const std::size_t j = y + k < kBlurCentre ? 0 : std::min(y + k - kBlurCentre, h - 1);
      from[k] = rows.data() + j * padded_len;
    }
    std::uint8_t* dst = out + y * row_len;
    for (std::size_t n = 0; n < padded_len; n += kLanes) {
      Lanes acc = load_lanes(from[0] + n) * taps[0];
      for (std::size_t k = 1; k < kBlurTaps; ++k) acc += load_lanes(from[k] + n) * taps[k];
      acc = round_lanes(acc);
      std::memcpy(sums, &acc, sizeof acc);
      const std::size_t count = std::min(kLanes, row_len - n);
      for (std::size_t i = 0; i < count; ++i) dst[n + i] = static_cast<std::uint8_t>(sums[i]);
    }
  }
}

// The blur built for each vector width: the plain build (SSE2 on x86-64), AVX2 and AVX-512.
void blur_rgba_plain(const std::uint8_t* in, std::size_t w, std::size_t h, const float* taps, std::uint8_t* out) {
  blur_rgba(in, w, h, taps, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ORVELA_BLUR_X86 1
__attribute__((target("avx2"))) void blur_rgba_avx2(const std::uint8_t* in, std::size_t w, std::size_t h,
                                                    const float* taps, std::uint8_t* out) {
  blur_rgba(in, w, h, taps, out);
}

__attribute__((target("avx512f"))) void blur_rgba_avx512(const std::uint8_t* in, std::size_t w, std::size_t h,
                                                         const float* taps, std::uint8_t* out) {
  blur_rgba(in, w, h, taps, out);
}
#endif

}  // namespace

Image gaussian_blur_on(ResizePath path, const Image& img) {
  if (img.empty()) return img;
  static const std::vector<float> taps = gaussian_taps();
  Image out = Image::blank(img.width, img.height);
  auto blur = blur_rgba_plain;
#ifdef ORVELA_BLUR_X86
  if (path == ResizePath::kAvx512 && __builtin_cpu_supports("avx512f")) {
    blur = blur_rgba_avx512;
  } else if (path >= ResizePath::kAvx2 && __builtin_cpu_supports("avx2")) {
    blur = blur_rgba_avx2;
  }
#else
  (void)path;
#endif
  blur(img.pixels.data(), img.width, img.height, taps.data(), out.pixels.data());
  return out;
}

Image gaussian_blur(const Image& img) {
  static const ResizePath best = available_resize_paths().back();
  return gaussian_blur_on(best, img);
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
