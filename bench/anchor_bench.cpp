// The click checks' image work: the anchor search (an 80 × 80 anchor on a 1280 × 720 search frame,
// the expected point where the search covers its widest region) beside OpenCV's
// cv::matchTemplate with TM_CCOEFF_NORMED over the same region of the same pixels, and the
// fingerprint of a region of a 1920 × 1080 capture. OpenCV is a comparison for this program only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/image/image.h"
#include "platform/capture.h"
#include "platform/platform.h"
#include "replay/anchor.h"
#include "replay/verify.h"

#ifdef ORVELA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace orvela {
namespace {

constexpr uint32_t kW = 1280;
constexpr uint32_t kH = 720;
constexpr uint32_t kAnchor = 80;
// With the expected point here the search spans 700 columns and 640 rows of window positions:
// the region read is (700 + 80) × (640 + 80) pixels from (290, 0).
constexpr int32_t kEx = 640;
constexpr int32_t kEy = 350;
constexpr int kRegionX = 290;
constexpr int kRegionY = 0;
constexpr int kRegionW = 700 + kAnchor;
constexpr int kRegionH = 640 + kAnchor;
// Where the anchor was cut (off the coarse grid, so the refinement has work to do).
constexpr uint32_t kAnchorX = 517;
constexpr uint32_t kAnchorY = 203;

// A screen-like frame: flat panels with noisy text-like blocks on them.
const image::GreyImage& frame() {
  static const image::GreyImage g = [] {
    image::GreyImage out{kW, kH, std::vector<uint8_t>(size_t{kW} * kH)};
    // Ink in 3 × 3 cells, on lines of text 12 pixels apart.
    std::mt19937 rng(42);
    std::vector<uint8_t> cells(size_t{kW / 3 + 1} * (kH / 3 + 1));
    for (auto& c : cells) c = rng() % 3 == 0;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const bool panel = ((x / 160) + (y / 90)) % 3 == 0;
        const uint8_t base = panel ? 235 : 60 + static_cast<uint8_t>((x / 160) * 10);
        const bool ink = (y / 12) % 4 != 3 && cells[size_t{y / 3} * (kW / 3 + 1) + x / 3];
        out.pixels[size_t{y} * kW + x] = ink ? static_cast<uint8_t>(base / 3) : base;
      }
    }
    return out;
  }();
  return g;
}

const image::GreyImage& anchor() {
  static const image::GreyImage a = [] {
    image::GreyImage out{kAnchor, kAnchor, {}};
    for (uint32_t r = 0; r < kAnchor; ++r) {
      for (uint32_t c = 0; c < kAnchor; ++c) out.pixels.push_back(frame().pixels[size_t{kAnchorY + r} * kW + kAnchorX + c]);
    }
    return out;
  }();
  return a;
}

void search(benchmark::State& state, replay::AnchorKernel kernel) {
  replay::AnchorMatch m;
  for (auto _ : state) {
    m = replay::search_anchor_with(kernel, frame(), anchor(), kEx, kEy);
    benchmark::DoNotOptimize(m);
  }
  if (m.x != static_cast<int32_t>(kAnchorX) || m.y != static_cast<int32_t>(kAnchorY)) {
    state.SkipWithError(("the anchor was found at " + std::to_string(m.x) + "," + std::to_string(m.y) +
                         ", not where it was cut").c_str());
  }
  state.counters["score"] = m.score;
}

void BM_SearchAnchor(benchmark::State& state) {
  const auto kernels = replay::available_anchor_kernels();
  search(state, kernels.back());
}
BENCHMARK(BM_SearchAnchor)->Unit(benchmark::kMillisecond);

// Each kernel the processor has (0 portable, 1 AVX2, 2 AVX-512 VNNI, 3 AVX-VNNI).
void BM_SearchAnchor_Kernel(benchmark::State& state) {
  const auto kernel = static_cast<replay::AnchorKernel>(state.range(0));
  const auto kernels = replay::available_anchor_kernels();
  if (std::find(kernels.begin(), kernels.end(), kernel) == kernels.end()) {
    state.SkipWithError("not on this processor");
    return;
  }
  search(state, kernel);
}
BENCHMARK(BM_SearchAnchor_Kernel)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

#ifdef ORVELA_BENCH_OPENCV
// Every position of the same region scored (OpenCV has no grid), with `threads` threads (0: its
// default).
void BM_OpenCvMatchTemplate(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int old = cv::getNumThreads();
  if (threads > 0) cv::setNumThreads(threads);
  const cv::Mat screen(static_cast<int>(kH), static_cast<int>(kW), CV_8UC1, const_cast<uint8_t*>(frame().pixels.data()));
  const cv::Mat region = screen(cv::Rect(kRegionX, kRegionY, kRegionW, kRegionH));
  const cv::Mat tpl(static_cast<int>(kAnchor), static_cast<int>(kAnchor), CV_8UC1,
                    const_cast<uint8_t*>(anchor().pixels.data()));
  cv::Mat result;
  cv::Point best;
  double best_score = 0;
  for (auto _ : state) {
    cv::matchTemplate(region, tpl, result, cv::TM_CCOEFF_NORMED);
    cv::minMaxLoc(result, nullptr, &best_score, nullptr, &best);
    benchmark::DoNotOptimize(best);
  }
  cv::setNumThreads(old);
  if (best.x + kRegionX != static_cast<int>(kAnchorX) || best.y + kRegionY != static_cast<int>(kAnchorY)) {
    state.SkipWithError("OpenCV did not find the anchor where it was cut");
  }
  state.counters["score"] = best_score;
}
BENCHMARK(BM_OpenCvMatchTemplate)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);
#endif

// A capture facility that answers the same 1920 × 1080 image every time (a copy, as a real
// capture hands over a fresh buffer).
class StillCapture final : public platform::ScreenCapture {
 public:
  StillCapture() {
    shot_.width = 1920;
    shot_.height = 1080;
    shot_.layout = platform::PixelLayout::rgba8;
    shot_.pixels.resize(size_t{1920} * 1080 * 4);
    std::mt19937 rng(7);
    for (auto& b : shot_.pixels) b = static_cast<uint8_t>(rng());
  }
  Result<uint32_t> monitor_count() override { return 1u; }
  Found<platform::Bitmap> capture_first_display() override { return shot_; }
  Result<int32_t> dpi() override { return 96; }

 private:
  platform::Bitmap shot_;
};

platform::Platform still_platform() {
  platform::Platform p;
  p.capture = std::make_shared<StillCapture>();
  return p;
}

// The capture's copy alone, to tell it from the fingerprint's own work.
void BM_CaptureCopy1920x1080(benchmark::State& state) {
  const platform::Platform p = still_platform();
  for (auto _ : state) {
    auto shot = p.capture->capture_first_display();
    benchmark::DoNotOptimize(shot);
  }
}
BENCHMARK(BM_CaptureCopy1920x1080)->Unit(benchmark::kMicrosecond);

void BM_RegionFingerprint1920x1080(benchmark::State& state) {
  const platform::Platform p = still_platform();
  for (auto _ : state) {
    auto f = replay::region_fingerprint(p, 860, 480);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_RegionFingerprint1920x1080)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvela

BENCHMARK_MAIN();
