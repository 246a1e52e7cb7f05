// The screen capture of an X11 session, on the display of DISPLAY (run it in a session of its own:
//   tests/desktop/x-session -- build/bin/x11_capture_bench):
//   Capture             the first display (1920x1080 in x-session) as RGBA, through MIT-SHM when
//                       the server has it
//   CaptureNative       the same in the server's own pixel order (BGRX), as the recorder takes it
//   CaptureFrame        what each recorded frame costs: the capture as the recorder takes it (its
//                       view of the segment, no copy), then the recorder's own steps
//                       (recording::encode_frame: the resize to the frame size on the worker's
//                       thread alongside the JPEG of the frame quality)
//   CaptureFrameOneThread  the same with the resize and the JPEG one after the other
//   CaptureFrameCopied  the same from the native capture copied into a Bitmap, on one thread
//   CaptureFrameRgba    the same from the RGBA capture, for comparison
//   ToImageResizeJpeg   the recorder's steps alone, on one capture, for comparison
//   Jpeg                the JPEG of the frame alone
// A desktop-like picture (panels, a gradient, text-like strokes) covers the screen while it runs,
// so that the JPEG has real work. Without DISPLAY the program says so and measures nothing.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/image/image.h"
#include "platform/linux/desktop/facilities.h"
#include "recording/capture.h"

namespace orvela {
namespace {

using platform::Bitmap;
using platform::ScreenCapture;

std::shared_ptr<platform::x11::Connection> g_conn;
std::shared_ptr<ScreenCapture> g_capture;

// The recorder's steps from a capture to the frame file's bytes.
bool frame_of(Bitmap shot, benchmark::State& state) {
  Result<std::vector<uint8_t>> jpeg = recording::encode_frame(std::move(shot));
  if (!jpeg.ok()) {
    state.SkipWithError(jpeg.error().c_str());
    return false;
  }
  benchmark::DoNotOptimize(jpeg.value().data());
  return true;
}

Found<Bitmap> capture(bool native) {
  return native ? g_capture->capture_first_display_native() : g_capture->capture_first_display();
}

void capture_only(benchmark::State& state, bool native) {
  for (auto _ : state) {
    Found<Bitmap> shot = capture(native);
    if (!shot.found()) {
      state.SkipWithError(shot.failed() ? shot.error().c_str() : "no display");
      return;
    }
    benchmark::DoNotOptimize(shot->pixels.data());
  }
}
void BM_Capture(benchmark::State& state) { capture_only(state, false); }
void BM_CaptureNative(benchmark::State& state) { capture_only(state, true); }
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CaptureNative)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void capture_frame(benchmark::State& state, bool native) {
  for (auto _ : state) {
    Found<Bitmap> shot = capture(native);
    if (!shot.found()) {
      state.SkipWithError(shot.failed() ? shot.error().c_str() : "no display");
      return;
    }
    if (!frame_of(std::move(*shot), state)) return;
  }
}
// As the recorder makes a frame: the capture's view, the resize on the worker's thread (when given).
void view_frame(benchmark::State& state, image::ResizeWorker* worker) {
  for (auto _ : state) {
    Result<std::vector<uint8_t>> jpeg = err("no display");
    Found<bool> ran = g_capture->capture_first_display_view(
        [&](const platform::BitmapView& v) { jpeg = recording::encode_frame(v, worker); });
    if (!ran.found() || !jpeg.ok()) {
      state.SkipWithError(ran.failed() ? ran.error().c_str() : !jpeg.ok() ? jpeg.error().c_str() : "no display");
      return;
    }
    benchmark::DoNotOptimize(jpeg.value().data());
  }
}
void BM_CaptureFrame(benchmark::State& state) {
  image::ResizeWorker worker;
  view_frame(state, &worker);
  // The share of the bands that the worker's thread made (the rest the encoder's thread made).
  const double bands = static_cast<double>(state.iterations()) * ((recording::kFrameHeight + 15) / 16);
  state.counters["thread_bands"] = bands > 0 ? static_cast<double>(worker.bands_resized()) / bands : 0;
}
void BM_CaptureFrameOneThread(benchmark::State& state) { view_frame(state, nullptr); }
void BM_CaptureFrameCopied(benchmark::State& state) { capture_frame(state, true); }
void BM_CaptureFrameRgba(benchmark::State& state) { capture_frame(state, false); }
BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CaptureFrameOneThread)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CaptureFrameCopied)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CaptureFrameRgba)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ToImageResizeJpeg(benchmark::State& state) {
  Found<Bitmap> shot = g_capture->capture_first_display();
  if (!shot.found()) {
    state.SkipWithError(shot.failed() ? shot.error().c_str() : "no display");
    return;
  }
  for (auto _ : state) {
    // The recorder takes the capture's pixels over; each round gets its own copy, not timed.
    state.PauseTiming();
    Bitmap copy = *shot;
    state.ResumeTiming();
    if (!frame_of(std::move(copy), state)) return;
  }
}
BENCHMARK(BM_ToImageResizeJpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Jpeg(benchmark::State& state) {
  Found<Bitmap> shot = g_capture->capture_first_display();
  if (!shot.found()) {
    state.SkipWithError(shot.failed() ? shot.error().c_str() : "no display");
    return;
  }
  image::Image full;
  full.width = shot->width;
  full.height = shot->height;
  full.pixels.assign(shot->pixels.begin(), shot->pixels.begin() + static_cast<ptrdiff_t>(shot->expected_bytes()));
  Result<image::Image> frame = image::resize_triangle(full, recording::kFrameWidth, recording::kFrameHeight);
  if (!frame.ok()) {
    state.SkipWithError(frame.error().c_str());
    return;
  }
  for (auto _ : state) {
    Result<std::vector<uint8_t>> jpeg = image::encode_jpeg(frame.value(), recording::kFrameQuality);
    benchmark::DoNotOptimize(jpeg.ok());
  }
}
BENCHMARK(BM_Jpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A window over the whole screen showing a desktop-like picture, made once.
void cover_screen(platform::x11::Connection& c) {
  xcb_connection_t* x = c.get();
  const xcb_screen_t& s = c.screen();
  const uint32_t w = s.width_in_pixels;
  const uint32_t h = s.height_in_pixels;
  std::vector<uint32_t> px(size_t{w} * h);
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 16) % n;
  };
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t i = 0; i < w; ++i) {
      uint32_t v = 0xF3F3F3;                                        // page
      if (y < 40) v = 0x2B2B30;                                     // title bar
      else if (i < 260) v = 0xE6E9EF;                               // side panel
      else if (y > 700 && i > 1200) v = ((i * 255 / w) << 16) | ((y * 255 / h) << 8) | 0x80;  // picture
      px[size_t{y} * w + i] = v;
    }
  }
  // Text-like strokes: short dark runs on lines 18 pixels apart.
  for (uint32_t line = 60; line + 12 < 700; line += 18) {
    for (uint32_t cx = 280 + next(40); cx + 12 < w - 40;) {
      const uint32_t word = 10 + next(60);
      for (uint32_t i = cx; i < cx + word && i < w; ++i) {
        for (uint32_t y = line; y < line + 10; ++y) {
          if (((i * 7 + y * 3 + next(5)) % 5) < 2) px[size_t{y} * w + i] = 0x202020;
        }
      }
      cx += word + 8;
    }
  }
  const xcb_window_t win = xcb_generate_id(x);
  const uint32_t values[] = {1};
  xcb_create_window(x, XCB_COPY_FROM_PARENT, win, s.root, 0, 0, static_cast<uint16_t>(w),
                    static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s.root_visual,
                    XCB_CW_OVERRIDE_REDIRECT, values);
  const xcb_pixmap_t pm = xcb_generate_id(x);
  xcb_create_pixmap(x, s.root_depth, pm, win, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
  const xcb_gcontext_t gc = xcb_generate_id(x);
  xcb_create_gc(x, gc, pm, 0, nullptr);
  constexpr uint32_t kRows = 32;
  for (uint32_t y = 0; y < h; y += kRows) {
    const uint32_t rows = std::min(kRows, h - y);
    xcb_put_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, pm, gc, static_cast<uint16_t>(w),
                  static_cast<uint16_t>(rows), 0, static_cast<int16_t>(y), 0, s.root_depth,
                  w * rows * 4, reinterpret_cast<const uint8_t*>(px.data() + size_t{y} * w));
  }
  const uint32_t bg[] = {pm};
  xcb_change_window_attributes(x, win, XCB_CW_BACK_PIXMAP, bg);
  xcb_map_window(x, win);
  free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
}

}  // namespace
}  // namespace orvela

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::puts("x11_capture_bench: DISPLAY is not set; nothing measured (run it under "
              "tests/desktop/x-session)");
    return 0;
  }
  auto conn = orvela::platform::x11::Connection::open();
  if (!conn.ok()) {
    std::printf("x11_capture_bench: %s; nothing measured\n", conn.error().c_str());
    return 0;
  }
  orvela::g_conn = conn.value();
  orvela::g_capture = orvela::platform::x11::make_capture(orvela::g_conn);
  orvela::cover_screen(*orvela::g_conn);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
