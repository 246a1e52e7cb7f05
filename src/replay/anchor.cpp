#include "replay/anchor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"
#include "desktop/ocr.h"
#include "replay/run.h"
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
  s.n = static_cast<int64_t>(t.pixels.size());
  int64_t sq = 0;
  for (uint8_t v : t.pixels) {
    s.sum += v;
    sq += int64_t{v} * v;
  }
  s.c = s.n * sq - s.sum * s.sum;
  return s;
}

double score_of(int64_t a, int64_t b, int64_t c) {
  return static_cast<double>(a) / std::sqrt(static_cast<double>(b) * static_cast<double>(c));
}

// A part of the screen widened to 16-bit values for the dot products, with zero columns on the
// right so that a row of the template padded to a multiple of 16 can be read from any window
// position in it.
struct Widened {
  int32_t x0 = 0;
  int32_t y0 = 0;
  size_t stride = 0;
  std::vector<int16_t> px;

  const int16_t* at(int32_t x, int32_t y) const {
    return px.data() + static_cast<size_t>(y - y0) * stride + static_cast<size_t>(x - x0);
  }
};

uint32_t padded_width(uint32_t tw) { return (tw + 15) / 16 * 16; }

// Columns x0 .. x0 + cols − 1 (plus the padding) of rows y0 .. y0 + rows − 1; every one of them
// is inside the screen, the padding reads zeros.
Widened widen(const image::GreyImage& s, int32_t x0, int32_t y0, uint32_t cols, uint32_t rows, uint32_t pad) {
  Widened w;
  w.x0 = x0;
  w.y0 = y0;
  w.stride = static_cast<size_t>(cols) + pad;
  w.px.assign(w.stride * rows, 0);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* in = s.pixels.data() + static_cast<size_t>(y0 + static_cast<int32_t>(r)) * s.width +
                        static_cast<size_t>(x0);
    int16_t* out = w.px.data() + static_cast<size_t>(r) * w.stride;
    for (uint32_t c = 0; c < cols; ++c) out[c] = in[c];
  }
  return w;
}

// The template as 16-bit values, each row padded with zeros to a multiple of 16.
std::vector<int16_t> widen_template(const image::GreyImage& t) {
  const uint32_t pw = padded_width(t.width);
  std::vector<int16_t> out(static_cast<size_t>(pw) * t.height, 0);
  for (uint32_t r = 0; r < t.height; ++r) {
    for (uint32_t c = 0; c < t.width; ++c) out[static_cast<size_t>(r) * pw + c] = t.pixels[size_t{r} * t.width + c];
  }
  return out;
}

// ΣTS for `count` (1 to 4) windows whose top-left corners are 4 columns apart, the first at s.
using DotKernel = void (*)(const int16_t* s, size_t stride, const int16_t* t, uint32_t pw, uint32_t th, int count,
                           int64_t* out);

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

__attribute__((target("avx2"))) inline int64_t lanes_sum(__m256i v) {
  alignas(32) int32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
  int64_t sum = 0;
  for (int32_t l : lanes) sum += l;
  return sum;
}

__attribute__((target("avx2"))) void dot_avx2(const int16_t* s, size_t stride, const int16_t* t, uint32_t pw,
                                              uint32_t th, int count, int64_t* out) {
  const uint32_t blocks = pw / 16;
  // A lane gains at most 2 × 255 × 255 per block and row; the lanes are emptied into 64 bits
  // before they could pass 2^31.
  const uint32_t flush_rows = std::max<uint32_t>(1, 16000 / blocks);
  int64_t totals[4] = {0, 0, 0, 0};
  __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                    _mm256_setzero_si256()};
  uint32_t since_flush = 0;
  for (uint32_t r = 0; r < th; ++r) {
    const int16_t* sr = s + r * stride;
    const int16_t* tr = t + static_cast<size_t>(r) * pw;
    if (count == 4) {
      for (uint32_t b = 0; b < blocks; ++b) {
        const __m256i tv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tr + b * 16));
        const int16_t* sb = sr + b * 16;
        acc[0] = _mm256_add_epi32(acc[0], _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sb)), tv));
        acc[1] = _mm256_add_epi32(acc[1], _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sb + 4)), tv));
        acc[2] = _mm256_add_epi32(acc[2], _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sb + 8)), tv));
        acc[3] = _mm256_add_epi32(acc[3], _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sb + 12)), tv));
      }
    } else {
      for (uint32_t b = 0; b < blocks; ++b) {
        const __m256i tv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tr + b * 16));
        for (int q = 0; q < count; ++q) {
          const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sr + b * 16 + q * kCoarseStep));
          acc[q] = _mm256_add_epi32(acc[q], _mm256_madd_epi16(sv, tv));
        }
      }
    }
    if (++since_flush == flush_rows) {
      for (int q = 0; q < 4; ++q) {
        totals[q] += lanes_sum(acc[q]);
        acc[q] = _mm256_setzero_si256();
      }
      since_flush = 0;
    }
  }
  for (int q = 0; q < count; ++q) out[q] = totals[q] + lanes_sum(acc[q]);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

#endif  // ORVELA_ANCHOR_X86

DotKernel kernel_of(AnchorKernel k) {
#ifdef ORVELA_ANCHOR_X86
  if (k == AnchorKernel::avx2 && has_avx2()) return dot_avx2;
#endif
  (void)k;
  return dot_portable;
}

AnchorKernel best_kernel() { return available_anchor_kernels().back(); }

// The sums of a window's pixels and of their squares.
struct WindowSums {
  int64_t sum = 0;
  int64_t sq = 0;
};

WindowSums window_sums(const image::GreyImage& s, int32_t px, int32_t py, uint32_t tw, uint32_t th) {
  WindowSums w;
  for (uint32_t r = 0; r < th; ++r) {
    const uint8_t* row = s.pixels.data() + static_cast<size_t>(py + static_cast<int32_t>(r)) * s.width +
                         static_cast<size_t>(px);
    uint32_t sum = 0;
    uint32_t sq = 0;
    for (uint32_t c = 0; c < tw; ++c) {
      sum += row[c];
      sq += uint32_t{row[c]} * row[c];
    }
    w.sum += sum;
    w.sq += sq;
  }
  return w;
}

// The coarse positions: columns x_lo + 4 ix for ix < nx (outer), rows y_lo + 4 iy for iy < ny
// (inner). The scores go to scores[ix * ny + iy]; a skipped position gets −∞, which never beats
// the starting best of 0.
struct Coarse {
  const image::GreyImage& s;
  const image::GreyImage& t;
  const std::vector<int16_t>& t16;
  const TemplateSums& ts;
  const Widened& region;
  DotKernel dot;
  int32_t x_lo, y_lo;
  uint32_t nx, ny;
  std::vector<double>& scores;

  // Rows iy0 .. iy1 − 1 of the grid. The window sums come from column sums over the template's
  // height that slide down 4 rows per grid row; each grid row then takes its windows' sums from
  // prefix sums of the columns.
  void rows(uint32_t iy0, uint32_t iy1) const {
    const uint32_t tw = t.width;
    const uint32_t th = t.height;
    const uint32_t pw = padded_width(tw);
    const size_t cols = static_cast<size_t>(nx - 1) * kCoarseStep + tw;
    // Column sums stay below 720 × 255² < 2^32; a difference taken on the way wraps and comes back.
    std::vector<uint32_t> col_sum(cols, 0);
    std::vector<uint32_t> col_sq(cols, 0);
    std::vector<uint64_t> pre_sum(cols + 1, 0);
    std::vector<uint64_t> pre_sq(cols + 1, 0);
    auto add_row = [&](int32_t y, bool add) {
      const uint8_t* row = s.pixels.data() + static_cast<size_t>(y) * s.width + static_cast<size_t>(x_lo);
      if (add) {
        for (size_t c = 0; c < cols; ++c) {
          col_sum[c] += row[c];
          col_sq[c] += uint32_t{row[c]} * row[c];
        }
      } else {
        for (size_t c = 0; c < cols; ++c) {
          col_sum[c] -= row[c];
          col_sq[c] -= uint32_t{row[c]} * row[c];
        }
      }
    };
    int32_t prev = 0;
    int64_t dots[4];
    for (uint32_t iy = iy0; iy < iy1; ++iy) {
      const int32_t py = y_lo + static_cast<int32_t>(iy) * kCoarseStep;
      if (iy == iy0) {
        for (uint32_t r = 0; r < th; ++r) add_row(py + static_cast<int32_t>(r), true);
      } else {
        for (int32_t y = prev + static_cast<int32_t>(th); y < py + static_cast<int32_t>(th); ++y) add_row(y, true);
        for (int32_t y = prev; y < py; ++y) add_row(y, false);
      }
      prev = py;
      for (size_t c = 0; c < cols; ++c) {
        pre_sum[c + 1] = pre_sum[c] + col_sum[c];
        pre_sq[c + 1] = pre_sq[c] + col_sq[c];
      }
      for (uint32_t ix = 0; ix < nx; ix += 4) {
        const int count = static_cast<int>(std::min<uint32_t>(4, nx - ix));
        const int32_t px = x_lo + static_cast<int32_t>(ix) * kCoarseStep;
        dot(region.at(px, py), region.stride, t16.data(), pw, th, count, dots);
        for (int q = 0; q < count; ++q) {
          const size_t c0 = static_cast<size_t>(ix + static_cast<uint32_t>(q)) * kCoarseStep;
          const auto sum = static_cast<int64_t>(pre_sum[c0 + tw] - pre_sum[c0]);
          const auto sq = static_cast<int64_t>(pre_sq[c0 + tw] - pre_sq[c0]);
          const int64_t b = ts.n * sq - sum * sum;
          double score = -std::numeric_limits<double>::infinity();
          if (b > ts.n) score = score_of(ts.n * dots[q] - ts.sum * sum, b, ts.c);
          scores[static_cast<size_t>(ix + static_cast<uint32_t>(q)) * ny + iy] = score;
        }
      }
    }
  }
};

// Runs f(0, half) on a second thread and f(half, n) here; both here when the thread cannot start.
template <class F>
void split_in_two(uint32_t n, const F& f) {
  const uint32_t half = n / 2;
  std::thread other;
  try {
    other = std::thread([&] { f(0, half); });
  } catch (const std::system_error&) {
    f(0, half);
  }
  f(half, n);
  if (other.joinable()) other.join();
}

std::string three_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

std::string whole_number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// Whether something at the path is a regular file of the folder, not reached through a link, and
// small enough to be read as an anchor.
bool anchor_candidate(const std::filesystem::path& path) {
  const fs::UniqueFd fd = fs::open_no_follow(path);
  if (!fd) return false;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxAnchorBytes;
}

// Whether the entry is a folder in its own right (a link to one does not count).
bool real_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory;
}

std::optional<image::Image> decode_anchor(const std::filesystem::path& path) {
  auto bytes = fs::read_regular_file(path, kMaxAnchorBytes);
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
  const std::filesystem::path sessions = store::data_dir() / "sessions";
  // The pattern's own session first, when its folder is a plain name inside the sessions folder.
  std::optional<std::filesystem::path> own = pattern_session_dir(pattern_id);
  if (own) {
    const std::string folder = own->filename().string();
    if (own->parent_path() != sessions || folder.empty() || folder == "." || folder == "..") own.reset();
  }
  if (own && real_folder(*own) && anchor_candidate(*own / name)) return *own / name;
  auto listing = fs::list_sorted(sessions);
  if (!listing.ok()) return std::nullopt;
  for (const std::filesystem::path& dir : listing.value()) {
    if (own && dir == *own) continue;
    if (!real_folder(dir)) continue;
    if (anchor_candidate(dir / name)) return dir / name;
  }
  return std::nullopt;
}

std::vector<AnchorKernel> available_anchor_kernels() {
  std::vector<AnchorKernel> kernels{AnchorKernel::portable};
#ifdef ORVELA_ANCHOR_X86
  if (has_avx2()) kernels.push_back(AnchorKernel::avx2);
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
  if (uint64_t{tw} * th > uint64_t{kMaxAnchorWidth} * kMaxAnchorHeight) return best;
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
  const DotKernel dot = kernel_of(kernel);
  const std::vector<int16_t> t16 = widen_template(anchor);
  const uint32_t pw = padded_width(tw);

  // Coarse pass, when its range holds a column (and a row: an empty row range scores nothing).
  if (x_lo < x_hi && y_lo < y_hi) {
    const auto nx = static_cast<uint32_t>((x_hi - x_lo + kCoarseStep - 1) / kCoarseStep);
    const auto ny = static_cast<uint32_t>((y_hi - y_lo + kCoarseStep - 1) / kCoarseStep);
    const uint32_t cols = (nx - 1) * kCoarseStep + tw;
    const uint32_t rows = (ny - 1) * kCoarseStep + th;
    const Widened region = widen(screen, x_lo, y_lo, cols, rows, pw - tw + 3 * kCoarseStep);
    std::vector<double> scores(size_t{nx} * ny, 0.0);
    const Coarse coarse{screen, anchor, t16, ts, region, dot, x_lo, y_lo, nx, ny, scores};
    if (size_t{nx} * ny >= kTwoThreadPositions && ny >= 2) {
      split_in_two(ny, [&](uint32_t a, uint32_t b) { coarse.rows(a, b); });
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
  const Widened near = widen(screen, rx_lo, ry_lo, static_cast<uint32_t>(rx_hi - rx_lo) + tw,
                             static_cast<uint32_t>(ry_hi - ry_lo) + th, pw - tw);
  // B C > N² for whole numbers B and C > 0 is B > ⌊N² / C⌋.
  const int64_t b_floor = ts.n * ts.n / ts.c;
  for (int32_t px = rx_lo; px <= rx_hi; ++px) {
    for (int32_t py = ry_lo; py <= ry_hi; ++py) {
      const WindowSums w = window_sums(screen, px, py, tw, th);
      const int64_t b = ts.n * w.sq - w.sum * w.sum;
      if (b <= b_floor) continue;
      int64_t d = 0;
      dot(near.at(px, py), near.stride, t16.data(), pw, th, 1, &d);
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

  if (!p.capture) return std::nullopt;
  auto frame = p.capture->capture_first_display();
  if (!frame) return std::nullopt;
  platform::Bitmap bitmap = std::move(frame).value();
  if (bitmap.layout != platform::PixelLayout::rgba8 || !bitmap.complete() || bitmap.width == 0 ||
      bitmap.height == 0) {
    return std::nullopt;
  }
  image::Image shot;
  shot.width = bitmap.width;
  shot.height = bitmap.height;
  shot.pixels = std::move(bitmap.pixels);
  shot.pixels.resize(shot.offset(0, shot.height));
  auto scaled = image::resize_triangle(shot, kSearchWidth, kSearchHeight);
  if (!scaled.ok()) return std::nullopt;
  const image::GreyImage screen = image::to_grey(scaled.value());

  const std::vector<double> v = anchor_pixels(tpl);
  double mean = 0;
  for (double d : v) mean += d;
  mean /= static_cast<double>(v.size());
  double norm = 0;
  for (double d : mean_centered(v, mean)) norm += d * d;
  if (std::sqrt(norm) < 1.0) return std::nullopt;

  const double sx = static_cast<double>(kSearchWidth) / shot.width;
  const double sy = static_cast<double>(kSearchHeight) / shot.height;
  const int32_t ex = desktop::whole_pixel(x * sx);
  const int32_t ey = desktop::whole_pixel(y * sy);
  const AnchorMatch best = search_anchor(screen, tpl, ex, ey);
  const bool match = best.score > kAcceptScore;
  log_line("Anchor best score: " + three_decimals(best.score) + " (need > 0.80) → " +
           (match ? "MATCH" : "no match"));
  if (!match) return std::nullopt;
  const double cx = static_cast<double>(int64_t{best.x} + tpl.width / 2) / sx;
  const double cy = static_cast<double>(int64_t{best.y} + tpl.height / 2) / sy;
  log_line("Anchor match at (" + whole_number(cx) + "," + whole_number(cy) + ")");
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
