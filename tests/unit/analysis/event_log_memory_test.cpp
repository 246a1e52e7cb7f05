// A large event log is read as a stream: the analysis, the steps and the events of one frame hold
// what they build, not the log. This program counts every heap block through its own global
// operator new, so it is a test program of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "analysis_support.h"
#include "support/heap_counter.h"
#include "recording/analysis.h"
#include "recording/frames.h"
#include "recording/session_files.h"
#include "recording/steps.h"
#include "store/pattern_store.h"

namespace orvela::recording {
namespace {

// Large enough that holding the log (or a quarter of it) shows far above what the reading holds.
inline constexpr size_t kLogBytes = 16u << 20;

// The first bytes of a file.
std::string read_head(const std::filesystem::path& file, size_t n) {
  std::string out(n, '\0');
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return {};
  out.resize(std::fread(out.data(), 1, n, in));
  std::fclose(in);
  return out;
}

// The growth of the heap while `work` runs, at its highest.
size_t peak_growth(const std::function<void()>& work) {
  const size_t base = test_heap::reset_peak();
  work();
  return test_heap::peak_bytes() - base;
}

class EventLogMemoryTest : public testing::SessionTest {
 protected:
  void SetUp() override {
    testing::SessionTest::SetUp();
    // No screen to measure: measuring one captures it whole (8 MB at 1920x1080), a cost that has
    // nothing to do with the log.
    desktop_->set_monitor_count(0);
    write("frame_0001.jpg", testing::frame_jpeg(1, 320, 180));
    write("frame_0002.jpg", testing::frame_jpeg(2, 320, 180));
    log_bytes_ = write_large_log(session_ / "events.jsonl");
  }

  // Rounds of a window change, a quick burst of clicks on one spot, a long scroll and some typing,
  // written until the log reaches kLogBytes. Returns the file's size.
  static size_t write_large_log(const std::filesystem::path& file) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return 0;
    size_t written = 0;
    uint64_t ts = 1'700'000'000'000;
    std::string round;
    for (uint64_t n = 0; written < kLogBytes; ++n) {
      round.clear();
      round += R"({"type":"WindowChange","title":"Report )" + std::to_string(n % 7) +
               R"( - Notepad","url":null,"ts":)" + std::to_string(ts) + "}\n";
      for (int i = 0; i < 40; ++i) {
        // At the screen's left edge: a click there cuts no anchor image (thousands of small files).
        round += R"({"type":"Click","x":0.0,"y":)" + std::to_string(300 + n % 5) + R"(.0,"button":"left","ts":)" +
                 std::to_string(ts += 5) + R"(,"label":null,"window":"Report - Notepad"})" "\n";
      }
      for (int i = 0; i < 1000; ++i) {
        round += R"({"type":"Scroll","delta":-1.0,"ts":)" + std::to_string(ts += 3) + "}\n";
      }
      for (int i = 0; i < 20; ++i) {
        round += R"({"type":"Key","key":")" + std::string(1, static_cast<char>('a' + i)) + R"(","ts":)" +
                 std::to_string(ts += 40) + "}\n";
      }
      written += std::fwrite(round.data(), 1, round.size(), out);
    }
    std::fclose(out);
    return written;
  }

  size_t log_bytes_ = 0;
};

TEST_F(EventLogMemoryTest, TheAnalysisStepsAndFrameEventsHoldFarLessThanTheLog) {
  ASSERT_GE(log_bytes_, kLogBytes);
  const size_t bound = log_bytes_ / 4;

  size_t steps = 0;
  EXPECT_LT(peak_growth([&] { steps = events_to_steps(session_ / "events.jsonl").size(); }), bound);
  EXPECT_GT(steps, 0u);

  size_t in_frame = 0;
  EXPECT_LT(peak_growth([&] { in_frame = events_for_frame(session_, 0, 100000).size(); }), bound);
  EXPECT_GT(in_frame, 0u);

  const AnalysisServices services{.platform = [] { return platform::current(); },
                                  .patterns = pattern_store_,
                                  .desktop_memory = std::make_shared<desktop::DesktopMemory>()};
  EXPECT_LT(peak_growth([&] { analyze_session(session_, std::nullopt, 1741944600000, services); }), bound);
  // The log was rewritten (compact, keys sorted, no final line feed) and a pattern was written.
  const std::string head = read_head(session_ / "events.jsonl", 200);
  EXPECT_EQ(head.substr(0, head.find('\n')), R"({"title":"Report 0 - Notepad","ts":1700000000000,"type":"WindowChange","url":null})");
  EXPECT_FALSE(std::filesystem::is_empty(data() / "patterns"));
}

}  // namespace
}  // namespace orvela::recording
