#include "platform/sim/sim_ocr.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace orvela::platform::sim {

namespace {

// The pixel ranges of a grid's cells along one side: cell i covers [i·length/cells,
// (i+1)·length/cells), and at least one pixel.
std::vector<std::pair<uint32_t, uint32_t>> cell_bounds(uint32_t length, uint32_t cells) {
  std::vector<std::pair<uint32_t, uint32_t>> out(cells);
  for (uint32_t i = 0; i < cells; ++i) {
    uint32_t lo = static_cast<uint32_t>(uint64_t{i} * length / cells);
    uint32_t hi = static_cast<uint32_t>(uint64_t{i + 1} * length / cells);
    lo = std::min(lo, length - 1);
    hi = std::max(hi, lo + 1);
    out[i] = {lo, hi};
  }
  return out;
}

// The grid's sums for a fixed pixel size, so that the inner loop has a constant stride.
template <size_t Bpp>
void fill_cells(const Bitmap& image, Fingerprint& fp) {
  const uint32_t w = image.width;
  const auto columns = cell_bounds(w, kFingerprintColumns);
  const auto rows = cell_bounds(image.height, kFingerprintRows);
  std::vector<uint64_t> sums(kFingerprintColumns);
  for (uint32_t row = 0; row < kFingerprintRows; ++row) {
    const auto [y0, y1] = rows[row];
    std::fill(sums.begin(), sums.end(), 0);
    for (uint32_t y = y0; y < y1; ++y) {
      const uint8_t* line = image.pixels.data() + size_t{y} * w * Bpp;
      for (uint32_t col = 0; col < kFingerprintColumns; ++col) {
        const auto [x0, x1] = columns[col];
        // Rec. 709 luma in 1/65536ths: 0.2126, 0.7152, 0.0722 (one pixel's fits 32 bits).
        uint64_t sum = 0;
        const uint8_t* p = line + size_t{x0} * Bpp;
        for (uint32_t x = x0; x < x1; ++x, p += Bpp) sum += 13933u * p[0] + 46871u * p[1] + 4732u * p[2];
        sums[col] += sum;
      }
    }
    for (uint32_t col = 0; col < kFingerprintColumns; ++col) {
      const auto [x0, x1] = columns[col];
      const uint64_t count = uint64_t{x1 - x0} * (y1 - y0) * 65536;
      const uint64_t value = (sums[col] + count / 2) / count;
      fp.cells[size_t{row} * kFingerprintColumns + col] = static_cast<uint8_t>(std::min<uint64_t>(value, 255));
    }
  }
}

}  // namespace

Fingerprint fingerprint(const Bitmap& image) {
  Fingerprint fp;
  if (image.width == 0 || image.height == 0 || !image.complete()) return fp;
  if (image.bytes_per_pixel() == 4) {
    fill_cells<4>(image, fp);
  } else {
    fill_cells<3>(image, fp);
  }
  return fp;
}

double fingerprint_distance(const Fingerprint& a, const Fingerprint& b) {
  uint64_t total = 0;
  for (size_t i = 0; i < a.cells.size(); ++i) {
    total += static_cast<uint64_t>(std::abs(int32_t{a.cells[i]} - int32_t{b.cells[i]}));
  }
  return static_cast<double>(total) / static_cast<double>(a.cells.size());
}

void FrameMemory::remember(const Fingerprint& fp, uint32_t width, uint32_t height, std::vector<RenderedWord> words) {
  if (!frames_.empty()) {
    const Frame& last = frames_.back();
    if (last.width == width && last.height == height && last.fp == fp && last.words == words) return;
  }
  frames_.push_back(Frame{fp, width, height, std::move(words)});
  while (frames_.size() > kCapacity) frames_.pop_front();
}

std::vector<OcrWord> FrameMemory::read(const Fingerprint& fp, uint32_t width, uint32_t height) const {
  const Frame* best = nullptr;
  double best_distance = std::numeric_limits<double>::infinity();
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    // The newest frame that is the image itself is the answer: nothing is nearer, and of equals
    // the newest wins.
    if (it->fp == fp) {
      best_distance = 0;
      best = &*it;
      break;
    }
    const double d = fingerprint_distance(fp, it->fp);
    if (d < best_distance) {
      best_distance = d;
      best = &*it;
    }
  }
  std::vector<OcrWord> out;
  if (best == nullptr || best_distance > kTolerance || best->width == 0 || best->height == 0) return out;
  const float sx = static_cast<float>(width) / static_cast<float>(best->width);
  const float sy = static_cast<float>(height) / static_cast<float>(best->height);
  out.reserve(best->words.size());
  for (const RenderedWord& w : best->words) {
    out.push_back(OcrWord{w.text, static_cast<float>(w.box.left) * sx, static_cast<float>(w.box.top) * sy,
                          static_cast<float>(w.box.width()) * sx, static_cast<float>(w.box.height()) * sy, w.line});
  }
  return out;
}

}  // namespace orvela::platform::sim
