#include "replay/anchor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"
#include "desktop/ocr.h"
#include "replay/log_numbers.h"
#include "replay/pattern_session.h"
#include "replay/run.h"
#include "replay/screen_labels.h"
#include "store/data_dir.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define ORVELA_ANCHOR_X86 1
#include <immintrin.h>
#endif

namespace orvela::replay {

namespace {

constexpr int32_t kSearchRadius = 350;
constexpr int32_t kCoarseStep = 4;
constexpr int32_t kRefineRadius = 4;
constexpr double kAcceptScore = 0.8;
// An 80 × 80 anchor PNG is a few kilobytes; the largest one decoded (1280 × 720 RGBA) stays well
// below this even stored without compression.
constexpr uint64_t kMaxAnchorBytes = uint64_t{8} << 20;

// Below this many coarse positions the second thread costs more than it saves.
constexpr size_t kTwoThreadPositions = 512;
// The grid's rows are shared out in this many pieces (each piece starts its column sums afresh).
constexpr uint32_t kGridPieces = 8;

// ---- The search --------------------------------------------------------------------------------
//
// For a window S of the screen and the template T, both N pixels, the normalised cross-correlation
// of the mean-centred values is
//   score = A / sqrt(B * C),  A = N ΣTS − ΣT ΣS,  B = N ΣS² − (ΣS)²,  C = N ΣT² − (ΣT)²,
// since the centred dot product is ΣTS − ΣT ΣS / N and the centred norms are sqrt(B / N) and
// sqrt(C / N). All three are exact integers (N ≤ 1280 × 720 keeps them within 64 bits), so the
// skip rules compare integers: the window norm is above 1 when B > N, and the product of the two
// norms is above 1 when B C > N². Equal windows give bit-equal scores, so the first one examined
// keeps its place.

struct TemplateSums {
  int64_t n = 0;
  int64_t sum = 0;
  int64_t c = 0;  // N ΣT² − (ΣT)²
};

TemplateSums template_sums(const image::GreyImage& t) {
  TemplateSums s;
  s.n = int64_t{t.width} * t.height;
  int64_t sq = 0;
  for (size_t i = 0; i < static_cast<size_t>(s.n); ++i) {
    const uint8_t v = t.pixels[i];
    s.sum += v;
    sq += int64_t{v} * v;
  }
  s.c = s.n * sq - s.sum * s.sum;
  return s;
}

double score_of(int64_t a, int64_t b, int64_t c) {
  return static_cast<double>(a) / std::sqrt(static_cast<double>(b) * static_cast<double>(c));
}

// The template in the forms the kernels read: 16-bit values with each row padded with zeros to a
// multiple of 16, and the values less 128 as signed bytes with each row padded to a multiple of 32.
struct Tpl {
  uint32_t tw = 0;
  uint32_t th = 0;
  uint32_t pw16 = 0;
  uint32_t pw32 = 0;
  std::vector<int16_t> w16;
  std::vector<int8_t> off8;
};

Tpl prepare_template(const image::GreyImage& t) {
  Tpl out;
  out.tw = t.width;
  out.th = t.height;
  out.pw16 = (t.width + 15) / 16 * 16;
  out.pw32 = (t.width + 31) / 32 * 32;
  out.w16.assign(size_t{out.pw16} * t.height, 0);
  out.off8.assign(size_t{out.pw32} * t.height, 0);
  for (uint32_t r = 0; r < t.height; ++r) {
    for (uint32_t c = 0; c < t.width; ++c) {
      const uint8_t v = t.pixels[size_t{r} * t.width + c];
      out.w16[size_t{r} * out.pw16 + c] = v;
      out.off8[size_t{r} * out.pw32 + c] = static_cast<int8_t>(int{v} - 128);
    }
  }
  return out;
}

// A piece of the screen copied for the kernels, with zero columns on the right so that a padded
// template row can be read from any window position in it.
template <class V>
struct Region {
  int32_t x0 = 0;
  int32_t y0 = 0;
  size_t stride = 0;
  std::vector<V> px;

  const V* at(int32_t x, int32_t y) const {
    return px.data() + static_cast<size_t>(y - y0) * stride + static_cast<size_t>(x - x0);
  }
};

// Columns x0 .. x0 + cols − 1 of rows y0 .. y0 + rows − 1, all inside the screen, then `pad` zeros.
template <class V>
Region<V> copy_region(const image::GreyImage& s, int32_t x0, int32_t y0, uint32_t cols, uint32_t rows, uint32_t pad) {
  Region<V> w;
  w.x0 = x0;
  w.y0 = y0;
  w.stride = static_cast<size_t>(cols) + pad;
  w.px.assign(w.stride * rows, 0);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* in = s.pixels.data() + static_cast<size_t>(y0 + static_cast<int32_t>(r)) * s.width +
                        static_cast<size_t>(x0);
    V* out = w.px.data() + static_cast<size_t>(r) * w.stride;
    if constexpr (sizeof(V) == 1) {
      std::memcpy(out, in, cols);
    } else {
      for (uint32_t c = 0; c < cols; ++c) out[c] = static_cast<V>(in[c]);
    }
  }
  return w;
}

// The dot products of `count` (1 to 4) windows whose top-left corners are 4 columns apart, the
// first at s, with the template rows t of pw values (padded) and th rows. The 16-bit form gives
// ΣTS; the byte form gives ΣS(T − 128).
using WideDot = void (*)(const int16_t* s, size_t stride, const int16_t* t, uint32_t pw, uint32_t th, int count,
                         int64_t* out);
using ByteDot = void (*)(const uint8_t* s, size_t stride, const int8_t* t, uint32_t pw, uint32_t th, int count,
                         int64_t* out);

// Plain loops, for processors without the vector kernels below.
void dot_portable(const int16_t* s, size_t stride, const int16_t* t, uint32_t pw, uint32_t th, int count,
                  int64_t* out) {
  for (int q = 0; q < count; ++q) {
    int64_t total = 0;
    for (uint32_t r = 0; r < th; ++r) {
      const int16_t* sr = s + r * stride + q * kCoarseStep;
      const int16_t* tr = t + static_cast<size_t>(r) * pw;
      int32_t acc = 0;  // a row holds at most 1280 products of 255 × 255
      for (uint32_t c = 0; c < pw; ++c) acc += int32_t{sr[c]} * tr[c];
      total += acc;
    }
    out[q] = total;
  }
}

#ifdef ORVELA_ANCHOR_X86

// Adds the eight 32-bit lanes of v to the 64-bit total.
#define ORVELA_ADD_LANES(total, v)                                      \
  do {                                                                  \
    alignas(32) int32_t lanes_[8];                                      \
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes_), (v));        \
    for (int32_t l_ : lanes_) (total) += l_;                            \
  } while (false)

// One template row against four windows side by side, into the accumulators A0 to A3.
#define ORVELA_ROW_OF_FOUR(S, T, BLOCK, MAC, r, A0, A1, A2, A3)                                                  \
  do {                                                                                                           \
    const S* sr = s + (r) * stride;                                                                              \
    const T* tr = t + static_cast<size_t>(r) * pw;                                                               \
    for (uint32_t b = 0; b < blocks; ++b) {                                                                      \
      const __m256i tv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tr + b * (BLOCK)));                 \
      const S* sb = sr + b * (BLOCK);                                                                            \
      A0 = MAC(A0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sb)), tv);                                \
      A1 = MAC(A1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sb + kCoarseStep)), tv);                  \
      A2 = MAC(A2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sb + 2 * kCoarseStep)), tv);              \
      A3 = MAC(A3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sb + 3 * kCoarseStep)), tv);              \
    }                                                                                                            \
  } while (false)

// A kernel over 256-bit registers: S and T the pixel types of the screen copy and the template,
// BLOCK the pixels per register, MAC(acc, s, t) the multiply-accumulate of one register. Four
// windows side by side share each template load; even and odd rows go to two sets of
// accumulators, so that eight chains of additions run at once. A lane gains at most 2 × 255 × 255
// (16-bit products) or 4 × 255 × 128 (byte products) per block and row; the lanes are emptied
// into 64 bits before they could pass 2^31.
#define ORVELA_DOT_KERNEL(NAME, TARGET, S, T, BLOCK, MAC)                                                        \
  __attribute__((target(TARGET))) void NAME(const S* s, size_t stride, const T* t, uint32_t pw, uint32_t th,     \
                                            int count, int64_t* out) {                                           \
    const uint32_t blocks = pw / (BLOCK);                                                                        \
    const uint32_t flush_rows = std::max<uint32_t>(2, 16000 / blocks);                                           \
    if (count == 4) {                                                                                            \
      __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;                                            \
      __m256i b0 = a0, b1 = a0, b2 = a0, b3 = a0;                                                                \
      int64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;                                                                    \
      uint32_t since_flush = 0;                                                                                  \
      uint32_t r = 0;                                                                                            \
      for (; r + 2 <= th; r += 2) {                                                                              \
        ORVELA_ROW_OF_FOUR(S, T, BLOCK, MAC, r, a0, a1, a2, a3);                                                 \
        ORVELA_ROW_OF_FOUR(S, T, BLOCK, MAC, r + 1, b0, b1, b2, b3);                                             \
        since_flush += 2;                                                                                        \
        if (since_flush + 2 > flush_rows) {                                                                      \
          ORVELA_ADD_LANES(t0, _mm256_add_epi32(a0, b0));                                                        \
          ORVELA_ADD_LANES(t1, _mm256_add_epi32(a1, b1));                                                        \
          ORVELA_ADD_LANES(t2, _mm256_add_epi32(a2, b2));                                                        \
          ORVELA_ADD_LANES(t3, _mm256_add_epi32(a3, b3));                                                        \
          a0 = a1 = a2 = a3 = b0 = b1 = b2 = b3 = _mm256_setzero_si256();                                        \
          since_flush = 0;                                                                                       \
        }                                                                                                        \
      }                                                                                                          \
      if (r < th) ORVELA_ROW_OF_FOUR(S, T, BLOCK, MAC, r, a0, a1, a2, a3);                                       \
      ORVELA_ADD_LANES(t0, _mm256_add_epi32(a0, b0));                                                            \
      ORVELA_ADD_LANES(t1, _mm256_add_epi32(a1, b1));                                                            \
      ORVELA_ADD_LANES(t2, _mm256_add_epi32(a2, b2));                                                            \
      ORVELA_ADD_LANES(t3, _mm256_add_epi32(a3, b3));                                                            \
      out[0] = t0;                                                                                               \
      out[1] = t1;                                                                                               \
      out[2] = t2;                                                                                               \
      out[3] = t3;                                                                                               \
      return;                                                                                                    \
    }                                                                                                            \
    for (int q = 0; q < count; ++q) {                                                                            \
      __m256i a = _mm256_setzero_si256();                                                                        \
      int64_t total = 0;                                                                                         \
      uint32_t since_flush = 0;                                                                                  \
      for (uint32_t r = 0; r < th; ++r) {                                                                        \
        const S* sr = s + r * stride + q * kCoarseStep;                                                          \
        const T* tr = t + static_cast<size_t>(r) * pw;                                                           \
        for (uint32_t b = 0; b < blocks; ++b) {                                                                  \
          a = MAC(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sr + b * (BLOCK))),                     \
                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tr + b * (BLOCK))));                       \
        }                                                                                                        \
        if (++since_flush == flush_rows) {                                                                       \
          ORVELA_ADD_LANES(total, a);                                                                            \
          a = _mm256_setzero_si256();                                                                            \
          since_flush = 0;                                                                                       \
        }                                                                                                        \
      }                                                                                                          \
      ORVELA_ADD_LANES(total, a);                                                                                \
      out[q] = total;                                                                                            \
    }                                                                                                            \
  }

#define ORVELA_MADD16(acc, sv, tv) _mm256_add_epi32((acc), _mm256_madd_epi16((sv), (tv)))
#define ORVELA_DPBUSD_AVX(acc, sv, tv) _mm256_dpbusd_avx_epi32((acc), (sv), (tv))
#define ORVELA_DPBUSD_512(acc, sv, tv) _mm256_dpbusd_epi32((acc), (sv), (tv))

// 16-bit values: sixteen products summed pairwise into eight lanes.
ORVELA_DOT_KERNEL(dot_avx2, "avx2", int16_t, int16_t, 16, ORVELA_MADD16)
// Unsigned screen bytes times signed template bytes: thirty-two products summed four by four.
ORVELA_DOT_KERNEL(dot_avx_vnni, "avx2,avxvnni", uint8_t, int8_t, 32, ORVELA_DPBUSD_AVX)
ORVELA_DOT_KERNEL(dot_avx512_vnni, "avx2,avx512f,avx512vl,avx512vnni", uint8_t, int8_t, 32, ORVELA_DPBUSD_512)

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") != 0;
  return yes;
}
bool has_avx_vnni() {
  static const bool yes = has_avx2() && __builtin_cpu_supports("avxvnni") != 0;
  return yes;
}
bool has_avx512_vnni() {
  static const bool yes = has_avx2() && __builtin_cpu_supports("avx512f") != 0 &&
                          __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512vnni") != 0;
  return yes;
}

#endif  // ORVELA_ANCHOR_X86

// A kernel: one of the two dot products.
struct Kernel {
  WideDot wide = nullptr;
  ByteDot bytes = nullptr;
};

Kernel kernel_of(AnchorKernel k) {
#ifdef ORVELA_ANCHOR_X86
  if (k == AnchorKernel::avx2 && has_avx2()) return Kernel{dot_avx2, nullptr};
  if (k == AnchorKernel::avx_vnni && has_avx_vnni()) return Kernel{nullptr, dot_avx_vnni};
  if (k == AnchorKernel::avx512_vnni && has_avx512_vnni()) return Kernel{nullptr, dot_avx512_vnni};
#endif
  (void)k;
  return Kernel{dot_portable, nullptr};
}

AnchorKernel best_kernel() { return available_anchor_kernels().back(); }

// A part of the screen in the form its kernel reads, and the template's sums: ΣTS of windows.
class Reader {
 public:
  // Extra columns after the copied ones: a padded template row read from the windows 4, 8 and 12
  // columns on, and the column sums' blocks of 16, stay in the copy.
  static uint32_t padding(const Tpl& t) { return std::max(t.pw16, t.pw32) - t.tw + 3 * kCoarseStep + 16; }

  // The windows whose top-left corners lie in columns x0 .. x0 + cols − tw and rows y0 .. y0 +
  // rows − th (cols × rows pixels of the screen, all inside it).
  Reader(Kernel k, const Tpl& t, const image::GreyImage& s, int32_t x0, int32_t y0, uint32_t cols, uint32_t rows)
      : k_(k), t_(t), bytes_(copy_region<uint8_t>(s, x0, y0, cols, rows, padding(t))) {
    if (k.wide) wide_ = copy_region<int16_t>(s, x0, y0, cols, rows, padding(t));
  }

  // The copy as bytes: the pixels of row y from column x on, the padding zeros after them.
  const uint8_t* row(int32_t x, int32_t y) const { return bytes_.at(x, y); }

  // ΣTS of `count` windows 4 columns apart, the first at (px, py), whose pixel sums are `sums`.
  void dots(int32_t px, int32_t py, int count, const int64_t* sums, int64_t* out) const {
    if (k_.wide) {
      k_.wide(wide_.at(px, py), wide_.stride, t_.w16.data(), t_.pw16, t_.th, count, out);
      return;
    }
    k_.bytes(bytes_.at(px, py), bytes_.stride, t_.off8.data(), t_.pw32, t_.th, count, out);
    for (int q = 0; q < count; ++q) out[q] += 128 * sums[q];
  }

 private:
  Kernel k_;
  const Tpl& t_;
  Region<uint8_t> bytes_;
  Region<int16_t> wide_;
};

// The sums of a window's pixels and of their squares.
struct WindowSums {
  int64_t sum = 0;
  int64_t sq = 0;
};

// Sums of the pixels and their squares over every rectangle of a cols × rows part of a copy,
// from its summed-area tables.
class AreaSums {
 public:
  AreaSums(const Reader& r, int32_t x0, int32_t y0, uint32_t cols, uint32_t rows)
      : w_(size_t{cols} + 1), sum_(w_ * (rows + 1), 0), sq_(w_ * (rows + 1), 0) {
    for (uint32_t y = 0; y < rows; ++y) {
      const uint8_t* in = r.row(x0, y0 + static_cast<int32_t>(y));
      uint64_t run = 0;
      uint64_t run_sq = 0;
      for (uint32_t x = 0; x < cols; ++x) {
        run += in[x];
        run_sq += uint32_t{in[x]} * in[x];
        sum_[(y + 1) * w_ + x + 1] = sum_[y * w_ + x + 1] + run;
        sq_[(y + 1) * w_ + x + 1] = sq_[y * w_ + x + 1] + run_sq;
      }
    }
  }
  // The window of w × h pixels whose top-left corner is (x, y) of the part.
  WindowSums at(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
    const size_t a = y * w_ + x;
    const size_t b = y * w_ + x + w;
    const size_t c = (y + h) * w_ + x;
    const size_t d = (y + h) * w_ + x + w;
    return WindowSums{static_cast<int64_t>(sum_[d] - sum_[b] - sum_[c] + sum_[a]),
                      static_cast<int64_t>(sq_[d] - sq_[b] - sq_[c] + sq_[a])};
  }

 private:
  size_t w_;
  std::vector<uint64_t> sum_;
  std::vector<uint64_t> sq_;
};

// Adds a row's pixels and their squares to the column sums, or takes them off; n a multiple of 16.
// Fixed-length inner loops over arrays that do not overlap, which the compiler turns into vector
// instructions.
void add_columns(uint32_t* __restrict sum, uint32_t* __restrict sq, const uint8_t* __restrict row, size_t n) {
  for (size_t c = 0; c < n; c += 16) {
    for (size_t k = 0; k < 16; ++k) {
      sum[c + k] += row[c + k];
      sq[c + k] += uint32_t{row[c + k]} * row[c + k];
    }
  }
}

void remove_columns(uint32_t* __restrict sum, uint32_t* __restrict sq, const uint8_t* __restrict row, size_t n) {
  for (size_t c = 0; c < n; c += 16) {
    for (size_t k = 0; k < 16; ++k) {
      sum[c + k] -= row[c + k];
      sq[c + k] -= uint32_t{row[c + k]} * row[c + k];
    }
  }
}

// The coarse positions: columns x_lo + 4 ix for ix < nx (outer), rows y_lo + 4 iy for iy < ny
// (inner). The scores go to scores[ix * ny + iy]; a skipped position gets −∞, which never beats
// the starting best of 0.
struct Coarse {
  const TemplateSums& ts;
  const Reader& reader;
  uint32_t tw, th;
  int32_t x_lo, y_lo;
  uint32_t nx, ny;
  std::vector<double>& scores;

  // Rows iy0 .. iy1 − 1 of the grid. The window sums come from column sums over the template's
  // height that slide down 4 rows per grid row; each grid row then takes its windows' sums from
  // prefix sums of the columns.
  void rows(uint32_t iy0, uint32_t iy1) const {
    const size_t cols = static_cast<size_t>(nx - 1) * kCoarseStep + tw;
    // The columns in whole blocks of 16 (the copy's padding holds the last block's extra ones):
    // fixed-length inner loops, which the compiler turns into vector instructions.
    const size_t cols16 = (cols + 15) / 16 * 16;
    // Column sums stay below 720 × 255² < 2^32; a difference taken on the way wraps and comes back.
    std::vector<uint32_t> col_sum(cols16, 0);
    std::vector<uint32_t> col_sq(cols16, 0);
    std::vector<uint64_t> pre_sum(cols + 1, 0);
    std::vector<uint64_t> pre_sq(cols + 1, 0);
    auto add_row = [&](int32_t y) { add_columns(col_sum.data(), col_sq.data(), reader.row(x_lo, y), cols16); };
    auto remove_row = [&](int32_t y) {
      remove_columns(col_sum.data(), col_sq.data(), reader.row(x_lo, y), cols16);
    };
    const auto h = static_cast<int32_t>(th);
    int32_t prev = 0;
    int64_t sums[4];
    int64_t squares[4];
    int64_t dots[4];
    for (uint32_t iy = iy0; iy < iy1; ++iy) {
      const int32_t py = y_lo + static_cast<int32_t>(iy) * kCoarseStep;
      if (iy == iy0) {
        for (int32_t y = py; y < py + h; ++y) add_row(y);
      } else {
        for (int32_t y = prev + h; y < py + h; ++y) add_row(y);
        for (int32_t y = prev; y < py; ++y) remove_row(y);
      }
      prev = py;
      for (size_t c = 0; c < cols; ++c) {
        pre_sum[c + 1] = pre_sum[c] + col_sum[c];
        pre_sq[c + 1] = pre_sq[c] + col_sq[c];
      }
      for (uint32_t ix = 0; ix < nx; ix += 4) {
        const int count = static_cast<int>(std::min<uint32_t>(4, nx - ix));
        for (int q = 0; q < count; ++q) {
          const size_t c0 = static_cast<size_t>(ix + static_cast<uint32_t>(q)) * kCoarseStep;
          sums[q] = static_cast<int64_t>(pre_sum[c0 + tw] - pre_sum[c0]);
          squares[q] = static_cast<int64_t>(pre_sq[c0 + tw] - pre_sq[c0]);
        }
        reader.dots(x_lo + static_cast<int32_t>(ix) * kCoarseStep, py, count, sums, dots);
        for (int q = 0; q < count; ++q) {
          const int64_t b = ts.n * squares[q] - sums[q] * sums[q];
          double score = -std::numeric_limits<double>::infinity();
          if (b > ts.n) score = score_of(ts.n * dots[q] - ts.sum * sums[q], b, ts.c);
          scores[static_cast<size_t>(ix + static_cast<uint32_t>(q)) * ny + iy] = score;
        }
      }
    }
  }
};

// Runs f(a, b) over 0 .. n − 1 in pieces of about n / pieces, taken in turn by this thread and a
// second one, so that a second thread that starts late (a busy machine) leaves its share to this
// one; all here when the thread cannot start. An exception of either reaches the caller once both
// have ended.
template <class F>
void share_with_second_thread(uint32_t n, uint32_t pieces, const F& f) {
  const uint32_t size = std::max<uint32_t>(1, (n + pieces - 1) / pieces);
  std::atomic<uint32_t> next{0};
  const auto work = [&] {
    for (;;) {
      const uint64_t a = uint64_t{next.fetch_add(1)} * size;
      if (a >= n) return;
      f(static_cast<uint32_t>(a), static_cast<uint32_t>(std::min<uint64_t>(n, a + size)));
    }
  };
  std::exception_ptr failure;
  std::thread other;
  try {
    other = std::thread([&] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
  }
  try {
    work();
  } catch (...) {
    if (other.joinable()) other.join();
    throw;
  }
  if (other.joinable()) other.join();
  if (failure) std::rethrow_exception(failure);
}

// Whether the session folder `folder` holds an anchor file `name`: a regular file, small enough to
// be read as an anchor, in a real folder directly inside sessions, reached without following a
// link (sessions, the session folder or the file itself being one does not count).
bool anchor_candidate(const std::filesystem::path& data, const std::string& folder, const std::string& name) {
  const fs::UniqueFd fd = fs::open_below(data, std::filesystem::path("sessions") / folder / name,
                                         O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return false;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxAnchorBytes;
}

// The bytes of an anchor file. One in the data folder is read as the lookup found it: without
// following a link at any name below the data folder.
Result<std::string> read_anchor_file(const std::filesystem::path& path) {
  const std::filesystem::path data = store::data_dir();
  const std::filesystem::path below = path.lexically_relative(data);
  if (!below.empty() && *below.begin() != "..") return fs::read_regular_file_below(data, below, kMaxAnchorBytes);
  return fs::read_regular_file(path, kMaxAnchorBytes);
}

std::optional<image::Image> decode_anchor(const std::filesystem::path& path) {
  auto bytes = read_anchor_file(path);
  if (!bytes.ok()) return std::nullopt;
  const std::string& data = bytes.value();
  const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  image::DecodeLimits limits;
  limits.max_width = kMaxAnchorWidth;
  limits.max_height = kMaxAnchorHeight;
  limits.max_pixels = uint64_t{kMaxAnchorWidth} * kMaxAnchorHeight;
  const std::string ext = text::to_lower(path.extension().string());
  Result<image::Image> img = Error{"unknown image type"};
  if (ext == ".png") {
    img = image::decode_png(span, limits);
  } else if (ext == ".jpg" || ext == ".jpeg") {
    img = image::decode_jpeg(span, limits);
  }
  if (!img.ok()) return std::nullopt;
  return std::move(img).value();
}

}  // namespace

std::string anchor_file_name(const store::BehaviorStep& step) {
  return "anchor_" + std::to_string(desktop::whole_pixel(step.click_x.value_or(0.0))) + "_" +
         std::to_string(desktop::whole_pixel(step.click_y.value_or(0.0))) + ".png";
}

std::optional<std::filesystem::path> find_anchor_image(const store::BehaviorStep& step,
                                                       std::string_view pattern_id) {
  const std::string name = anchor_file_name(step);
  const std::filesystem::path data = store::data_dir();
  const std::filesystem::path sessions = data / "sessions";
  // The pattern's own session first.
  const std::optional<std::string> own = pattern_session_name(pattern_id);
  if (own && anchor_candidate(data, *own, name)) return sessions / *own / name;
  auto listing = fs::list_sorted(sessions);
  if (!listing.ok()) return std::nullopt;
  for (const std::filesystem::path& dir : listing.value()) {
    const std::string folder = dir.filename().string();
    if (own && folder == *own) continue;
    if (anchor_candidate(data, folder, name)) return sessions / folder / name;
  }
  return std::nullopt;
}

std::vector<AnchorKernel> available_anchor_kernels() {
  std::vector<AnchorKernel> kernels{AnchorKernel::portable};
#ifdef ORVELA_ANCHOR_X86
  if (has_avx2()) kernels.push_back(AnchorKernel::avx2);
  if (has_avx512_vnni()) kernels.push_back(AnchorKernel::avx512_vnni);
  if (has_avx_vnni()) kernels.push_back(AnchorKernel::avx_vnni);
#endif
  return kernels;
}

AnchorMatch search_anchor(const image::GreyImage& screen, const image::GreyImage& anchor, int32_t ex, int32_t ey) {
  return search_anchor_with(best_kernel(), screen, anchor, ex, ey);
}

AnchorMatch search_anchor_with(AnchorKernel kernel, const image::GreyImage& screen, const image::GreyImage& anchor,
                               int32_t ex, int32_t ey) {
  AnchorMatch best;
  const uint32_t tw = anchor.width;
  const uint32_t th = anchor.height;
  if (tw == 0 || th == 0 || anchor.pixels.size() < size_t{tw} * th) return best;
  if (screen.pixels.size() < size_t{screen.width} * screen.height) return best;
  // Larger anchors are never decoded; the sums below rely on it.
  if (tw > kMaxAnchorWidth || th > kMaxAnchorHeight) return best;
  const TemplateSums ts = template_sums(anchor);
  // A featureless template (norm below 1) is the caller's to refuse; it matches nothing here.
  if (ts.c < ts.n) return best;
  const bool fits = tw <= screen.width && th <= screen.height;
  const int32_t xmax = fits ? static_cast<int32_t>(screen.width - tw) : 0;
  const int32_t ymax = fits ? static_cast<int32_t>(screen.height - th) : 0;
  const auto lo = [](int32_t e) { return static_cast<int32_t>(std::max<int64_t>(int64_t{e} - kSearchRadius, 0)); };
  const auto hi = [](int32_t e, int32_t max) {
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(int64_t{e} + kSearchRadius, 0), max));
  };
  const int32_t x_lo = lo(ex);
  const int32_t x_hi = hi(ex, xmax);
  const int32_t y_lo = lo(ey);
  const int32_t y_hi = hi(ey, ymax);
  const Kernel k = kernel_of(kernel);
  const Tpl tpl = prepare_template(anchor);

  // Coarse pass, when its range holds a column (and a row: an empty row range scores nothing).
  if (x_lo < x_hi && y_lo < y_hi) {
    const auto nx = static_cast<uint32_t>((x_hi - x_lo + kCoarseStep - 1) / kCoarseStep);
    const auto ny = static_cast<uint32_t>((y_hi - y_lo + kCoarseStep - 1) / kCoarseStep);
    const Reader reader(k, tpl, screen, x_lo, y_lo, (nx - 1) * kCoarseStep + tw, (ny - 1) * kCoarseStep + th);
    std::vector<double> scores(size_t{nx} * ny, 0.0);
    const Coarse coarse{ts, reader, tw, th, x_lo, y_lo, nx, ny, scores};
    if (size_t{nx} * ny >= kTwoThreadPositions && ny >= 2) {
      share_with_second_thread(ny, kGridPieces, [&](uint32_t a, uint32_t b) { coarse.rows(a, b); });
    } else {
      coarse.rows(0, ny);
    }
    // The scan in the search's order: columns outer, rows inner, a later position only when
    // strictly better.
    for (uint32_t ix = 0; ix < nx; ++ix) {
      for (uint32_t iy = 0; iy < ny; ++iy) {
        const double score = scores[size_t{ix} * ny + iy];
        if (score > best.score) {
          best.score = score;
          best.x = x_lo + static_cast<int32_t>(ix) * kCoarseStep;
          best.y = y_lo + static_cast<int32_t>(iy) * kCoarseStep;
        }
      }
    }
  }

  // Refinement around the best position, whatever the coarse pass found.
  if (!fits) return best;
  const int32_t rx_lo = std::max(best.x - kRefineRadius, 0);
  const int32_t rx_hi = std::min(best.x + kRefineRadius, xmax);
  const int32_t ry_lo = std::max(best.y - kRefineRadius, 0);
  const int32_t ry_hi = std::min(best.y + kRefineRadius, ymax);
  if (rx_lo > rx_hi || ry_lo > ry_hi) return best;
  const uint32_t near_cols = static_cast<uint32_t>(rx_hi - rx_lo) + tw;
  const uint32_t near_rows = static_cast<uint32_t>(ry_hi - ry_lo) + th;
  const Reader near(k, tpl, screen, rx_lo, ry_lo, near_cols, near_rows);
  const AreaSums area(near, rx_lo, ry_lo, near_cols, near_rows);
  // B C > N² for whole numbers B and C > 0 is B > ⌊N² / C⌋.
  const int64_t b_floor = ts.n * ts.n / ts.c;
  for (int32_t px = rx_lo; px <= rx_hi; ++px) {
    for (int32_t py = ry_lo; py <= ry_hi; ++py) {
      const WindowSums w = area.at(static_cast<uint32_t>(px - rx_lo), static_cast<uint32_t>(py - ry_lo), tw, th);
      const int64_t b = ts.n * w.sq - w.sum * w.sum;
      if (b <= b_floor) continue;
      int64_t d = 0;
      near.dots(px, py, 1, &w.sum, &d);
      const double score = score_of(ts.n * d - ts.sum * w.sum, b, ts.c);
      if (score > best.score) {
        best.score = score;
        best.x = px;
        best.y = py;
      }
    }
  }
  return best;
}

std::optional<std::pair<double, double>> match_anchor_on_screen(const platform::Platform& p,
                                                                const std::filesystem::path& anchor, int32_t x,
                                                                int32_t y) {
  const std::optional<image::Image> decoded = decode_anchor(anchor);
  if (!decoded || decoded->empty()) return std::nullopt;
  const image::GreyImage tpl = image::to_grey(*decoded);

  const std::optional<image::Image> shot = capture_screen(p);
  if (!shot) return std::nullopt;
  auto scaled = image::resize_triangle(*shot, kSearchWidth, kSearchHeight);
  if (!scaled.ok()) return std::nullopt;
  const image::GreyImage screen = image::to_grey(scaled.value());

  const std::vector<double> v = anchor_pixels(tpl);
  double mean = 0;
  for (double d : v) mean += d;
  mean /= static_cast<double>(v.size());
  double norm = 0;
  for (double d : mean_centered(v, mean)) norm += d * d;
  if (std::sqrt(norm) < 1.0) return std::nullopt;

  const double sx = static_cast<double>(kSearchWidth) / shot->width;
  const double sy = static_cast<double>(kSearchHeight) / shot->height;
  const int32_t ex = desktop::whole_pixel(x * sx);
  const int32_t ey = desktop::whole_pixel(y * sy);
  const AnchorMatch best = search_anchor(screen, tpl, ex, ey);
  const bool match = best.score > kAcceptScore;
  log_line("Anchor best score: " + three_decimals(best.score) + " (need > 0.80) → " +
           (match ? "MATCH" : "no match"));
  if (!match) return std::nullopt;
  const double cx = static_cast<double>(int64_t{best.x} + tpl.width / 2) / sx;
  const double cy = static_cast<double>(int64_t{best.y} + tpl.height / 2) / sy;
  log_line("Anchor match at (" + no_decimals(cx) + "," + no_decimals(cy) + ")");
  return std::make_pair(cx, cy);
}

std::vector<double> anchor_pixels(const image::GreyImage& anchor) {
  return std::vector<double>(anchor.pixels.begin(), anchor.pixels.end());
}

std::vector<double> mean_centered(const std::vector<double>& values, double mean) {
  std::vector<double> out(values);
  for (double& v : out) v -= mean;
  return out;
}

}  // namespace orvela::replay
