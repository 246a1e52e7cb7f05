// The triangle resize, one output row at a time: the source rows that the row takes are summed
// into one row of 32-bit floats (the height pass), and that row is at once resampled along the
// width and rounded (the width pass). Keeping only one float row instead of the whole
// intermediate image leaves the sums as they are and keeps the work in the cache.
//
// Every path builds each sum from zero term by term in tap order, each term one float
// multiplication rounded on its own (this file is built without contraction into fused
// multiply-adds), so the portable, SSE2 and AVX2 paths give the same bytes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/image/resize_paths.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define ORVELA_RESIZE_X86 1
#include <immintrin.h>
#endif

namespace orvela::image {

namespace {

// The source indices and normalised weights of each output index of one axis: output i takes
// count[i] source indices from first[i], weighing weights[offset[i] + k].
struct AxisTaps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::size_t> offset;
  std::vector<float> weights;
  std::uint32_t most = 0;  // the largest count
};

AxisTaps triangle_taps(std::uint32_t src_len, std::uint32_t dst_len) {
  const float scale = static_cast<float>(src_len) / static_cast<float>(dst_len);
  const float support = std::max(1.0f, scale);
  AxisTaps t;
  t.first.resize(dst_len);
  t.count.resize(dst_len);
  t.offset.resize(dst_len);
  for (std::uint32_t i = 0; i < dst_len; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) * scale;
    const std::int64_t lo = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - support)), 0,
                                                     static_cast<std::int64_t>(src_len) - 1);
    const std::int64_t hi = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + support)), lo + 1,
                                                     static_cast<std::int64_t>(src_len));
    const std::size_t offset = t.weights.size();
    float sum = 0.0f;
    for (std::int64_t j = lo; j < hi; ++j) {
      const float w = std::max(0.0f, 1.0f - std::fabs((static_cast<float>(j) - centre + 0.5f) / support));
      t.weights.push_back(w);
      sum += w;
    }
    for (std::size_t k = offset; k < t.weights.size(); ++k) t.weights[k] /= sum;
    // Taps of weight zero at either end are left out: each would add an exact +0 to a sum of
    // non-negative terms. The tap nearest the centre always weighs more than zero.
    std::size_t begin = offset;
    std::size_t end = t.weights.size();
    while (end - begin > 1 && t.weights[begin] == 0.0f) ++begin;
    while (end - begin > 1 && t.weights[end - 1] == 0.0f) --end;
    t.first[i] = static_cast<std::uint32_t>(lo + static_cast<std::int64_t>(begin - offset));
    t.count[i] = static_cast<std::uint32_t>(end - begin);
    t.offset[i] = begin;
    t.most = std::max(t.most, t.count[i]);
  }
  return t;
}

// The taps of the width pass, every output index widened to the same number of taps so that the
// inner loop has a fixed length: the window is moved left where it would pass the end of the
// source, and the taps added weigh zero. A zero weight adds an exact +0 to a sum of non-negative
// terms, which leaves it as it is. Each weight is stored four times, once per channel, and the
// weights of two neighbouring output pixels side by side per tap (8 floats), so that a 256-bit
// register can take both; an odd width gets a last pixel of zero weights that is not written.
struct RowTaps {
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> start;  // first source pixel of each output pixel
  std::vector<float> weights;        // pairs of output pixels, taps * 8 floats per pair

  // Where the 4 weights (one per channel) of tap k of output pixel x begin.
  std::size_t index(std::size_t x, std::size_t k) const { return ((x / 2) * taps + k) * 8 + (x % 2) * 4; }
  const float* at(std::size_t x, std::size_t k) const { return &weights[index(x, k)]; }
};

RowTaps row_taps(const AxisTaps& axis, std::uint32_t src_len) {
  RowTaps r;
  r.taps = axis.most;
  const std::size_t n = axis.first.size();
  const std::size_t pairs = (n + 1) / 2;
  r.start.assign(pairs * 2, 0);
  r.weights.assign(pairs * r.taps * 8, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t start = std::min(axis.first[i], src_len - r.taps);
    r.start[i] = start;
    const std::uint32_t skip = axis.first[i] - start;
    for (std::uint32_t k = 0; k < axis.count[i]; ++k) {
      const auto w = r.weights.begin() + static_cast<std::ptrdiff_t>(r.index(i, skip + k));
      std::fill(w, w + 4, axis.weights[axis.offset[i] + k]);
    }
  }
  return r;
}

std::uint8_t round_to_byte(float v) { return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 255.0f))); }

// ---- portable ----

// out[n] = sum over k of rows[k][n] * w[k], for n < len.
void height_pass_portable(const std::uint8_t* const* rows, const float* w, std::size_t taps, std::size_t begin,
                          std::size_t len, float* out) {
  for (std::size_t n = begin; n < len; ++n) {
    float acc = 0.0f;
    for (std::size_t k = 0; k < taps; ++k) acc += static_cast<float>(rows[k][n]) * w[k];
    out[n] = acc;
  }
}

void width_pass_portable(const float* row, const RowTaps& t, std::size_t begin, std::size_t end, std::uint8_t* out) {
  for (std::size_t x = begin; x < end; ++x) {
    const float* p = row + static_cast<std::size_t>(t.start[x]) * 4;
    float acc[4] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < t.taps; ++k) {
      const float* w = t.at(x, k);
      for (int c = 0; c < 4; ++c) acc[c] += p[k * 4 + c] * w[c];
    }
    for (int c = 0; c < 4; ++c) out[x * 4 + c] = round_to_byte(acc[c]);
  }
}

#ifdef ORVELA_RESIZE_X86

// ---- SSE2 ----

// std::round(std::clamp(v, 0, 255)) of four floats: v is clamped, then truncated, and one is added
// where the part cut off is at least one half (the subtraction is exact below 2^23).
inline __m128i round_to_int_sse2(__m128 v) {
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i t = _mm_cvttps_epi32(v);
  const __m128 frac = _mm_sub_ps(v, _mm_cvtepi32_ps(t));
  return _mm_sub_epi32(t, _mm_castps_si128(_mm_cmpge_ps(frac, _mm_set1_ps(0.5f))));
}

void height_pass_sse2(const std::uint8_t* const* rows, const float* w, std::size_t taps, std::size_t len, float* out) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t n = 0;
  for (; n + 16 <= len; n += 16) {
    __m128 acc[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    for (std::size_t k = 0; k < taps; ++k) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + n));
      const __m128i lo = _mm_unpacklo_epi8(b, zero);
      const __m128i hi = _mm_unpackhi_epi8(b, zero);
      const __m128 wk = _mm_set1_ps(w[k]);
      acc[0] = _mm_add_ps(acc[0], _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), wk));
      acc[1] = _mm_add_ps(acc[1], _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), wk));
      acc[2] = _mm_add_ps(acc[2], _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), wk));
      acc[3] = _mm_add_ps(acc[3], _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), wk));
    }
    for (int q = 0; q < 4; ++q) _mm_storeu_ps(out + n + static_cast<std::size_t>(q) * 4, acc[q]);
  }
  height_pass_portable(rows, w, taps, n, len, out);
}

inline __m128 pixel_sum_sse2(const float* row, const RowTaps& t, std::size_t x) {
  const float* p = row + static_cast<std::size_t>(t.start[x]) * 4;
  __m128 acc = _mm_setzero_ps();
  for (std::size_t k = 0; k < t.taps; ++k) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(p + k * 4), _mm_loadu_ps(t.at(x, k))));
  return acc;
}

void width_pass_sse2(const float* row, const RowTaps& t, std::size_t width, std::uint8_t* out) {
  std::size_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i a = _mm_packs_epi32(round_to_int_sse2(pixel_sum_sse2(row, t, x)),
                                      round_to_int_sse2(pixel_sum_sse2(row, t, x + 1)));
    const __m128i b = _mm_packs_epi32(round_to_int_sse2(pixel_sum_sse2(row, t, x + 2)),
                                      round_to_int_sse2(pixel_sum_sse2(row, t, x + 3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_packus_epi16(a, b));
  }
  width_pass_portable(row, t, x, width, out);
}

// ---- AVX2 ----

__attribute__((target("avx2"))) void height_pass_avx2(const std::uint8_t* const* rows, const float* w, std::size_t taps,
                                                      std::size_t len, float* out) {
  std::size_t n = 0;
  for (; n + 32 <= len; n += 32) {
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    for (std::size_t k = 0; k < taps; ++k) {
      const std::uint8_t* in = rows[k] + n;
      const __m256 wk = _mm256_set1_ps(w[k]);
      for (int q = 0; q < 4; ++q) {
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + q * 8));
        acc[q] = _mm256_add_ps(acc[q], _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b)), wk));
      }
    }
    for (int q = 0; q < 4; ++q) _mm256_storeu_ps(out + n + static_cast<std::size_t>(q) * 8, acc[q]);
  }
  height_pass_portable(rows, w, taps, n, len, out);
}

// Two output pixels (x even, and x + 1) in one register: the low half sums the taps of x, the high
// half those of x + 1.
__attribute__((target("avx2"))) inline __m256 pixel_pair_sum_avx2(const float* row, const RowTaps& t, std::size_t x) {
  const float* p0 = row + static_cast<std::size_t>(t.start[x]) * 4;
  const float* p1 = row + static_cast<std::size_t>(t.start[x + 1]) * 4;
  const float* w = t.at(x, 0);
  __m256 acc = _mm256_setzero_ps();
  for (std::size_t k = 0; k < t.taps; ++k) {
    const __m256 p = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p0 + k * 4)), _mm_loadu_ps(p1 + k * 4), 1);
    acc = _mm256_add_ps(acc, _mm256_mul_ps(p, _mm256_loadu_ps(w + k * 8)));
  }
  return acc;
}

// As round_to_int_sse2, for eight floats.
__attribute__((target("avx2"))) inline __m256i round_to_int_avx2(__m256 v) {
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  const __m256i t = _mm256_cvttps_epi32(v);
  const __m256 frac = _mm256_sub_ps(v, _mm256_cvtepi32_ps(t));
  return _mm256_sub_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(frac, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
}

__attribute__((target("avx2"))) void width_pass_avx2(const float* row, const RowTaps& t, std::size_t width,
                                                     std::uint8_t* out) {
  // Packing works within each 128-bit half, which leaves the pixels in the order
  // x, x+2, x+4, x+6 | x+1, x+3, x+5, x+7; one permutation puts them in line.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i a = _mm256_packs_epi32(round_to_int_avx2(pixel_pair_sum_avx2(row, t, x)),
                                         round_to_int_avx2(pixel_pair_sum_avx2(row, t, x + 2)));
    const __m256i b = _mm256_packs_epi32(round_to_int_avx2(pixel_pair_sum_avx2(row, t, x + 4)),
                                         round_to_int_avx2(pixel_pair_sum_avx2(row, t, x + 6)));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), bytes);
  }
  width_pass_portable(row, t, x, width, out);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

#endif  // ORVELA_RESIZE_X86

}  // namespace

std::vector<ResizePath> available_resize_paths() {
  std::vector<ResizePath> paths{ResizePath::kPortable};
#ifdef ORVELA_RESIZE_X86
  paths.push_back(ResizePath::kSse2);
  if (has_avx2()) paths.push_back(ResizePath::kAvx2);
#endif
  return paths;
}

Result<Image> resize_triangle_on(ResizePath path, const Image& img, std::uint32_t width, std::uint32_t height) {
  if (img.empty()) return err("Cannot resize an empty image");
  if (width == 0 || height == 0) return err("Cannot resize to an empty size");
  if (img.width == width && img.height == height) return img;
#ifdef ORVELA_RESIZE_X86
  if (path == ResizePath::kAvx2 && !has_avx2()) path = ResizePath::kSse2;
#else
  path = ResizePath::kPortable;
#endif

  const AxisTaps vtaps = triangle_taps(img.height, height);
  const RowTaps htaps = row_taps(triangle_taps(img.width, width), img.width);
  const std::size_t row_len = static_cast<std::size_t>(img.width) * 4;
  std::vector<float> sums(row_len);
  std::vector<const std::uint8_t*> rows(vtaps.most);
  Image out = Image::blank(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Height first: the source rows this output row takes, into floats kept unrounded.
    const std::size_t taps = vtaps.count[y];
    for (std::size_t k = 0; k < taps; ++k) rows[k] = img.at(0, vtaps.first[y] + static_cast<std::uint32_t>(k));
    const float* w = &vtaps.weights[vtaps.offset[y]];
    // Then the width, rounded at the end.
    std::uint8_t* dst = out.at(0, y);
    switch (path) {
      case ResizePath::kPortable:
        height_pass_portable(rows.data(), w, taps, 0, row_len, sums.data());
        width_pass_portable(sums.data(), htaps, 0, width, dst);
        break;
#ifdef ORVELA_RESIZE_X86
      case ResizePath::kSse2:
        height_pass_sse2(rows.data(), w, taps, row_len, sums.data());
        width_pass_sse2(sums.data(), htaps, width, dst);
        break;
      case ResizePath::kAvx2:
        height_pass_avx2(rows.data(), w, taps, row_len, sums.data());
        width_pass_avx2(sums.data(), htaps, width, dst);
        break;
#else
      default:
        break;
#endif
    }
  }
  return out;
}

Result<Image> resize_triangle(const Image& img, std::uint32_t width, std::uint32_t height) {
  static const ResizePath best = available_resize_paths().back();
  return resize_triangle_on(best, img, width, height);
}

}  // namespace orvela::image
