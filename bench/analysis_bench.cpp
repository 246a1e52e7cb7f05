// The session analysis of a recording of 200 frames (1280x720 JPEGs in runs of identical screens,
// eight distinct ones) and 2,000 events with the simulated OCR, and the blur of flagged areas: one
// flag box on a decoded frame, and the blur command on one frame file (decode, blur, encode, write).
// The analysis runs once on a quiet disk and once beside a writer that keeps the same disk busy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/image/image.h"
#include "platform/platform.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_system.h"
#include "recording/analysis.h"
#include "recording/frames.h"
#include "recording/sensitive.h"
#include "store/data_dir.h"
#include "support/temp_dir.h"

namespace orvela {
namespace {

constexpr int kFrames = 200;
constexpr int kDistinctScreens = 8;
constexpr int kEvents = 2000;
constexpr uint64_t kStartMs = 1741944600000;

// A screen-like picture: a gradient with coloured blocks and fine noise, different per seed.
image::Image screen(uint32_t seed) {
  image::Image img = image::Image::blank(1280, 720);
  uint32_t rng = 2463534242u ^ (seed * 2654435761u);
  for (uint32_t y = 0; y < img.height; ++y) {
    for (uint32_t x = 0; x < img.width; ++x) {
      rng ^= rng << 13;
      rng ^= rng >> 17;
      rng ^= rng << 5;
      uint8_t* p = img.at(x, y);
      const bool block = ((x / 160 + y / 90 + seed) % 5) == 0;
      p[0] = static_cast<uint8_t>(block ? 40 + seed * 20 : x / 5);
      p[1] = static_cast<uint8_t>(block ? 200 - seed * 10 : y / 3);
      p[2] = static_cast<uint8_t>((rng & 15) + (block ? 100 : 180));
      p[3] = 255;
    }
  }
  return img;
}

std::string jpeg(const image::Image& img) {
  auto bytes = image::encode_jpeg(img, 75);
  return std::string(bytes->begin(), bytes->end());
}

// Events over 200 seconds: window changes, clicks without labels, key presses and wheel turns.
std::string event_log() {
  std::string out;
  for (int i = 0; i < kEvents; ++i) {
    const uint64_t ts = kStartMs + static_cast<uint64_t>(i) * 100;
    const int x = 100 + (i * 37) % 1700;
    const int y = 100 + (i * 53) % 900;
    switch (i % 10) {
      case 0:
        out += R"({"type":"WindowChange","title":"Sheet )" + std::to_string(i % 7) +
               R"( - Excel","url":null,"ts":)" + std::to_string(ts) + "}\n";
        break;
      case 1: case 2: case 3:
        out += R"({"type":"Click","x":)" + std::to_string(x) + ".0,\"y\":" + std::to_string(y) +
               R"(.0,"button":"left","ts":)" + std::to_string(ts) + R"(,"label":null,"window":null})" "\n";
        break;
      case 4:
        out += R"({"type":"Scroll","delta":-1,"ts":)" + std::to_string(ts) + "}\n";
        break;
      default:
        out += R"({"type":"Key","key":"a","ts":)" + std::to_string(ts) + "}\n";
    }
  }
  return out;
}

std::vector<platform::OcrWord> screen_words() {
  std::vector<platform::OcrWord> words;
  for (uint32_t line = 0; line < 30; ++line) {
    for (uint32_t k = 0; k < 6; ++k) {
      platform::OcrWord w;
      w.text = (line == 12 && k == 0) ? "Password:" : "Word" + std::to_string(line * 6 + k);
      w.x = 20.0f + 200.0f * static_cast<float>(k);
      w.y = 10.0f + 23.5f * static_cast<float>(line);
      w.width = 80;
      w.height = 14;
      w.line = line;
      words.push_back(std::move(w));
    }
  }
  return words;
}

struct Fixture {
  testing::TempDir home;
  std::filesystem::path session;
  std::string log;

  Fixture() {
    platform::Platform p = platform::sim::make_platform(home.path(), kStartMs * 1000000);
    platform::install(p);
    store::start_data_dir(home.path());
    platform::sim::sim_desktop(p)->set_ocr_words(screen_words());
    session = store::data_dir() / "sessions" / "20250314_093000";
    (void)fs::create_dirs(session);
    std::vector<std::string> screens;
    for (int s = 0; s < kDistinctScreens; ++s) screens.push_back(jpeg(screen(static_cast<uint32_t>(s))));
    for (int f = 1; f <= kFrames; ++f) {
      // Runs of identical screens, as when the user stays on one view for a while.
      const std::string& bytes = screens[static_cast<size_t>((f - 1) / (kFrames / kDistinctScreens))];
      (void)fs::write_file_atomic(session / recording::frame_file_name(static_cast<uint64_t>(f)), bytes);
    }
    log = event_log();
  }
};

// Another program keeping the disk busy: it writes a large file in the given folder in pieces of
// 4 MiB, flushing each to disk, until it is stopped.
class BusyDisk {
 public:
  explicit BusyDisk(const std::filesystem::path& dir)
      : path_(dir / "busy.bin"), thread_([this] { run(); }) {}
  ~BusyDisk() {
    stop_ = true;
    thread_.join();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  BusyDisk(const BusyDisk&) = delete;
  BusyDisk& operator=(const BusyDisk&) = delete;

 private:
  void run() {
    const std::string piece(4 << 20, 'x');
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    uint64_t written = 0;
    while (!stop_) {
      if (fs::write_all(fd, piece) != 0) break;
      (void)::fdatasync(fd);
      written += piece.size();
      // The file wraps around at 256 MiB so that the disk does not fill.
      if (written >= (256u << 20)) {
        (void)::lseek(fd, 0, SEEK_SET);
        written = 0;
      }
    }
    ::close(fd);
  }

  std::filesystem::path path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

uint64_t anchor_bytes(const std::filesystem::path& session, uint64_t& count) {
  uint64_t total = 0;
  count = 0;
  for (const auto& e : std::filesystem::directory_iterator(session)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("anchor_") && name.ends_with(".png")) {
      total += e.file_size();
      ++count;
    }
  }
  return total;
}

void analyze(benchmark::State& state, bool busy) {
  Fixture fx;
  const recording::AnalysisServices services{
      .rebuild_brain_rules = [] {},
      .vision_model = [] { return std::optional<std::string>(); },
      .describe_screen = {},
      .platform = [] { return platform::current(); },
      .patterns = std::make_shared<store::PatternStore>(),
      .desktop_memory = std::make_shared<desktop::DesktopMemory>(),
  };
  std::optional<BusyDisk> writer;
  if (busy) writer.emplace(fx.session.parent_path());
  for (auto _ : state) {
    state.PauseTiming();
    (void)fs::write_file_atomic(fx.session / "events.jsonl", fx.log);
    (void)recording::remove_sensitive_flags(fx.session);
    state.ResumeTiming();
    recording::analyze_session(fx.session, std::string("Monthly report"), kStartMs, services);
  }
  writer.reset();
  uint64_t anchors = 0;
  const uint64_t bytes = anchor_bytes(fx.session, anchors);
  state.counters["frames"] = kFrames;
  state.counters["events"] = kEvents;
  state.counters["anchors"] = static_cast<double>(anchors);
  state.counters["anchor_KiB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_AnalyzeSession(benchmark::State& state) { analyze(state, false); }
BENCHMARK(BM_AnalyzeSession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnalyzeSessionBusyDisk(benchmark::State& state) { analyze(state, true); }
BENCHMARK(BM_AnalyzeSessionBusyDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlurFlagBox(benchmark::State& state) {
  const image::Image frame = screen(3);
  const recording::SensitiveFlag flag{"frame_0001.jpg", 640, 360, "Password", std::nullopt, std::nullopt};
  image::Image img = frame;
  for (auto _ : state) {
    image::blur_box(img, recording::flag_blur_area(flag, img.width, img.height));
    benchmark::DoNotOptimize(img.pixels.data());
  }
}
BENCHMARK(BM_BlurFlagBox)->Unit(benchmark::kMicrosecond);

void BM_BlurCommandOneFrame(benchmark::State& state) {
  Fixture fx;
  const std::string frame = jpeg(screen(5));
  const std::vector<recording::SensitiveFlag> flags = {
      {"frame_0001.jpg", 640, 360, "Password", 320, 14}};
  for (auto _ : state) {
    state.PauseTiming();
    (void)fs::write_file_atomic(fx.session / "frame_0001.jpg", frame);
    (void)fs::write_file_atomic(fx.session / recording::kSensitiveFlagsFile, recording::sensitive_flags_text(flags));
    state.ResumeTiming();
    Status s = recording::blur_sensitive_areas(fx.session);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_BlurCommandOneFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvela

BENCHMARK_MAIN();
