// The image work of a recording, in one run:
//   Resize         a 1920x1080 RGBA screen to the 1280x720 frame size: our triangle resize, beside
//                  OpenCV's cv::resize with INTER_LINEAR and INTER_AREA on the same pixels
//   CaptureEncode  what each captured frame costs: a copy of the screen (standing for the
//                  capture), the resize and the JPEG of quality 75 as the recorder runs them
//                  (resize_encode_jpeg: band by band)
//   Encode         the JPEG of the 1280x720 frame alone: ours (libjpeg API), beside libjpeg-turbo's
//                  own TurboJPEG API (RGBA input, 4:2:0, quality 75) with the accurate DCT that
//                  ours uses and with TurboJPEG's default fast DCT
//   BlurBox        the Gaussian blur of one sensitive-flag box (220x50) in a 1280x720 frame, ours
//                  beside OpenCV's cv::GaussianBlur with the same kernel and edge rule
// The screen is synthetic but desktop-like (flat panels, text-like strokes with anti-aliased
// edges, gradients, a photo-like area), the same on every run. OpenCV runs on one thread, as our
// resize and blur do. OpenCV and TurboJPEG are benchmark-only comparisons: nothing else links them, and
// their benchmarks are left out when they are not installed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/image/image.h"

#ifdef ORVELA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef ORVELA_BENCH_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace orvela {
namespace {

using image::Image;

constexpr std::uint32_t kScreenW = 1920;
constexpr std::uint32_t kScreenH = 1080;
constexpr std::uint32_t kFrameW = 1280;
constexpr std::uint32_t kFrameH = 720;
constexpr int kQuality = 75;

struct Rgb {
  std::uint8_t r, g, b;
};

class Canvas {
 public:
  Canvas(std::uint32_t w, std::uint32_t h) : img_(Image::blank(w, h)) {
    for (std::size_t i = 3; i < img_.pixels.size(); i += 4) img_.pixels[i] = 255;
  }

  void put(std::int64_t x, std::int64_t y, Rgb c) {
    if (x < 0 || y < 0 || x >= img_.width || y >= img_.height) return;
    std::uint8_t* p = img_.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  // Mixes c over the pixel by a (0..1), as anti-aliased text edges do.
  void blend(std::int64_t x, std::int64_t y, Rgb c, double a) {
    if (x < 0 || y < 0 || x >= img_.width || y >= img_.height) return;
    std::uint8_t* p = img_.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    p[0] = static_cast<std::uint8_t>(std::lround(p[0] * (1 - a) + c.r * a));
    p[1] = static_cast<std::uint8_t>(std::lround(p[1] * (1 - a) + c.g * a));
    p[2] = static_cast<std::uint8_t>(std::lround(p[2] * (1 - a) + c.b * a));
  }
  void fill(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Rgb c) {
    for (std::int64_t j = y; j < y + h; ++j) {
      for (std::int64_t i = x; i < x + w; ++i) put(i, j, c);
    }
  }
  // A horizontal gradient from a to b.
  void gradient(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Rgb a, Rgb b) {
    for (std::int64_t i = 0; i < w; ++i) {
      const double t = w > 1 ? static_cast<double>(i) / static_cast<double>(w - 1) : 0;
      const Rgb c{static_cast<std::uint8_t>(std::lround(a.r + (b.r - a.r) * t)),
                  static_cast<std::uint8_t>(std::lround(a.g + (b.g - a.g) * t)),
                  static_cast<std::uint8_t>(std::lround(a.b + (b.b - a.b) * t))};
      for (std::int64_t j = y; j < y + h; ++j) put(x + i, j, c);
    }
  }
  // Lines of text-like glyphs: strokes one pixel wide with a lighter anti-aliased fringe, words
  // of 2 to 9 glyphs, 7 to 9 pixels per glyph, lines `pitch` apart.
  void text(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::int64_t pitch, Rgb ink,
            std::uint32_t seed) {
    std::uint32_t s = seed;
    const auto next = [&s](std::uint32_t n) {
      s = s * 1664525u + 1013904223u;
      return (s >> 16) % n;
    };
    for (std::int64_t line = y; line + 12 <= y + h; line += pitch) {
      std::int64_t cx = x;
      const std::int64_t end = x + w - static_cast<std::int64_t>(next(static_cast<std::uint32_t>(w / 3 + 1)));
      while (cx + 40 < end) {
        const std::uint32_t glyphs = 2 + next(8);
        for (std::uint32_t g = 0; g < glyphs && cx + 9 < end; ++g) {
          const std::int64_t gw = 5 + next(3);
          const std::uint32_t shape = next(256);
          const std::int64_t top = line + ((shape & 1) ? 0 : 3);  // ascenders and x-height glyphs
          for (std::int64_t j = top; j < line + 11; ++j) {
            if (shape & 2) put(cx, j, ink), blend(cx + 1, j, ink, 0.35);
            if (shape & 4) put(cx + gw - 1, j, ink), blend(cx + gw - 2, j, ink, 0.35);
          }
          for (std::int64_t i = cx; i < cx + gw; ++i) {
            if (shape & 8) put(i, top, ink), blend(i, top + 1, ink, 0.3);
            if (shape & 16) put(i, line + 10, ink), blend(i, line + 9, ink, 0.3);
            if (shape & 32) put(i, line + 6, ink), blend(i, line + 7, ink, 0.3);
          }
          if (shape & 64) {
            for (std::int64_t k = 0; k < 8; ++k) blend(cx + k * gw / 8, line + 10 - k, ink, 0.8);
          }
          cx += gw + 2;
        }
        cx += 6;
      }
    }
  }

  Image take() { return std::move(img_); }

 private:
  Image img_;
};

// A desktop: wallpaper gradient, an editor window with a title bar, toolbar, sidebar and text, a
// second window with a photo-like picture and a form, and the taskbar.
Image desktop(std::uint32_t w, std::uint32_t h) {
  Canvas c(w, h);
  for (std::uint32_t y = 0; y < h; ++y) c.gradient(0, y, w, 1, Rgb{20, 40, static_cast<std::uint8_t>(90 + y * 60 / h)}, Rgb{30, 110, 130});
  // Editor window.
  c.fill(100, 50, 1300, 900, Rgb{255, 255, 255});
  c.gradient(100, 50, 1300, 32, Rgb{45, 85, 160}, Rgb{95, 140, 210});
  c.text(112, 60, 500, 14, 20, Rgb{255, 255, 255}, 1);
  c.fill(100, 82, 1300, 36, Rgb{240, 240, 240});
  for (int i = 0; i < 14; ++i) c.fill(110 + i * 34, 88, 24, 24, Rgb{static_cast<std::uint8_t>(60 + i * 12), 120, static_cast<std::uint8_t>(200 - i * 9)});
  c.fill(100, 118, 240, 832, Rgb{246, 247, 250});
  c.text(112, 130, 220, 800, 24, Rgb{60, 60, 70}, 2);
  c.fill(340, 118, 1, 832, Rgb{210, 210, 215});
  c.text(360, 130, 1020, 800, 19, Rgb{20, 20, 20}, 3);
  // Second window: a picture and a form.
  c.fill(1180, 300, 700, 640, Rgb{250, 250, 250});
  c.fill(1180, 300, 700, 30, Rgb{225, 228, 235});
  c.text(1190, 308, 300, 14, 20, Rgb{30, 30, 30}, 4);
  for (std::int64_t y = 0; y < 300; ++y) {
    for (std::int64_t x = 0; x < 660; ++x) {
      const double v = std::sin(static_cast<double>(x) / 37.0) * std::cos(static_cast<double>(y) / 23.0);
      c.put(1200 + x, 345 + y,
            Rgb{static_cast<std::uint8_t>(120 + 80 * v), static_cast<std::uint8_t>(90 + x * 120 / 660),
                static_cast<std::uint8_t>(60 + y * 150 / 300)});
    }
  }
  for (int i = 0; i < 6; ++i) {
    c.text(1200, 660 + i * 44, 180, 14, 20, Rgb{70, 70, 70}, 10 + static_cast<std::uint32_t>(i));
    c.fill(1400, 656 + i * 44, 440, 26, Rgb{200, 200, 205});
    c.fill(1401, 657 + i * 44, 438, 24, Rgb{255, 255, 255});
    c.text(1408, 662 + i * 44, 300, 14, 20, Rgb{0, 0, 0}, 20 + static_cast<std::uint32_t>(i));
  }
  // Taskbar.
  c.fill(0, h - 48, w, 48, Rgb{32, 32, 36});
  for (int i = 0; i < 10; ++i) c.fill(12 + i * 52, h - 40, 32, 32, Rgb{static_cast<std::uint8_t>(200 - i * 15), static_cast<std::uint8_t>(90 + i * 14), 180});
  c.text(w - 120, h - 34, 100, 14, 20, Rgb{230, 230, 230}, 30);
  return c.take();
}

const Image& screen() {
  static const Image img = desktop(kScreenW, kScreenH);
  return img;
}

const Image& frame() {
  static const Image img = *image::resize_triangle(screen(), kFrameW, kFrameH);
  return img;
}

// The fastest repetition beside the mean and median: on a machine busy with other work it is the
// steadiest figure to compare (run with --benchmark_repetitions=N).
double fastest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

void set_pixels(benchmark::State& state, const Image& img) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * img.width * img.height);
}

// ---- resize ----

void BM_Resize_Ours(benchmark::State& state) {
  const Image& src = screen();
  for (auto _ : state) {
    auto out = image::resize_triangle(src, kFrameW, kFrameH);
    if (!out.ok()) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
  set_pixels(state, src);
}
BENCHMARK(BM_Resize_Ours)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

#ifdef ORVELA_BENCH_OPENCV
void BM_Resize_OpenCv(benchmark::State& state, int interpolation) {
  cv::setNumThreads(1);
  const Image& src = screen();
  const cv::Mat in(static_cast<int>(src.height), static_cast<int>(src.width), CV_8UC4,
                   const_cast<std::uint8_t*>(src.pixels.data()));
  cv::Mat out(static_cast<int>(kFrameH), static_cast<int>(kFrameW), CV_8UC4);
  for (auto _ : state) {
    cv::resize(in, out, cv::Size(static_cast<int>(kFrameW), static_cast<int>(kFrameH)), 0, 0, interpolation);
    benchmark::DoNotOptimize(out.data);
    benchmark::ClobberMemory();
  }
  set_pixels(state, src);
  // How far its picture is from ours: the mean and largest byte difference.
  const Image& ours = frame();
  double total = 0;
  int largest = 0;
  for (std::size_t i = 0; i < ours.pixels.size(); ++i) {
    const int d = std::abs(int(ours.pixels[i]) - int(out.data[i]));
    total += d;
    largest = std::max(largest, d);
  }
  state.counters["mean_diff"] = total / static_cast<double>(ours.pixels.size());
  state.counters["max_diff"] = largest;
}
BENCHMARK_CAPTURE(BM_Resize_OpenCv, Linear, cv::INTER_LINEAR)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_Resize_OpenCv, Area, cv::INTER_AREA)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
#endif

// ---- capture and encode ----

void BM_CaptureCopy(benchmark::State& state) {
  for (auto _ : state) {
    Image captured = screen();
    benchmark::DoNotOptimize(captured.pixels.data());
  }
  set_pixels(state, screen());
}
BENCHMARK(BM_CaptureCopy)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_CaptureEncode_Ours(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const Image captured = screen();
    auto jpeg = image::resize_encode_jpeg(captured, kFrameW, kFrameH, kQuality);
    if (!jpeg.ok()) {
      state.SkipWithError(jpeg.error().c_str());
      break;
    }
    bytes = jpeg->size();
    benchmark::DoNotOptimize(jpeg);
  }
  set_pixels(state, screen());
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CaptureEncode_Ours)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_Encode_Ours(benchmark::State& state) {
  const Image& src = frame();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = image::encode_jpeg(src, kQuality);
    if (!jpeg.ok()) {
      state.SkipWithError(jpeg.error().c_str());
      break;
    }
    bytes = jpeg->size();
    benchmark::DoNotOptimize(jpeg);
  }
  set_pixels(state, src);
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Encode_Ours)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

#ifdef ORVELA_BENCH_TURBOJPEG
void BM_Encode_TurboJpeg(benchmark::State& state, int flags) {
  const Image& src = frame();
  tjhandle tj = tjInitCompress();
  if (tj == nullptr) {
    state.SkipWithError("tjInitCompress failed");
    return;
  }
  unsigned long bytes = 0;
  for (auto _ : state) {
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj, src.pixels.data(), static_cast<int>(src.width), 0, static_cast<int>(src.height), TJPF_RGBA,
                    &jpeg, &size, TJSAMP_420, kQuality, flags) != 0) {
      state.SkipWithError(tjGetErrorStr2(tj));
      tjFree(jpeg);
      break;
    }
    bytes = size;
    benchmark::DoNotOptimize(jpeg);
    tjFree(jpeg);
  }
  tjDestroy(tj);
  set_pixels(state, src);
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
// TurboJPEG's default is the fast integer DCT; encode_jpeg keeps libjpeg's default, the accurate
// one (TJFLAG_ACCURATEDCT here), which is the like-for-like figure.
BENCHMARK_CAPTURE(BM_Encode_TurboJpeg, AccurateDct, TJFLAG_ACCURATEDCT)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_Encode_TurboJpeg, FastDct, 0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
#endif

// ---- blur ----

// The box lies on text of the editor window. Each iteration blurs the already blurred box again;
// the blur's cost does not depend on the pixels.
void BM_BlurBox(benchmark::State& state) {
  Image img = frame();
  const image::Rect box{400, 200, 220, 50};
  for (auto _ : state) {
    image::blur_box(img, box);
    benchmark::DoNotOptimize(img.pixels.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * box.width * box.height);
}
BENCHMARK(BM_BlurBox)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

#ifdef ORVELA_BENCH_OPENCV
// OpenCV's Gaussian blur of the same box with the same kernel (77 taps, sigma 12, edge pixels
// replicated), in place on the box of the frame as blur_box works.
void BM_BlurBox_OpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  Image img = frame();
  const image::Rect box{400, 200, 220, 50};
  cv::Mat whole(static_cast<int>(img.height), static_cast<int>(img.width), CV_8UC4, img.pixels.data());
  cv::Mat area = whole(cv::Rect(static_cast<int>(box.x), static_cast<int>(box.y), static_cast<int>(box.width),
                                static_cast<int>(box.height)));
  for (auto _ : state) {
    cv::GaussianBlur(area, area, cv::Size(77, 77), 12.0, 12.0, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    benchmark::DoNotOptimize(img.pixels.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * box.width * box.height);
}
BENCHMARK(BM_BlurBox_OpenCv)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
#endif

}  // namespace
}  // namespace orvela

BENCHMARK_MAIN();
