#include "base/time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace orvela {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kNsPerMs = 1'000'000;

// Local time in these tests is UTC unless a test says otherwise.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { use_zone("UTC"); }
  void TearDown() override { use_zone("UTC"); }
  static void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
};

struct FormatCase {
  const char* name;
  int64_t wall_ns;
  const char* format;
  const char* expected;
};

// Test names and failure messages show the case by its name.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatLocalTest : public LocalTimeTest,
                        public ::testing::WithParamInterface<FormatCase> {};

// 2024-03-05 07:08:09 UTC, a Tuesday, day 65 of a leap year.
constexpr int64_t kMarch5 = 1709622489 * kSec;

const FormatCase kFormatCases[] = {
    {"year", kMarch5, "%Y", "2024"},
    {"month", kMarch5, "%m", "03"},
    {"day", kMarch5, "%d", "05"},
    {"hour", kMarch5, "%H", "07"},
    {"minute", kMarch5, "%M", "08"},
    {"second", kMarch5, "%S", "09"},
    {"month_name", kMarch5, "%b", "Mar"},
    {"day_name", kMarch5, "%a", "Tue"},
    {"short_year", kMarch5, "%y", "24"},
    {"day_of_year", kMarch5, "%j", "065"},
    {"percent", kMarch5, "100%%", "100%"},
    {"millis_zero", kMarch5, "%3f", "000"},
    {"millis_12", kMarch5 + 12 * kNsPerMs + 999'999, "%3f", "012"},
    {"millis_999", kMarch5 + 999 * kNsPerMs + 999'999, "%S.%3f", "09.999"},
    {"plain_text_kept", kMarch5, "at %H:%M!", "at 07:08!"},
    {"unknown_conversion_kept", kMarch5, "%Q%H", "%Q07"},
    {"lone_percent_at_end", kMarch5, "%H%", "07%"},
    {"percent_3_without_f", kMarch5, "%3x", "%3x"},
    {"folder_format", kMarch5, kFolderTimeFormat, "20240305_070809"},
    {"id_format", kMarch5 + 42 * kNsPerMs, kIdTimeFormat, "20240305070809042"},
    {"display_format", kMarch5, kDisplayTimeFormat, "05 Mar 2024, 07:08"},
    {"report_format", kMarch5, kReportTimeFormat, "20240305T070809"},
    {"leap_year_last_day", 1735646400 * kSec, "%j %a %b", "366 Tue Dec"},
    {"year_2000_short_year", 946782245 * kSec, "%y %j %a %b", "00 002 Sun Jan"},
    {"epoch", 0, "%Y-%m-%d %H:%M:%S.%3f %a", "1970-01-01 00:00:00.000 Thu"},
    // Before 1970 the second and millisecond are those that contain the instant.
    {"one_ns_before_epoch", -1, "%Y-%m-%d %H:%M:%S.%3f", "1969-12-31 23:59:59.999"},
    {"1500_ms_before_epoch", -1500 * kNsPerMs, "%H:%M:%S.%3f", "23:59:58.500"},
    {"whole_second_before_epoch", -kSec, "%H:%M:%S.%3f", "23:59:59.000"},
    {"moon_landing", -14182940 * kSec + 250 * kNsPerMs, "%Y%m%d %H%M%S %3f %a %j %y",
     "19690720 201740 250 Sun 201 69"},
};

TEST_P(FormatLocalTest, Formats) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(format_local(c.wall_ns, c.format), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Conversions, FormatLocalTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalTimeTest, FollowsTheProcessTimeZone) {
  use_zone("JST-9");  // nine hours east of UTC, no daylight saving
  EXPECT_EQ(format_local(kMarch5, "%Y%m%d %H:%M"), "20240305 16:08");
  // 20:00 UTC on New Year's Eve is already the next day and year there.
  EXPECT_EQ(format_local(1704052800 * kSec, "%Y %j %a"), "2024 001 Mon");
}

TEST_F(LocalTimeTest, NamesStayEnglishUnderAnotherLocale) {
  // Whether or not the locale exists here, the names must not change.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  setenv("LC_TIME", "de_DE.UTF-8", 1);
  EXPECT_EQ(format_local(kMarch5, "%a %b"), "Tue Mar");
  unsetenv("LC_ALL");
  unsetenv("LC_TIME");
}

TEST_F(LocalTimeTest, LocalNowUsesTheProcessClock) {
  auto vc = std::make_shared<VirtualClock>(kMarch5 + 7 * kNsPerMs);
  set_clock(vc);
  EXPECT_EQ(local_now(kIdTimeFormat), "20240305070809007");
  vc->advance(std::chrono::hours(24));
  EXPECT_EQ(local_now(kFolderTimeFormat), "20240306_070809");
  set_clock(std::make_shared<SystemClock>());
}

struct UnixMsCase {
  const char* name;
  int64_t wall_ns;
  uint64_t expected;
};

void PrintTo(const UnixMsCase& c, std::ostream* os) { *os << c.name; }

class UnixMsTest : public ::testing::TestWithParam<UnixMsCase> {};

const UnixMsCase kUnixMsCases[] = {
    {"epoch", 0, 0},
    {"just_under_one_ms", 999'999, 0},
    {"one_ms", kNsPerMs, 1},
    {"999_ms_and_a_bit", 999 * kNsPerMs + 999'999, 999},
    {"march_2024", kMarch5 + 999 * kNsPerMs + 1, 1709622489999ULL},
    {"one_ns_before_1970", -1, 0},
    {"long_before_1970", -14182940 * kSec, 0},
};

TEST_P(UnixMsTest, TruncatesAndClampsAtEpoch) {
  VirtualClock c(GetParam().wall_ns);
  EXPECT_EQ(unix_ms(c), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, UnixMsTest, ::testing::ValuesIn(kUnixMsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VirtualClockTest, SleepAdvancesWallAndMonotonicTimeAtOnce) {
  VirtualClock c(kMarch5);
  EXPECT_EQ(c.mono_ns(), 0);
  const auto real_start = std::chrono::steady_clock::now();
  c.sleep_for(std::chrono::hours(3));
  c.sleep_for(std::chrono::milliseconds(250));
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(1));
  const int64_t slept = (3 * 3600 * 1000 + 250) * kNsPerMs;
  EXPECT_EQ(c.wall_ns(), kMarch5 + slept);
  EXPECT_EQ(c.mono_ns(), slept);
}

TEST(VirtualClockTest, AdvanceMovesBothAndNegativeStepsDoNothing) {
  VirtualClock c(5);
  c.advance(std::chrono::nanoseconds(10));
  c.advance(std::chrono::nanoseconds(-100));
  c.sleep_for(std::chrono::nanoseconds(-100));
  EXPECT_EQ(c.wall_ns(), 15);
  EXPECT_EQ(c.mono_ns(), 10);
}

TEST(VirtualClockTest, SetWallLeavesMonotonicTimeAlone) {
  VirtualClock c(kMarch5);
  c.advance(std::chrono::seconds(1));
  c.set_wall_ns(-kSec);
  EXPECT_EQ(c.wall_ns(), -kSec);
  EXPECT_EQ(c.mono_ns(), kSec);
}

TEST(VirtualClockTest, ConcurrentSleepsAreAllCounted) {
  VirtualClock c(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) c.sleep_for(std::chrono::nanoseconds(3));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.wall_ns(), 8 * 1000 * 3);
  EXPECT_EQ(c.mono_ns(), 8 * 1000 * 3);
}

TEST(SystemClockTest, ReadsTheSystemTimes) {
  SystemClock c;
  const int64_t wall = c.wall_ns();
  const int64_t now_s = static_cast<int64_t>(::time(nullptr));
  EXPECT_LE(std::llabs(wall / kSec - now_s), 2);

  const int64_t m0 = c.mono_ns();
  c.sleep_for(std::chrono::milliseconds(2));
  const int64_t m1 = c.mono_ns();
  EXPECT_GE(m1 - m0, 2 * kNsPerMs);
}

TEST(ProcessClockTest, DefaultsToTheSystemClockAndCanBeSwapped) {
  set_clock(nullptr);  // back to a system clock
  EXPECT_NE(dynamic_cast<SystemClock*>(clock().get()), nullptr);

  auto vc = std::make_shared<VirtualClock>(123 * kNsPerMs);
  set_clock(vc);
  EXPECT_EQ(clock().get(), vc.get());
  EXPECT_EQ(unix_ms(*clock()), 123u);

  // A caller holding the old clock keeps it alive after a swap.
  std::shared_ptr<Clock> held = clock();
  std::weak_ptr<VirtualClock> weak = vc;
  vc.reset();
  set_clock(std::make_shared<SystemClock>());
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(held->wall_ns(), 123 * kNsPerMs);
  held.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(ProcessClockTest, SwapsRaceSafelyWithReaders) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) (void)clock()->mono_ns();
  });
  for (int i = 0; i < 2000; ++i) set_clock(std::make_shared<VirtualClock>(i));
  stop = true;
  reader.join();
  set_clock(std::make_shared<SystemClock>());
}

struct UtcTextCase {
  const char* name;
  const char* text;
  std::optional<int64_t> wall_ns;  // none: refused
};

void PrintTo(const UtcTextCase& c, std::ostream* os) { *os << c.name; }

class ParseUtcTimeTest : public ::testing::TestWithParam<UtcTextCase> {};

const UtcTextCase kUtcTextCases[] = {
    {"epoch", "1970-01-01T00:00:00Z", 0},
    {"march_2025", "2025-03-14T09:30:00Z", 1741944600 * kSec},
    {"march_2024", "2024-03-05T07:08:09Z", kMarch5},
    {"leap_day", "2024-02-29T12:00:00Z", 1709208000 * kSec},
    {"milliseconds", "2025-03-14T09:30:00.250Z", 1741944600 * kSec + 250 * kNsPerMs},
    {"one_digit_fraction", "2025-03-14T09:30:00.5Z", 1741944600 * kSec + 500 * kNsPerMs},
    {"nanoseconds", "2025-03-14T09:30:00.000000001Z", 1741944600 * kSec + 1},
    {"last_year_taken", "2261-12-31T23:59:59Z", 9214646399 * kSec},
    {"ten_fraction_digits", "2025-03-14T09:30:00.0000000001Z", std::nullopt},
    {"empty_fraction", "2025-03-14T09:30:00.Z", std::nullopt},
    {"no_zone", "2025-03-14T09:30:00", std::nullopt},
    {"offset_zone", "2025-03-14T09:30:00+00:00", std::nullopt},
    {"lower_case_z", "2025-03-14T09:30:00z", std::nullopt},
    {"space_for_t", "2025-03-14 09:30:00Z", std::nullopt},
    {"no_seconds", "2025-03-14T09:30Z", std::nullopt},
    {"trailing_text", "2025-03-14T09:30:00Zx", std::nullopt},
    {"month_13", "2025-13-01T00:00:00Z", std::nullopt},
    {"month_0", "2025-00-01T00:00:00Z", std::nullopt},
    {"february_29_of_a_common_year", "2025-02-29T00:00:00Z", std::nullopt},
    {"february_29_of_1900_rule", "2100-02-29T00:00:00Z", std::nullopt},
    {"day_0", "2025-03-00T00:00:00Z", std::nullopt},
    {"hour_24", "2025-03-14T24:00:00Z", std::nullopt},
    {"minute_60", "2025-03-14T09:60:00Z", std::nullopt},
    {"leap_second", "2016-12-31T23:59:60Z", std::nullopt},
    {"before_1970", "1969-12-31T23:59:59Z", std::nullopt},
    {"after_2261", "2262-01-01T00:00:00Z", std::nullopt},
    {"sign", "+2025-03-14T09:30:00Z", std::nullopt},
    {"empty", "", std::nullopt},
};

TEST_P(ParseUtcTimeTest, ReadsOrRefuses) {
  const Result<int64_t> r = parse_utc_time(GetParam().text);
  if (GetParam().wall_ns) {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, *GetParam().wall_ns);
  } else {
    EXPECT_FALSE(r.ok()) << *r;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseUtcTimeTest, ::testing::ValuesIn(kUtcTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseUtcTimeTest, NamesTheProblem) {
  EXPECT_EQ(parse_utc_time("2025-03-14").error(),
            "expected a UTC time like 2025-03-14T09:30:00Z, got \"2025-03-14\"");
  EXPECT_EQ(parse_utc_time("2025-02-30T00:00:00Z").error(),
            "not a valid UTC time: \"2025-02-30T00:00:00Z\"");
  EXPECT_EQ(parse_utc_time("1969-07-20T20:17:40Z").error(),
            "a UTC time must lie in the years 1970 to 2261: \"1969-07-20T20:17:40Z\"");
}

TEST(NowMs, TruncatesAndClampsAtTheEpoch) {
  struct Case {
    int64_t wall_ns;
    uint64_t ms;
  };
  const Case cases[] = {{999'999'999, 999}, {0, 0}, {-1, 0}, {-86'400'000'000'000, 0},
                        {1'741'944'600'123'456'789, 1'741'944'600'123}};
  for (const Case& c : cases) {
    set_clock(std::make_shared<VirtualClock>(c.wall_ns));
    EXPECT_EQ(now_ms(), c.ms) << c.wall_ns;
  }
  set_clock(nullptr);
}

}  // namespace
}  // namespace orvela
