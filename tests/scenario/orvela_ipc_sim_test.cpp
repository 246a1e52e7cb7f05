// The headless driver's sim lines: answered in input order among the calls, refused with a clear
// text when malformed, the clock actions on real and virtual time, and the same output for the
// same script on virtual time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "driver_process.h"
#include "support/temp_dir.h"

namespace orvela::testing {
namespace {

using Lines = std::vector<std::string>;

// 2025-03-14T09:30:00Z
constexpr long long kStartMs = 1741944600000LL;

std::string now_line(long long ms, bool on_virtual) {
  return R"({"ok":{"now_ms":)" + std::to_string(ms) + R"(,"virtual":)" +
         (on_virtual ? "true" : "false") + "}}";
}

// The milliseconds of a {"ok":{"now_ms":N,"virtual":false}} line; -1 for any other line.
long long real_now_of(const std::string& line) {
  static const std::regex kNow(R"(\{"ok":\{"now_ms":(\d+),"virtual":false\}\})");
  std::smatch m;
  if (!std::regex_match(line, m, kNow)) return -1;
  return std::stoll(m[1].str());
}

long long system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class OrvelaIpcSim : public ::testing::Test {
 protected:
  std::filesystem::path log(int n) const { return logs_.path() / ("stderr-" + std::to_string(n)); }

  // Sends every line in one write, closes the input and answers all output lines and the exit.
  Lines run_script(const std::filesystem::path& home, const Lines& script, int n, int* status) {
    DriverProcess d(home, log(n));
    std::string all;
    for (const std::string& l : script) all += l + "\n";
    d.send_raw(all);
    d.close_input();
    Lines out;
    while (auto l = d.read_line(std::chrono::seconds(30))) out.push_back(*l);
    *status = d.wait();
    return out;
  }

  TempDir home_;
  TempDir logs_;
};

TEST_F(OrvelaIpcSim, SimLinesAreAnsweredInInputOrderAmongTheCalls) {
  int status = 0;
  const long long before = system_ms();
  const Lines out = run_script(home_.path(),
                               {
                                   R"({"sim":"now"})",
                                   R"({"cmd":"get_processing_status"})",
                                   R"({"sim":"settle"})",
                                   "",
                                   R"({"sim":"settle","args":null})",
                                   R"({"cmd":"download_base_model"})",
                                   R"({"sim":"no-such-action","args":{"x":1}})",
                                   R"({"sim":"wait","args":{"ms":0}})",
                                   R"({"cmd":"get_patterns"})",
                                   R"({"sim":"now","args":{}})",
                               },
                               1, &status);
  const long long after = system_ms();
  ASSERT_EQ(out.size(), 10u) << ::testing::PrintToString(out);
  for (const size_t i : {0u, 7u, 9u}) {
    const long long ms = real_now_of(out[i]);
    EXPECT_GE(ms, before - 1000) << out[i] << ": the clock runs on real time by default";
    EXPECT_LE(ms, after + 1000) << out[i];
  }
  EXPECT_EQ(out[1], R"({"ok":false})");
  EXPECT_EQ(out[2], R"({"ok":null})");
  EXPECT_EQ(out[3], R"({"ok":null})");
  EXPECT_EQ(out[4],
            R"({"event":"model_download_progress","payload":{"message":"Orvela Brain ready","percent":100,"stage":"ready"}})");
  EXPECT_EQ(out[5], R"({"ok":null})");
  EXPECT_EQ(out[6].rfind(R"({"err":")", 0), 0u) << out[6] << ": the desktop's script refuses it";
  EXPECT_NE(out[6].find("no-such-action"), std::string::npos) << out[6];
  EXPECT_EQ(out[8], R"({"ok":[]})");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(OrvelaIpcSim, MalformedSimLinesAreRefusedWithAClearText) {
  DriverProcess d(home_.path(), log(1));
  const std::pair<std::string, std::string> cases[] = {
      {R"({"cmd":"get_processing_status","sim":"now"})",
       "invalid request: a line has `cmd` or `sim`, not both"},
      {R"({"sim":"now","cmd":null})", "invalid request: a line has `cmd` or `sim`, not both"},
      {R"({"sim":5})", "invalid request: `sim` must be a string"},
      {R"({"sim":null})", "invalid request: `sim` must be a string"},
      {R"({"sim":["now"]})", "invalid request: `sim` must be a string"},
      {R"({"sim":"now","args":[]})", "invalid request: `args` must be an object"},
      {R"({"sim":"wait","args":"ms=5"})", "invalid request: `args` must be an object"},
      {R"({"sim":"wait"})", "wait: `ms` must be a whole number of milliseconds"},
      {R"({"sim":"wait","args":{"ms":-1}})", "wait: `ms` must be a whole number of milliseconds"},
      {R"({"sim":"wait","args":{"ms":1.5}})", "wait: `ms` must be a whole number of milliseconds"},
      {R"({"sim":"wait","args":{"ms":"5"}})", "wait: `ms` must be a whole number of milliseconds"},
      {R"({"sim":"wait","args":{"ms":600001}})", "wait: `ms` must be at most 600000 on real time"},
      {R"({"sim":"wait","args":{"ms":18446744073709551615}})",
       "wait: `ms` must be at most 600000 on real time"},
      {R"({"sim":"clock"})",
       "clock: `at` must be Unix milliseconds (a whole number) or a UTC time like "
       "2025-03-14T09:30:00Z"},
      {R"({"sim":"clock","args":{"at":1.5e12}})",
       "clock: `at` must be Unix milliseconds (a whole number) or a UTC time like "
       "2025-03-14T09:30:00Z"},
      {R"({"sim":"clock","args":{"at":true}})",
       "clock: `at` must be Unix milliseconds (a whole number) or a UTC time like "
       "2025-03-14T09:30:00Z"},
      {R"({"sim":"clock","args":{"at":-1}})", "clock: `at` must not lie before 1970"},
      {R"({"sim":"clock","args":{"at":9214646400000}})",
       "clock: `at` must be at most 9214646399999 (the end of 2261), got 9214646400000"},
      {R"({"sim":"clock","args":{"at":"2025-03-14 09:30:00"}})",
       R"(clock: `at`: expected a UTC time like 2025-03-14T09:30:00Z, got \"2025-03-14 09:30:00\")"},
      {R"({"sim":"clock","args":{"at":"2025-02-29T09:30:00Z"}})",
       R"(clock: `at`: not a valid UTC time: \"2025-02-29T09:30:00Z\")"},
  };
  for (const auto& [line, text] : cases) {
    EXPECT_EQ(d.call(line), Lines{R"({"err":")" + text + "\"}"}) << line;
  }
  // Nothing of that reached the clock: it still runs on real time.
  const Lines now = d.call(R"({"sim":"now"})");
  ASSERT_EQ(now.size(), 1u);
  EXPECT_GT(real_now_of(now[0]), 0) << now[0];
  EXPECT_EQ(d.call(R"({"cmd":"get_processing_status"})"), Lines{R"({"ok":false})"});
  d.close_input();
  EXPECT_EQ(d.wait(), 0);
}

TEST_F(OrvelaIpcSim, ClockThenWaitMovesVirtualTimeAndTheProgramSeesIt) {
  DriverProcess d(home_.path(), log(1));
  const std::pair<std::string, std::string> steps[] = {
      {R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})", now_line(kStartMs, true)},
      {R"({"sim":"now"})", now_line(kStartMs, true)},
      {R"({"sim":"wait","args":{"ms":1500}})", now_line(kStartMs + 1500, true)},
      {R"({"cmd":"merge_task_groups","args":{"sourceType":"A","targetType":"B","groupName":"G"}})",
       R"({"ok":"merged_1741944601500"})"},
      {R"({"sim":"settle"})", R"({"ok":null})"},
      {R"({"sim":"now"})", now_line(kStartMs + 1500, true)},
      // Setting the clock forward lets the time pass; back is refused.
      {R"({"sim":"clock","args":{"at":1741944660000}})", now_line(kStartMs + 60000, true)},
      {R"({"sim":"clock","args":{"at":1741944660000}})", now_line(kStartMs + 60000, true)},
      {R"({"sim":"clock","args":{"at":"2025-03-14T09:30:59.999Z"}})",
       R"({"err":"clock: virtual time is at 1741944660000 ms and cannot go back to 1741944659999 ms"})"},
      {R"({"sim":"clock","args":{"at":"2025-03-15T09:31:00.001Z"}})",
       R"({"err":"clock: a step forward is at most 86400000 ms (one day), this one is 86400001 ms"})"},
      {R"({"sim":"wait","args":{"ms":86400001}})",
       R"({"err":"wait: `ms` must be at most 86400000 on virtual time"})"},
      {R"({"sim":"wait","args":{"ms":86400000}})", now_line(kStartMs + 60000 + 86400000, true)},
      {R"({"cmd":"merge_task_groups","args":{"sourceType":"C","targetType":"D","groupName":"H"}})",
       R"({"ok":"merged_1742031060000"})"},
  };
  // A day of virtual time wakes the window tracker's 500 ms poll 172,800 times, one at a time: on
  // a loaded machine that takes a while in real time.
  for (const auto& [line, want] : steps) {
    EXPECT_EQ(d.call(line, std::chrono::seconds(120)), Lines{want}) << line;
  }
  d.close_input();
  EXPECT_EQ(d.wait(), 0);
}

TEST_F(OrvelaIpcSim, AWaitOnRealTimeSleeps) {
  DriverProcess d(home_.path(), log(1));
  ASSERT_EQ(d.call(R"({"sim":"settle"})"), Lines{R"({"ok":null})"});  // the start is done
  const auto before = std::chrono::steady_clock::now();
  const Lines out = d.call(R"({"sim":"wait","args":{"ms":50}})");
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_GT(real_now_of(out[0]), 0) << out[0];
  d.close_input();
  EXPECT_EQ(d.wait(), 0);
}

TEST_F(OrvelaIpcSim, TheSameScriptOnVirtualTimeGivesTheSameOutput) {
  const Lines script = {
      R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})",
      R"({"cmd":"download_base_model"})",
      R"({"sim":"wait","args":{"ms":250}})",
      R"({"cmd":"merge_task_groups","args":{"sourceType":"A","targetType":"B","groupName":"G"}})",
      R"({"sim":"wait","args":{"ms":3600000}})",
      R"({"cmd":"merge_task_groups","args":{"sourceType":"C","targetType":"D","groupName":"H"}})",
      R"({"cmd":"get_task_groups"})",
      R"({"sim":"no-such-action"})",
      R"({"sim":"settle"})",
      R"({"cmd":"get_processing_status"})",
      R"({"sim":"clock","args":{"at":"2025-03-14T12:00:00Z"}})",
      R"({"cmd":"merge_task_groups","args":{"sourceType":"E","targetType":"F","groupName":"I"}})",
      R"({"sim":"now"})",
  };
  TempDir other_home;
  int status1 = 0;
  int status2 = 0;
  const Lines first = run_script(home_.path(), script, 1, &status1);
  const Lines second = run_script(other_home.path(), script, 2, &status2);
  EXPECT_EQ(first, second);
  ASSERT_EQ(first.size(), script.size() + 1) << "one line per line, and the event";
  EXPECT_EQ(first[4], R"({"ok":"merged_1741944600250"})");
  EXPECT_EQ(first[6], R"({"ok":"merged_1741948200250"})");
  EXPECT_EQ(first[11], now_line(1741953600000LL, true));
  EXPECT_EQ(first[12], R"({"ok":"merged_1741953600000"})");
  EXPECT_EQ(first[13], now_line(1741953600000LL, true));
  EXPECT_EQ(WEXITSTATUS(status1), 0);
  EXPECT_EQ(WEXITSTATUS(status2), 0);
}

// A training run is a thread that a call starts and that sleeps 100 ms per step on the process
// clock, sending an event per step: on virtual time its events come in the same places each run.
TEST_F(OrvelaIpcSim, ATrainingRunOnVirtualTimeStepsWithTheClockTheSameWayEachRun) {
  const auto prepare = [](const std::filesystem::path& home) {
    const std::filesystem::path brain1 = home / "Orvela" / "brain1";
    std::filesystem::create_directories(brain1);
    std::ofstream activities(brain1 / "activities_merged.jsonl");
    for (int i = 1; i <= 12; ++i) {
      activities << R"({"event_type":"Click","app":"Editor","label":"Button )" << i << "\"}\n";
    }
    std::ofstream pairs(brain1 / "training_data.jsonl");
    for (int i = 0; i < 10; ++i) pairs << "{}\n";
  };
  const Lines script = {
      R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})",
      R"({"cmd":"start_training"})",
      R"({"sim":"wait","args":{"ms":1000}})",
      R"({"cmd":"get_training_progress"})",
      R"({"sim":"wait","args":{"ms":100}})",
  };
  TempDir other_home;
  prepare(home_.path());
  prepare(other_home.path());
  int status1 = 0;
  int status2 = 0;
  const Lines first = run_script(home_.path(), script, 1, &status1);
  const Lines second = run_script(other_home.path(), script, 2, &status2);
  EXPECT_EQ(first, second);

  // Where the replies stand: 11 pairs make 11 steps; the first step comes before the first
  // sleep, steps 2 to 11 come at 100 ms to 1000 ms, the end at 1100 ms.
  std::vector<size_t> replies;
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i].rfind(R"({"event":)", 0) != 0) replies.push_back(i);
  }
  ASSERT_EQ(replies, (std::vector<size_t>{0, 3, 14, 15, 17})) << ::testing::PrintToString(first);
  EXPECT_NE(first[1].find(R"("status_message":"Preparing training data)"), std::string::npos);
  EXPECT_NE(first[2].find(R"("step":1,"total_steps":11)"), std::string::npos) << first[2];
  EXPECT_NE(first[13].find(R"("step":11,"total_steps":11)"), std::string::npos) << first[13];
  EXPECT_NE(first[13].find(R"("elapsed_seconds":1.0,)"), std::string::npos) << first[13];
  EXPECT_EQ(first[14], now_line(kStartMs + 1000, true));
  EXPECT_NE(first[16].find(R"("is_completed":true)"), std::string::npos) << first[16];
  EXPECT_EQ(first[17], now_line(kStartMs + 1100, true));
  EXPECT_EQ(WEXITSTATUS(status1), 0);
  EXPECT_EQ(WEXITSTATUS(status2), 0);
}

TEST_F(OrvelaIpcSim, AConsoleSignalCutsARealTimeWaitShort) {
  DriverProcess d(home_.path(), log(1));
  ASSERT_EQ(d.call(R"({"sim":"settle"})"), Lines{R"({"ok":null})"});
  for (int i = 0; i < 2000 && !d.catches(SIGTERM); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(d.catches(SIGTERM)) << "the console handler is installed";
  const auto before = std::chrono::steady_clock::now();
  d.send(R"({"sim":"wait","args":{"ms":600000}})");
  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.read_line(),
            std::optional<std::string>(R"({"err":"wait: the application is exiting"})"));
  d.close_input();
  const int status = d.wait();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the wait did not finish";
  const Lines err = d.stderr_lines();
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "Zorvik: data saved. Exiting.");
}

TEST_F(OrvelaIpcSim, SimLinesAreRefusedLikeCallsWhenTheApplicationIsNotThere) {
  const std::string handed_over =
      R"({"err":"Orvela is already running; this start was handed over to it"})";
  DriverProcess first(home_.path(), log(1));
  EXPECT_EQ(first.call(R"({"sim":"settle"})"), Lines{R"({"ok":null})"});
  {
    DriverProcess second(home_.path(), log(2));
    second.send(R"({"sim":"now"})");
    second.send(R"({"sim":"clock","args":{"at":0}})");
    second.send(R"({"sim":5})");
    second.close_input();
    EXPECT_EQ(second.read_line(), std::optional<std::string>(handed_over));
    EXPECT_EQ(second.read_line(), std::optional<std::string>(handed_over));
    EXPECT_EQ(second.read_line(),
              std::optional<std::string>(R"({"err":"invalid request: `sim` must be a string"})"));
    EXPECT_EQ(second.read_line(), std::nullopt);
    const int status = second.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  first.close_input();
  EXPECT_EQ(first.wait(), 0);

  // After quit_app the lines that wait on the input are refused: the application is exiting.
  DriverProcess d(home_.path(), log(3));
  d.send_raw(R"({"cmd":"quit_app"})"
             "\n"
             R"({"sim":"now"})"
             "\n"
             R"({"sim":"settle"})"
             "\n");
  EXPECT_EQ(d.read_line(), std::optional<std::string>(R"({"ok":null})"));
  EXPECT_EQ(d.read_line(), std::optional<std::string>(R"({"err":"the application is exiting"})"));
  EXPECT_EQ(d.read_line(), std::optional<std::string>(R"({"err":"the application is exiting"})"));
  EXPECT_EQ(d.read_line(), std::nullopt);
  const int status = d.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace orvela::testing
