// Reading an event log file line by line: the same events as the whole text gives, whatever the
// line and read boundaries; what makes a file unreadable; lines that are too long.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis_support.h"
#include "recording/bounded_read.h"
#include "recording/event_log.h"
#include "recording/steps.h"
#include "support/temp_dir.h"

namespace orvela::recording {
namespace {

std::vector<std::string> compact(const std::vector<json::Value>& events) {
  std::vector<std::string> out;
  for (const json::Value& e : events) out.push_back(json::to_compact(e));
  return out;
}

// A log of lines of every length from short to a few hundred bytes, with two-, three- and
// four-byte characters, so that lines and characters straddle every read boundary somewhere.
std::string varied_log(size_t bytes) {
  static const char* const kPieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::string text;
  for (uint64_t n = 0; text.size() < bytes; ++n) {
    std::string title;
    for (uint64_t i = 0; i < n % 97; ++i) title += kPieces[(n + i) % 4];
    text += R"({"type":"WindowChange","title":")" + title + R"(","ts":)" + std::to_string(1000 + n) + "}";
    text += n % 5 == 0 ? "\r\n" : n % 11 == 0 ? "\n\nnot json\n" : "\n";
  }
  return text;
}

class EventLogFileTest : public ::testing::Test {
 protected:
  std::filesystem::path put(const std::string& text) {
    const std::filesystem::path file = dir_ / "events.jsonl";
    EXPECT_TRUE(fs::write_file_atomic(file, text).ok());
    return file;
  }
  testing::TempDir dir_;
};

TEST_F(EventLogFileTest, TheFileGivesWhatItsWholeTextGives) {
  const std::string text = varied_log(300 * 1024);
  for (const std::string& t : {text, text.substr(0, text.size() - 1), text + "{\"type\":\"Key\",\"ts\":1}\r"}) {
    const std::vector<std::string> want = compact(parse_event_lines(t));
    EXPECT_EQ(compact(read_event_log(put(t))), want);
  }
}

TEST_F(EventLogFileTest, BytesThatAreNotUtf8AnywhereMakeTheFileUnreadable) {
  const std::string text = varied_log(200 * 1024);
  const struct {
    const char* name;
    std::string log;
  } cases[] = {
      {"a stray continuation byte at the end", text + "\x80"},
      {"a sequence cut off by the end", text + "\xE2\x82"},
      {"a sequence cut off by a line feed", "\xE2\x82\n" + text},
      {"a surrogate in the middle", text.substr(0, 100000) + "\xED\xA0\x80" + text.substr(100000)},
  };
  for (const auto& c : cases) {
    const auto file = put(c.log);
    EXPECT_TRUE(read_event_log(file).empty()) << c.name;
    EXPECT_TRUE(events_to_steps(file).empty()) << c.name;
  }
}

TEST_F(EventLogFileTest, ALineOverTheBoundIsSkippedLikeALineThatDoesNotParse) {
  // {"type":"Key","key":"a","ts":N,"pad":"xxx"} padded to an exact length.
  const auto line = [](uint64_t ts, size_t length) {
    const std::string head = R"({"type":"Key","key":"a","ts":)" + std::to_string(ts) + R"(,"pad":")";
    return head + std::string(length - head.size() - 2, 'x') + "\"}";
  };
  const std::string log = line(1, 60) + "\n" + line(2, kMaxEventLineBytes + 1) + "\n" +
                          line(3, kMaxEventLineBytes) + "\n" + line(4, 3 * kMaxEventLineBytes) + "\n" +
                          line(5, 60) + "\n" + line(6, kMaxEventLineBytes + 1);
  std::vector<uint64_t> stamps;
  for (const json::Value& e : read_event_log(put(log))) stamps.push_back(event_ts(e).value_or(0));
  EXPECT_EQ(stamps, (std::vector<uint64_t>{1, 3, 5}));
}

TEST_F(EventLogFileTest, OnlyARegularFileWithinTheBoundIsRead) {
  const std::string log = R"({"type":"Key","key":"a","ts":1})" "\n";
  const std::filesystem::path real = dir_ / "elsewhere.jsonl";
  ASSERT_TRUE(fs::write_file_atomic(real, log).ok());
  ASSERT_EQ(read_event_log(real).size(), 1u);

  const std::filesystem::path link = dir_ / "link.jsonl";
  std::filesystem::create_symlink(real, link);
  const std::filesystem::path fifo = dir_ / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path huge = dir_ / "huge.jsonl";
  ASSERT_TRUE(fs::write_file_atomic(huge, log).ok());
  std::filesystem::resize_file(huge, kMaxEventLogBytes + 1);  // sparse: takes no disk space
  for (const std::filesystem::path& p : {link, fifo, huge, dir_.path(), dir_ / "missing.jsonl"}) {
    EXPECT_TRUE(read_event_log(p).empty()) << p;
    EXPECT_TRUE(events_to_steps(p).empty()) << p;
    EXPECT_FALSE(EventLogStream(p).opened()) << p;
  }
}

}  // namespace
}  // namespace orvela::recording
