#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fd_capture.h"

namespace orvela {
namespace {

using orvela::testing::FdCapture;

struct QuoteCase {
  const char* name;
  std::string in;
  std::string out;
};

// Test names and failure messages show the case by its name.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class DebugQuoteTest : public ::testing::TestWithParam<QuoteCase> {};

const QuoteCase kQuoteCases[] = {
    {"empty", "", R"("")"},
    {"plain", "hello world", R"("hello world")"},
    {"double_quote", R"(say "hi")", R"("say \"hi\"")"},
    {"single_quote_kept", "it's", R"("it's")"},
    {"backslash", R"(C:\dir)", R"("C:\\dir")"},
    {"line_feed_return_tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
    {"nul", std::string("a\0b", 3), R"("a\0b")"},
    {"escape_char", "\x1b[0m", R"("\u{1b}[0m")"},
    {"one_digit_control", "\x01", R"("\u{1}")"},
    {"bell_and_unit_separator", "\x07\x1f", R"("\u{7}\u{1f}")"},
    {"delete", "\x7f", R"("\u{7f}")"},
    {"c1_control_next_line", "\u0085", R"("\u{85}")"},
    {"c1_control_last", "\u009f", R"("\u{9f}")"},
    {"latin_after_c1_kept", "\u00a0\u00e9", "\"\u00a0\u00e9\""},
    {"non_ascii_kept", "Zoë 日本 😀", "\"Zoë 日本 😀\""},
};

TEST_P(DebugQuoteTest, Quotes) { EXPECT_EQ(debug_quote(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Texts, DebugQuoteTest, ::testing::ValuesIn(kQuoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogLineTest, WritesLineToStandardErrorByDefault) {
  set_log_sink(nullptr);
  FdCapture err(STDERR_FILENO);
  log_line("first");
  log_line("");
  log_line("third");
  EXPECT_EQ(err.finish(), "first\n\nthird\n");
}

// A text from outside (a window title, a label) cannot end its line, forge another or send a
// terminal a control sequence: on standard error and to a sink alike it is written escaped, and a
// text escaped before is written as it is.
TEST(LogLineTest, ControlCharactersAreWrittenEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"title 'a\x1b[2Jb'", R"(title 'a\u{1b}[2Jb')"},
      {"title 'a\nforged: REPLAY START'", R"(title 'a\nforged: REPLAY START')"},
      {"a\r\tb\x7f", R"(a\r\tb\u{7f})"},
      {"Zo\u00eb \u2028 \u0085 \u2713", "Zo\u00eb \\u{2028} \\u{85} \u2713"},
      {"bad \xff byte", R"(bad \x{ff} byte)"},
      {R"(already \u{1b} escaped)", R"(already \u{1b} escaped)"},
  };
  for (const auto& [text, want] : cases) {
    std::vector<std::string> got;
    LogSink old = set_log_sink([&](std::string_view line) { got.emplace_back(line); });
    log_line(text);
    set_log_sink(std::move(old));
    EXPECT_EQ(got, std::vector<std::string>{want}) << want;

    set_log_sink(nullptr);
    FdCapture err(STDERR_FILENO);
    log_line(text);
    EXPECT_EQ(err.finish(), want + "\n");
  }
}

TEST(LogLineTest, SinkReceivesLinesWithoutLineFeedAndCanBeRemoved) {
  std::vector<std::string> got;
  FdCapture err(STDERR_FILENO);
  LogSink old = set_log_sink([&](std::string_view line) { got.emplace_back(line); });
  EXPECT_FALSE(old);  // standard error was in use
  log_line("captured");
  LogSink mine = set_log_sink(nullptr);
  ASSERT_TRUE(mine);
  log_line("to stderr");
  mine("through the returned sink");
  const std::string stderr_text = err.finish();
  EXPECT_EQ(got, (std::vector<std::string>{"captured", "through the returned sink"}));
  EXPECT_EQ(stderr_text, "to stderr\n");
}

TEST(LogLineTest, ConcurrentLinesStayWhole) {
  set_log_sink(nullptr);
  FdCapture err(STDERR_FILENO);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log_line(std::to_string(t) + ":" + std::string(300, 'a' + t));
    });
  }
  for (auto& t : threads) t.join();
  std::istringstream in(err.finish());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    ASSERT_GE(line.size(), 2u);
    const int t = line[0] - '0';
    EXPECT_EQ(line, std::to_string(t) + ":" + std::string(300, 'a' + t));
  }
  EXPECT_EQ(count, 1600);
}

TEST(LogLineTest, SinkSwapsRaceSafelyWithLogging) {
  std::atomic<int> captured{0};
  auto counting = [&](std::string_view) { ++captured; };
  set_log_sink(counting);
  std::atomic<bool> done{false};
  std::thread logger([&] {
    for (int i = 0; i < 2000; ++i) log_line("x");
    done = true;
  });
  // Swap the sink for an equal one over and over while the logger runs: every line still
  // reaches exactly one sink.
  while (!done.load()) set_log_sink(counting);
  logger.join();
  set_log_sink(nullptr);
  EXPECT_EQ(captured.load(), 2000);
}

TEST(OutLineTest, WritesToStandardOutputAndIgnoresSink) {
  std::vector<std::string> got;
  set_log_sink([&](std::string_view line) { got.emplace_back(line); });
  FdCapture out(STDOUT_FILENO);
  out_line("trace 1");
  out_line("trace 2");
  const std::string text = out.finish();
  set_log_sink(nullptr);
  EXPECT_EQ(text, "trace 1\ntrace 2\n");
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace orvela
