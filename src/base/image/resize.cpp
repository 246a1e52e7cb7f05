// The triangle resize, one output row at a time: the source rows that the row takes are summed
// into one row of 32-bit floats (the height pass), and that row is at once resampled along the
// width and rounded (the width pass). Keeping only one float row instead of the whole
// intermediate image leaves the sums as they are and keeps the work in the cache.
//
// Every path builds each sum term by term in tap order, each term one float multiplication
// rounded on its own (this file is built without contraction into fused multiply-adds), so the
// portable, SSE2, AVX2 and AVX-512 paths give the same bytes. The first term of a sum is the
// product alone, which is what adding it to zero gives.
//
// The AVX-512 path converts the source bytes as it reads them (the rows stay small in the cache),
// fixes the common tap counts at compile time, and takes the width pass four output pixels at a
// time: for the usual shrinks the pixels a group of four takes lie within 8 source pixels, so two
// loads and a lane permutation per tap gather them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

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
// weights of four neighbouring output pixels side by side per tap (16 floats), so that one 512-bit
// register takes four pixels and a 256-bit one two; the width is padded to a multiple of four with
// pixels of zero weights that take the last pixel's window and are not written.
struct RowTaps {
  static constexpr std::size_t kGroup = 4;
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> start;  // first source pixel of each output pixel
  std::vector<float> weights;        // groups of four output pixels, taps * 16 floats per group
  // Per group, whether every source pixel it takes lies within the 8 pixels from the group's
  // first start (then two 512-bit loads hold them all), and for each of its 16 lanes the lane of
  // those two loads that its first tap takes.
  std::vector<std::uint8_t> near;
  std::vector<std::int32_t> lanes;

  // Where the 4 weights (one per channel) of tap k of output pixel x begin.
  std::size_t index(std::size_t x, std::size_t k) const {
    return ((x / kGroup) * taps + k) * kGroup * 4 + (x % kGroup) * 4;
  }
  const float* at(std::size_t x, std::size_t k) const { return &weights[index(x, k)]; }
};

RowTaps row_taps(const AxisTaps& axis, std::uint32_t src_len) {
  RowTaps r;
  r.taps = axis.most;
  const std::size_t n = axis.first.size();
  const std::size_t groups = (n + RowTaps::kGroup - 1) / RowTaps::kGroup;
  r.start.assign(groups * RowTaps::kGroup, 0);
  r.weights.assign(groups * r.taps * RowTaps::kGroup * 4, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t start = std::min(axis.first[i], src_len - r.taps);
    r.start[i] = start;
    const std::uint32_t skip = axis.first[i] - start;
    for (std::uint32_t k = 0; k < axis.count[i]; ++k) {
      const auto w = r.weights.begin() + static_cast<std::ptrdiff_t>(r.index(i, skip + k));
      std::fill(w, w + 4, axis.weights[axis.offset[i] + k]);
    }
  }
  for (std::size_t i = n; i < r.start.size(); ++i) r.start[i] = r.start[n - 1];
  r.near.assign(groups, 0);
  r.lanes.assign(groups * RowTaps::kGroup * 4, 0);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint32_t base = r.start[g * RowTaps::kGroup];
    bool near = true;
    for (std::size_t j = 0; j < RowTaps::kGroup; ++j) {
      const std::uint32_t rel = r.start[g * RowTaps::kGroup + j] - base;
      near = near && rel + r.taps <= 8;
      for (std::uint32_t c = 0; c < 4; ++c) {
        r.lanes[(g * RowTaps::kGroup + j) * 4 + c] = static_cast<std::int32_t>(std::min(rel, 7u) * 4 + c);
      }
    }
    r.near[g] = near ? 1 : 0;
  }
  return r;
}

// Float copies of the source rows, each row converted once however many output rows take it. The
// rows an output row takes are consecutive and at most `slots` of them, so that row j in slot
// j % slots never pushes out another row the same output row takes. The store is made at the first
// row asked for (the AVX-512 path reads the bytes and never asks), and every slot is written
// before it is read: no zeroing.
class RowCache {
 public:
  RowCache(std::size_t slots, std::size_t row_len) : row_len_(row_len), held_(slots, -1) {}

  template <class Convert>
  const float* row(const ImageView& img, std::uint32_t y, Convert convert) {
    if (!store_) store_.reset(new float[held_.size() * row_len_]);
    const std::size_t slot = y % held_.size();
    float* out = store_.get() + slot * row_len_;
    if (held_[slot] != static_cast<std::int64_t>(y)) {
      convert(img.at(0, y), row_len_, out);
      held_[slot] = y;
    }
    return out;
  }

 private:
  std::size_t row_len_;
  std::unique_ptr<float[]> store_;
  std::vector<std::int64_t> held_;
};

std::uint8_t round_to_byte(float v) { return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 255.0f))); }

// ---- portable ----

void convert_portable(const std::uint8_t* in, std::size_t begin, std::size_t len, float* out) {
  for (std::size_t n = begin; n < len; ++n) out[n] = static_cast<float>(in[n]);
}

// out[n] = sum over k of rows[k][n] * w[k], for begin <= n < len.
void height_pass_portable(const float* const* rows, const float* w, std::size_t taps, std::size_t begin,
                          std::size_t len, float* out) {
  for (std::size_t n = begin; n < len; ++n) {
    float acc = 0.0f;
    for (std::size_t k = 0; k < taps; ++k) acc += rows[k][n] * w[k];
    out[n] = acc;
  }
}

void height_pass_bytes_portable(const std::uint8_t* const* rows, const float* w, std::size_t taps, std::size_t begin,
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

// std::round(std::clamp(v, 0, 255)) for the vector paths: v is clamped, then the largest float
// below one half is added and the sum truncated. For 0 <= v <= 255 that is v rounded to the
// nearest integer with halves up: a fraction of at least one half carries the sum to the next
// integer (at worst a tie, settled to the even and so the integer), a smaller one does not.
constexpr float kJustUnderHalf = 0.49999997f;

// ---- SSE2 ----

inline __m128i round_to_int_sse2(__m128 v) {
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  return _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(kJustUnderHalf)));
}

void convert_sse2(const std::uint8_t* in, std::size_t len, float* out) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t n = 0;
  for (; n + 16 <= len; n += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n));
    const __m128i lo = _mm_unpacklo_epi8(b, zero);
    const __m128i hi = _mm_unpackhi_epi8(b, zero);
    _mm_storeu_ps(out + n, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
    _mm_storeu_ps(out + n + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
    _mm_storeu_ps(out + n + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
    _mm_storeu_ps(out + n + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
  }
  convert_portable(in, n, len, out);
}

// The first term of each sum is the product alone: 0 + p is exactly p for p >= 0.
void height_pass_sse2(const float* const* rows, const float* w, std::size_t taps, std::size_t len, float* out) {
  std::size_t n = 0;
  for (; n + 16 <= len; n += 16) {
    __m128 acc[4];
    const __m128 w0 = _mm_set1_ps(w[0]);
    for (int q = 0; q < 4; ++q) acc[q] = _mm_mul_ps(_mm_loadu_ps(rows[0] + n + q * 4), w0);
    for (std::size_t k = 1; k < taps; ++k) {
      const __m128 wk = _mm_set1_ps(w[k]);
      for (int q = 0; q < 4; ++q) acc[q] = _mm_add_ps(acc[q], _mm_mul_ps(_mm_loadu_ps(rows[k] + n + q * 4), wk));
    }
    for (int q = 0; q < 4; ++q) _mm_storeu_ps(out + n + static_cast<std::size_t>(q) * 4, acc[q]);
  }
  height_pass_portable(rows, w, taps, n, len, out);
}

inline __m128 pixel_sum_sse2(const float* row, const RowTaps& t, std::size_t x) {
  const float* p = row + static_cast<std::size_t>(t.start[x]) * 4;
  __m128 acc = _mm_mul_ps(_mm_loadu_ps(p), _mm_loadu_ps(t.at(x, 0)));
  for (std::size_t k = 1; k < t.taps; ++k) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(p + k * 4), _mm_loadu_ps(t.at(x, k))));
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

__attribute__((target("avx2"))) void convert_avx2(const std::uint8_t* in, std::size_t len, float* out) {
  std::size_t n = 0;
  for (; n + 8 <= len; n += 8) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + n));
    _mm256_storeu_ps(out + n, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b)));
  }
  convert_portable(in, n, len, out);
}

__attribute__((target("avx2"))) void height_pass_avx2(const float* const* rows, const float* w, std::size_t taps,
                                                      std::size_t len, float* out) {
  std::size_t n = 0;
  for (; n + 32 <= len; n += 32) {
    __m256 acc[4];
    const __m256 w0 = _mm256_set1_ps(w[0]);
    for (int q = 0; q < 4; ++q) acc[q] = _mm256_mul_ps(_mm256_loadu_ps(rows[0] + n + q * 8), w0);
    for (std::size_t k = 1; k < taps; ++k) {
      const __m256 wk = _mm256_set1_ps(w[k]);
      for (int q = 0; q < 4; ++q) {
        acc[q] = _mm256_add_ps(acc[q], _mm256_mul_ps(_mm256_loadu_ps(rows[k] + n + q * 8), wk));
      }
    }
    for (int q = 0; q < 4; ++q) _mm256_storeu_ps(out + n + static_cast<std::size_t>(q) * 8, acc[q]);
  }
  height_pass_portable(rows, w, taps, n, len, out);
}

// Tap k of the pixels at p0 and p1, side by side.
#define PAIR_PIXELS(k) \
  _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p0 + (k) * 4)), _mm_loadu_ps(p1 + (k) * 4), 1)

// Two output pixels (x even, and x + 1) in one register: the low half sums the taps of x, the high
// half those of x + 1.
__attribute__((target("avx2"))) inline __m256 pixel_pair_sum_avx2(const float* row, const RowTaps& t, std::size_t x) {
  const float* p0 = row + static_cast<std::size_t>(t.start[x]) * 4;
  const float* p1 = row + static_cast<std::size_t>(t.start[x + 1]) * 4;
  __m256 acc = _mm256_mul_ps(PAIR_PIXELS(0), _mm256_loadu_ps(t.at(x, 0)));
  for (std::size_t k = 1; k < t.taps; ++k) acc = _mm256_add_ps(acc, _mm256_mul_ps(PAIR_PIXELS(k), _mm256_loadu_ps(t.at(x, k))));
  return acc;
}

// As round_to_int_sse2, for eight floats.
__attribute__((target("avx2"))) inline __m256i round_to_int_avx2(__m256 v) {
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(kJustUnderHalf)));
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

// ---- AVX-512 ----

#define ORVELA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))

ORVELA_AVX512 inline __m512 widen_avx512(const std::uint8_t* in) {
  return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
}

template <int kTaps>
ORVELA_AVX512 void height_pass_avx512_taps(const std::uint8_t* const* rows, const float* w, std::size_t taps,
                                           std::size_t len, float* out) {
  // The row pointers and weights in locals (registers for a fixed count): the stores through
  // `out` would otherwise make the compiler load them again for every sum.
  constexpr std::size_t kMost = kTaps > 0 ? static_cast<std::size_t>(kTaps) : 1;
  const std::size_t count = kTaps > 0 ? kMost : taps;
  const std::uint8_t* r[kMost];
  __m512 wk[kMost];
  for (std::size_t k = 0; k < kMost; ++k) {
    r[k] = rows[k];
    wk[k] = _mm512_set1_ps(w[k]);
  }
  std::size_t n = 0;
  for (; n + 16 <= len; n += 16) {
    __m512 acc = _mm512_mul_ps(widen_avx512(r[0] + n), wk[0]);
    if constexpr (kTaps > 0) {
      for (std::size_t k = 1; k < kMost; ++k) acc = _mm512_add_ps(acc, _mm512_mul_ps(widen_avx512(r[k] + n), wk[k]));
      // The newest source row is the one least likely to be in the cache yet.
      _mm_prefetch(reinterpret_cast<const char*>(r[kMost - 1] + n + 512), _MM_HINT_T0);
    } else {
      for (std::size_t k = 1; k < count; ++k) {
        acc = _mm512_add_ps(acc, _mm512_mul_ps(widen_avx512(rows[k] + n), _mm512_set1_ps(w[k])));
      }
    }
    _mm512_storeu_ps(out + n, acc);
  }
  height_pass_bytes_portable(rows, w, taps, n, len, out);
}

// Fixed tap counts for the common shrinks (2 and 3 taps for 1.5 and less, 4 and 5 up to 2.5).
ORVELA_AVX512 void height_pass_avx512(const std::uint8_t* const* rows, const float* w, std::size_t taps,
                                      std::size_t len, float* out) {
  switch (taps) {
    case 1: return height_pass_avx512_taps<1>(rows, w, taps, len, out);
    case 2: return height_pass_avx512_taps<2>(rows, w, taps, len, out);
    case 3: return height_pass_avx512_taps<3>(rows, w, taps, len, out);
    case 4: return height_pass_avx512_taps<4>(rows, w, taps, len, out);
    case 5: return height_pass_avx512_taps<5>(rows, w, taps, len, out);
    default: return height_pass_avx512_taps<0>(rows, w, taps, len, out);
  }
}

ORVELA_AVX512 inline __m256 pixel_pair_sum_avx512(const float* row, const RowTaps& t, std::size_t x) {
  const float* p0 = row + static_cast<std::size_t>(t.start[x]) * 4;
  const float* p1 = row + static_cast<std::size_t>(t.start[x + 1]) * 4;
  __m256 acc = _mm256_mul_ps(PAIR_PIXELS(0), _mm256_loadu_ps(t.at(x, 0)));
  for (std::size_t k = 1; k < t.taps; ++k) acc = _mm256_add_ps(acc, _mm256_mul_ps(PAIR_PIXELS(k), _mm256_loadu_ps(t.at(x, k))));
  return acc;
}

// Four output pixels of group g in one register. A near group takes its pixels out of two loads
// by lane: tap k of a lane is k pixels (4 lanes) on from its first tap.
template <int kTaps>
ORVELA_AVX512 inline __m512 near_quad_sum_avx512(const float* p, const std::int32_t* lanes, const float* w,
                                                 std::size_t taps) {
  const std::size_t count = kTaps > 0 ? static_cast<std::size_t>(kTaps) : taps;
  const __m512 lo = _mm512_loadu_ps(p);
  const __m512 hi = _mm512_loadu_ps(p + 16);
  __m512i lane = _mm512_loadu_si512(lanes);
  const __m512i step = _mm512_set1_epi32(4);
  __m512 acc = _mm512_mul_ps(_mm512_permutex2var_ps(lo, lane, hi), _mm512_loadu_ps(w));
  for (std::size_t k = 1; k < count; ++k) {
    lane = _mm512_add_epi32(lane, step);
    acc = _mm512_add_ps(acc, _mm512_mul_ps(_mm512_permutex2var_ps(lo, lane, hi), _mm512_loadu_ps(w + k * 16)));
  }
  return acc;
}

ORVELA_AVX512 inline void store_quad_avx512(__m512 v, std::uint8_t* out) {
  v = _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(255.0f));
  const __m128i bytes = _mm512_cvtusepi32_epi8(_mm512_cvttps_epi32(_mm512_add_ps(v, _mm512_set1_ps(kJustUnderHalf))));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}

template <int kTaps>
ORVELA_AVX512 void width_pass_avx512_taps(const float* row, const RowTaps& t, std::size_t width, std::uint8_t* out) {
  // Locals, so that the stores through `out` do not make the compiler load them again.
  const std::uint32_t* start = t.start.data();
  const std::uint8_t* near = t.near.data();
  const std::int32_t* lanes = t.lanes.data();
  const float* weights = t.weights.data();
  const std::size_t taps = t.taps;
  const std::size_t group_floats = taps * RowTaps::kGroup * 4;
  std::size_t x = 0;
  for (std::size_t g = 0; x + RowTaps::kGroup <= width; ++g, x += RowTaps::kGroup) {
    __m512 v;
    if (near[g]) {
      v = near_quad_sum_avx512<kTaps>(row + static_cast<std::size_t>(start[x]) * 4, lanes + x * 4,
                                      weights + g * group_floats, taps);
    } else {
      const __m512d pair = _mm512_castpd256_pd512(_mm256_castps_pd(pixel_pair_sum_avx512(row, t, x)));
      v = _mm512_castpd_ps(_mm512_insertf64x4(pair, _mm256_castps_pd(pixel_pair_sum_avx512(row, t, x + 2)), 1));
    }
    store_quad_avx512(v, out + x * 4);
  }
  width_pass_portable(row, t, x, width, out);
}

ORVELA_AVX512 void width_pass_avx512(const float* row, const RowTaps& t, std::size_t width, std::uint8_t* out) {
  switch (t.taps) {
    case 2: return width_pass_avx512_taps<2>(row, t, width, out);
    case 3: return width_pass_avx512_taps<3>(row, t, width, out);
    case 4: return width_pass_avx512_taps<4>(row, t, width, out);
    default: return width_pass_avx512_taps<0>(row, t, width, out);
  }
}

#undef PAIR_PIXELS
#undef ORVELA_AVX512

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

bool has_avx512() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx2");
  return yes;
}

#endif  // ORVELA_RESIZE_X86

}  // namespace

std::vector<ResizePath> available_resize_paths() {
  std::vector<ResizePath> paths{ResizePath::kPortable};
#ifdef ORVELA_RESIZE_X86
  paths.push_back(ResizePath::kSse2);
  if (has_avx2()) paths.push_back(ResizePath::kAvx2);
  if (has_avx512()) paths.push_back(ResizePath::kAvx512);
#endif
  return paths;
}

struct TriangleResize::Plan {
  std::uint32_t width;
  ResizePath path;
  AxisTaps vtaps;
  RowTaps htaps;
};

namespace {

ResizePath usable(ResizePath path) {
#ifdef ORVELA_RESIZE_X86
  if (path == ResizePath::kAvx512 && !has_avx512()) path = ResizePath::kAvx2;
  if (path == ResizePath::kAvx2 && !has_avx2()) path = ResizePath::kSse2;
  return path;
#else
  (void)path;
  return ResizePath::kPortable;
#endif
}

ResizePath best_path() {
  static const ResizePath best = available_resize_paths().back();
  return best;
}

}  // namespace

TriangleResize::TriangleResize(ImageView src, std::uint32_t width, std::uint32_t height, ResizePath path)
    : src_(src),
      plan_(std::make_unique<Plan>(Plan{width, usable(path), triangle_taps(src.height, height),
                                        row_taps(triangle_taps(src.width, width), src.width)})) {}

TriangleResize::TriangleResize(ImageView src, std::uint32_t width, std::uint32_t height)
    : TriangleResize(src, width, height, best_path()) {}

TriangleResize::~TriangleResize() = default;

void TriangleResize::rows(std::uint8_t* out, std::uint32_t y0, std::uint32_t y1) const {
  const ImageView& img = src_;
  const AxisTaps& vtaps = plan_->vtaps;
  const RowTaps& htaps = plan_->htaps;
  const std::size_t width = plan_->width;
  const std::size_t row_len = static_cast<std::size_t>(img.width) * 4;
  // The width pass of a group may load 8 pixels from a window near the end of the row: the floats
  // past the row are zero (a zero weight times them must stay zero). The row itself is written by
  // the height pass before the width pass reads it; rows() runs for every band of a frame, and
  // zeroing the buffers each time cost as much as a good part of the band's resize.
  const std::unique_ptr<float[]> sum_store(new float[row_len + 32]);
  std::fill(sum_store.get() + row_len, sum_store.get() + row_len + 32, 0.0f);
  float* const sums = sum_store.get();
  RowCache cache(vtaps.most, row_len);
  std::vector<const float*> rows(vtaps.most);
  std::vector<const std::uint8_t*> byte_rows(vtaps.most);
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::size_t taps = vtaps.count[y];
    const float* w = &vtaps.weights[vtaps.offset[y]];
    std::uint8_t* dst = out + static_cast<std::size_t>(y - y0) * width * 4;
    // Height first: the source rows this output row takes, into floats kept unrounded; then the
    // width, rounded at the end.
    const auto take_rows = [&](auto convert) {
      for (std::size_t k = 0; k < taps; ++k) {
        rows[k] = cache.row(img, vtaps.first[y] + static_cast<std::uint32_t>(k), convert);
      }
    };
    switch (plan_->path) {
      case ResizePath::kPortable:
        take_rows([](const std::uint8_t* in, std::size_t len, float* f) { convert_portable(in, 0, len, f); });
        height_pass_portable(rows.data(), w, taps, 0, row_len, sums);
        width_pass_portable(sums, htaps, 0, width, dst);
        break;
#ifdef ORVELA_RESIZE_X86
      case ResizePath::kSse2:
        take_rows(convert_sse2);
        height_pass_sse2(rows.data(), w, taps, row_len, sums);
        width_pass_sse2(sums, htaps, width, dst);
        break;
      case ResizePath::kAvx2:
        take_rows(convert_avx2);
        height_pass_avx2(rows.data(), w, taps, row_len, sums);
        width_pass_avx2(sums, htaps, width, dst);
        break;
      case ResizePath::kAvx512:
        for (std::size_t k = 0; k < taps; ++k) byte_rows[k] = img.at(0, vtaps.first[y] + static_cast<std::uint32_t>(k));
        height_pass_avx512(byte_rows.data(), w, taps, row_len, sums);
        width_pass_avx512(sums, htaps, width, dst);
        break;
#else
      default:
        break;
#endif
    }
  }
}

Result<Image> resize_triangle_on(ResizePath path, const Image& img, std::uint32_t width, std::uint32_t height) {
  if (img.empty()) return err("Cannot resize an empty image");
  if (width == 0 || height == 0) return err("Cannot resize to an empty size");
  if (img.width == width && img.height == height) return img;
  const TriangleResize resize(img, width, height, path);
  Image out = Image::blank(width, height);
  resize.rows(out.pixels.data(), 0, height);
  return out;
}

Result<Image> resize_triangle(const Image& img, std::uint32_t width, std::uint32_t height) {
  return resize_triangle_on(best_path(), img, width, height);
}

}  // namespace orvela::image
