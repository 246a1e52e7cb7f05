// The script clock: real time until the switch, then virtual time that only advance moves, with
// sleepers woken one by one in deadline order and settled before time goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/rt.h"
#include "base/time.h"

namespace orvela {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kMs = 1'000'000;
// 2025-03-14T09:30:00Z
constexpr int64_t kStart = 1741944600000 * kMs;

// What the threads of a test saw, in the order they saw it.
class Log {
 public:
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Milliseconds of virtual wall time since kStart.
std::string at(const ScriptClock& c) { return std::to_string((c.wall_ns() - kStart) / kMs); }

class ScriptClockTest : public ::testing::Test {
 protected:
  // A generous limit for waits that must succeed; a short one for waits that must fail.
  ScriptClock::Options options(std::chrono::milliseconds limit = 20s) {
    ScriptClock::Options o;
    o.settle_limit = limit;
    o.work = &gauge_;
    return o;
  }

  void TearDown() override { join_threads(); }

  void join_threads() {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  // Joins the test's threads when it goes out of scope: declared after the locals that the
  // threads use, it runs before those are destroyed.
  class Joiner {
   public:
    explicit Joiner(ScriptClockTest& test) : test_(test) {}
    ~Joiner() { test_.join_threads(); }

   private:
    ScriptClockTest& test_;
  };

  template <class F>
  void start(F&& body) {
    threads_.emplace_back(std::forward<F>(body));
  }

  rt::WorkGauge gauge_;
  std::vector<std::thread> threads_;
  Log log_;
};

TEST_F(ScriptClockTest, SleepersWakeOneByOneInDeadlineOrderTiesInTheOrderTheyWentToSleep) {
  ScriptClock clk(options());
  ASSERT_TRUE(clk.switch_to_virtual(kStart).ok());
  const std::pair<const char*, int> sleepers[] = {{"a", 300}, {"b", 100}, {"c", 300}, {"d", 100},
                                                  {"e", 200}};
  size_t n = 0;
  const Joiner joiner(*this);  // the threads end before the locals they use
  for (const auto& [name, ms] : sleepers) {
    start([&, name = std::string(name), ms = ms] {
      clk.sleep_for(std::chrono::milliseconds(ms));
      log_.add(name + "@" + at(clk));
      // A second line from the same thread: the next sleeper wakes only after this one ended.
      log_.add(name + " ends");
    });
    ASSERT_TRUE(clk.wait_sleeping(++n, 20s)) << "each goes to sleep before the next starts";
  }
  ASSERT_TRUE(clk.advance(1s).ok());
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"b@100", "b ends", "d@100", "d ends", "e@200",
                                                    "e ends", "a@300", "a ends", "c@300",
                                                    "c ends"}));
  EXPECT_EQ(clk.wall_ns(), kStart + 1000 * kMs);
  EXPECT_EQ(clk.sleeping(), 0u);
}

struct LoopCase {
  const char* name;
  std::vector<int> advances_ms;
  int polls;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class LoopTest : public ScriptClockTest, public ::testing::WithParamInterface<LoopCase> {};

const LoopCase kLoopCases[] = {
    {"short_of_the_first_poll", {499}, 0},
    {"exactly_the_first_poll", {500}, 1},
    {"ten_polls_at_once", {5000}, 10},
    {"ten_polls_in_uneven_steps", {1, 249, 750, 3000, 999, 1}, 10},
    {"one_ms_short_of_ten", {4999}, 9},
    {"zero_steps_move_nothing", {0, 0, 500, 0}, 1},
};

// A background loop that sleeps 500 ms between polls polls exactly once per 500 ms of virtual time.
TEST_P(LoopTest, PollsOncePerPeriod) {
  ScriptClock clk(options());
  ASSERT_TRUE(clk.switch_to_virtual(kStart).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> polls{0};
  const Joiner joiner(*this);  // the threads end before the locals they use
  start([&] {
    for (;;) {
      clk.sleep_for(500ms);
      if (stop.load()) return;
      polls.fetch_add(1);
    }
  });
  ASSERT_TRUE(clk.wait_sleeping(1, 20s));
  for (const int ms : GetParam().advances_ms) {
    ASSERT_TRUE(clk.advance(std::chrono::milliseconds(ms)).ok());
  }
  EXPECT_EQ(polls.load(), GetParam().polls);
  stop.store(true);
  ASSERT_TRUE(clk.advance(500ms).ok());
  EXPECT_EQ(polls.load(), GetParam().polls);
  EXPECT_EQ(clk.sleeping(), 0u) << "the loop ended";
}

INSTANTIATE_TEST_SUITE_P(Advances, LoopTest, ::testing::ValuesIn(kLoopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a woken thread does next, and whether advance may go on without waiting for the limit.
struct AfterWakeCase {
  const char* name;
  bool settles;
};

void PrintTo(const AfterWakeCase& c, std::ostream* os) { *os << c.name; }

class AfterWakeTest : public ScriptClockTest, public ::testing::WithParamInterface<AfterWakeCase> {
};

const AfterWakeCase kAfterWakeCases[] = {
    {"ends", true},
    {"sleeps_again", true},
    {"waits_on_a_channel", true},
    {"marks_itself_idle", true},
    {"blocks_without_saying_so", false},
};

TEST_P(AfterWakeTest, AdvanceWaitsUntilTheWokenThreadSleepsEndsOrIsIdle) {
  const std::string what = GetParam().name;
  ScriptClock clk(options(300ms));
  ASSERT_TRUE(clk.switch_to_virtual(kStart).ok());
  rt::Channel<int> channel;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const Joiner joiner(*this);  // the threads end before the locals they use
  start([&, what, released] {
    clk.sleep_for(100ms);
    log_.add("woke@" + at(clk));
    if (what == "sleeps_again") {
      clk.sleep_for(1h);
    } else if (what == "waits_on_a_channel") {
      (void)channel.recv();
    } else if (what == "marks_itself_idle") {
      mark_thread_idle();
      released.wait();
    } else if (what == "blocks_without_saying_so") {
      released.wait();
    }
  });
  ASSERT_TRUE(clk.wait_sleeping(1, 20s));
  // A second sleeper later in the same advance wakes only once the first one settled.
  start([&] {
    clk.sleep_for(200ms);
    log_.add("second@" + at(clk));
  });
  ASSERT_TRUE(clk.wait_sleeping(2, 20s));

  const Status s = clk.advance(1s);
  if (GetParam().settles) {
    EXPECT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{"woke@100", "second@200"}));
    EXPECT_EQ(at(clk), "1000");
  } else {
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(),
              "virtual time stopped at 1741944600100 ms: a woken thread is still running after "
              "300 ms");
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{"woke@100"}));
    EXPECT_EQ(at(clk), "100") << "time stays where it stopped";
  }

  // Let every thread end.
  release.set_value();
  channel.close();
  if (what == "sleeps_again") {
    ASSERT_TRUE(clk.advance(1h).ok());
  }
  if (!GetParam().settles) {
    ASSERT_TRUE(clk.advance(1s).ok()) << "the thread ended: time goes on";
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{"woke@100", "second@200"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Next, AfterWakeTest, ::testing::ValuesIn(kAfterWakeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptClockTest, RealTimeUntilTheSwitchThenSleepersSleepTheirWholeDurationAgain) {
  ScriptClock clk(options());
  EXPECT_FALSE(clk.is_virtual());
  EXPECT_NEAR(static_cast<double>(clk.wall_ns()), static_cast<double>(SystemClock().wall_ns()),
              60e9);
  const auto before = std::chrono::steady_clock::now();
  clk.sleep_for(5ms);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 5ms) << "a real sleep really sleeps";
  EXPECT_FALSE(clk.advance(1s).ok()) << "no advance on real time";

  const int64_t mono_before = clk.mono_ns();
  int64_t woke_mono = 0;
  const Joiner joiner(*this);  // the threads end before the locals they use
  start([&] {
    clk.sleep_for(1h);  // begins in real time
    woke_mono = clk.mono_ns();
    log_.add("woke@" + at(clk));
  });
  ASSERT_TRUE(clk.wait_sleeping(1, 20s));

  ASSERT_TRUE(clk.switch_to_virtual(kStart).ok());
  EXPECT_TRUE(clk.is_virtual());
  EXPECT_EQ(clk.wall_ns(), kStart);
  const int64_t mono_at_switch = clk.mono_ns();
  EXPECT_GE(mono_at_switch, mono_before) << "monotonic time goes on";
  EXPECT_FALSE(clk.switch_to_virtual(kStart).ok()) << "once only";

  ASSERT_TRUE(clk.advance(1h - 1ns).ok());
  EXPECT_TRUE(log_.lines().empty()) << "the whole hour counts again from the switch";
  EXPECT_EQ(clk.sleeping(), 1u);
  ASSERT_TRUE(clk.advance(1ns).ok());
  threads_.front().join();
  threads_.clear();
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"woke@3600000"});
  EXPECT_EQ(woke_mono, mono_at_switch + int64_t{3600} * 1000 * kMs);
  EXPECT_FALSE(clk.advance(-1ns).ok()) << "time does not run back";
}

TEST_F(ScriptClockTest, TheSwitchWaitsForAThreadBetweenTwoRealSleeps) {
  ScriptClock clk(options(300ms));
  std::promise<void> awake;
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  const Joiner joiner(*this);  // the threads end before the locals they use
  start([&, going] {
    clk.sleep_for(1ms);  // a real sleep that ends: the thread runs from here
    awake.set_value();
    going.wait();
    clk.sleep_for(500ms);
    log_.add("woke@" + at(clk));
  });
  awake.get_future().wait();
  const Status refused = clk.switch_to_virtual(kStart);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the clock stays on real time: a thread is still running after 300 ms");
  EXPECT_FALSE(clk.is_virtual());

  go.set_value();
  ASSERT_TRUE(clk.switch_to_virtual(kStart).ok()) << "the thread went to sleep";
  ASSERT_TRUE(clk.advance(500ms).ok());
  threads_.front().join();
  threads_.clear();
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"woke@500"});
}

TEST_F(ScriptClockTest, BackgroundWorkDrainsBeforeTheNextSleeperWakes) {
  ScriptClock clk(options(300ms));
  ASSERT_TRUE(clk.switch_to_virtual(kStart).ok());
  std::promise<void> finish_second;
  std::shared_future<void> second_may_finish = finish_second.get_future().share();
  const Joiner joiner(*this);  // the threads end before the locals they use
  start([&, second_may_finish] {
    for (int i = 0; i < 2; ++i) {
      clk.sleep_for(100ms);
      // Work that outlasts the thread's own turn: it ends after the thread went back to sleep.
      rt::WorkGauge::Token token(gauge_);
      const std::string n = std::to_string(i + 1);
      std::thread([&, token = std::move(token), n, second_may_finish, i] {
        if (i == 0) {
          std::this_thread::sleep_for(20ms);  // slow work
        } else {
          second_may_finish.wait();
        }
        log_.add("work " + n + " done");
      }).detach();
    }
    clk.sleep_for(1h);
  });
  ASSERT_TRUE(clk.wait_sleeping(1, 20s));
  start([&] {
    clk.sleep_for(150ms);
    log_.add("reader@" + at(clk));
  });
  ASSERT_TRUE(clk.wait_sleeping(2, 20s));

  ASSERT_TRUE(clk.advance(150ms).ok());
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"work 1 done", "reader@150"}));

  const Status s = clk.advance(100ms);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "virtual time stopped at 1741944600200 ms: background work is still running after "
            "300 ms");
  EXPECT_FALSE(clk.settle().ok()) << "settle waits for the same work";

  finish_second.set_value();
  EXPECT_TRUE(clk.settle().ok());
  EXPECT_EQ(log_.lines().back(), "work 2 done");
  EXPECT_EQ(at(clk), "200");
  ASSERT_TRUE(clk.advance(1h).ok());
}

TEST_F(ScriptClockTest, SettleOnRealTimeWaitsForBackgroundWorkOnly) {
  ScriptClock clk(options(300ms));
  EXPECT_TRUE(clk.settle().ok());
  {
    // A thread between two real sleeps does not hold a settle or a wait for threads up.
    ClockHold hold = clk.hold();
    EXPECT_TRUE(clk.settle().ok());
    EXPECT_TRUE(clk.wait_threads().ok());
  }
  auto token = std::make_unique<rt::WorkGauge::Token>(gauge_);
  const Status s = clk.settle();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "background work is still running after 300 ms");
  token.reset();
  EXPECT_TRUE(clk.settle().ok());
}

TEST_F(ScriptClockTest, AHeldNewThreadGetsItsFirstDeadlineFromWhereTimeStoodAtItsStart) {
  ScriptClock clk(options());
  ASSERT_TRUE(clk.switch_to_virtual(kStart).ok());
  // A loop that a command started: slow to begin, it must still poll at 100, 200, 300.
  ClockHold hold = clk.hold();
  const Joiner joiner(*this);  // the threads end before the locals they use
  start([&, hold]() mutable {
    hold.take();
    std::this_thread::sleep_for(20ms);  // a slow start
    for (int i = 0; i < 3; ++i) {
      clk.sleep_for(100ms);
      log_.add("poll@" + at(clk));
    }
  });
  hold = ClockHold();  // the starter's copy goes; the thread's copy still counts
  ASSERT_TRUE(clk.advance(300ms).ok());
  threads_.front().join();
  threads_.clear();
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"poll@100", "poll@200", "poll@300"}));
}

TEST_F(ScriptClockTest, AHoldThatNoThreadTakesCountsUntilItsLastCopyGoes) {
  ScriptClock clk(options(200ms));
  ASSERT_TRUE(clk.switch_to_virtual(kStart).ok());
  EXPECT_EQ(clk.running(), 0u);
  auto hold = std::make_unique<ClockHold>(clk.hold());
  EXPECT_EQ(clk.running(), 1u);
  auto copy = std::make_unique<ClockHold>(*hold);
  EXPECT_EQ(clk.running(), 1u) << "copies of one hold count once";
  copy.reset();
  EXPECT_FALSE(clk.advance(1ms).ok());
  const Status waited = clk.wait_threads();
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), "a thread is still running after 200 ms");
  hold.reset();
  EXPECT_EQ(clk.running(), 0u);
  EXPECT_TRUE(clk.wait_threads().ok());
  EXPECT_TRUE(clk.advance(1ms).ok());

  // On the system clock there is nothing to hold.
  set_clock(std::make_shared<SystemClock>());
  ClockHold none = ClockHold::for_new_thread();
  none.take();
}

TEST_F(ScriptClockTest, TheDrivingThreadsOwnSleepAdvancesTime) {
  ScriptClock clk(options());
  ASSERT_TRUE(clk.switch_to_virtual(kStart).ok());
  const Joiner joiner(*this);  // the threads end before the locals they use
  start([&] {
    clk.sleep_for(100ms);
    log_.add("woke@" + at(clk));
  });
  ASSERT_TRUE(clk.wait_sleeping(1, 20s));
  clk.sleep_for(250ms);  // this thread switched the clock: nobody else would move it
  EXPECT_EQ(at(clk), "250");
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"woke@100"});
}

// A wake signal ends a sleep as its deadline would, without moving time: the woken thread runs
// (and the next advance waits for it) while the other sleepers sleep on; a signal fired before a
// sleep ends it at once. On real time as on virtual time.
TEST_F(ScriptClockTest, AWakeSignalEndsASleepWithoutMovingTime) {
  for (const bool virtual_time : {true, false}) {
    SCOPED_TRACE(virtual_time ? "virtual time" : "real time");
    ScriptClock clk(options());
    if (virtual_time) {
      ASSERT_TRUE(clk.switch_to_virtual(kStart).ok());
    }
    WakeSignal wake;
    std::atomic<bool> answer{true};
    std::atomic<int> slept_again{0};
    std::promise<void> cut_short;
    {
      const Joiner joiner(*this);  // the threads end before the locals they use
      start([&] {
        answer = clk.sleep_unless(1h, wake);
        cut_short.set_value();
        clk.sleep_for(100ms);
        ++slept_again;
      });
      // Another sleeper, which the signal leaves alone (in real time it ends by itself).
      start([&] { clk.sleep_for(virtual_time ? std::chrono::nanoseconds(2h) : std::chrono::nanoseconds(50ms)); });
      ASSERT_TRUE(clk.wait_sleeping(2, 20s));
      const int64_t before = clk.mono_ns();
      wake.fire();
      cut_short.get_future().wait();
      EXPECT_FALSE(answer.load()) << "the sleep says it was cut short";
      if (virtual_time) {
        EXPECT_EQ(clk.mono_ns(), before) << "no time passed";
        ASSERT_TRUE(clk.wait_sleeping(2, 20s)) << "the woken thread sleeps again, the other one on";
        ASSERT_TRUE(clk.advance(100ms).ok());
        EXPECT_EQ(slept_again.load(), 1);
        ASSERT_TRUE(clk.advance(2h).ok());
      }
    }
    threads_.clear();
    EXPECT_EQ(slept_again.load(), 1);
    EXPECT_FALSE(clk.sleep_unless(1h, wake)) << "a fired signal ends every later sleep at once";
  }
}

TEST(WakeSignal, EndsASystemClockSleepAndEveryLaterOne) {
  SystemClock clk;
  WakeSignal wake;
  EXPECT_TRUE(clk.sleep_unless(1ms, wake));
  std::thread firer([&] {
    std::this_thread::sleep_for(20ms);
    wake.fire();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(clk.sleep_unless(1h, wake));
  firer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_FALSE(clk.sleep_unless(1h, wake));
  wake.fire();  // a second firing changes nothing
  EXPECT_TRUE(wake.fired());
}

TEST_F(ScriptClockTest, DestroyingTheClockEndsEverySleep) {
  auto clk = std::make_unique<ScriptClock>(options());
  ScriptClock* raw = clk.get();
  const Joiner joiner(*this);  // the threads end before the locals they use
  start([raw] { raw->sleep_for(1h); });  // in real time
  ASSERT_TRUE(clk->wait_sleeping(1, 20s));
  ASSERT_TRUE(clk->switch_to_virtual(kStart).ok());
  start([raw] { raw->sleep_for(2h); });  // in virtual time
  ASSERT_TRUE(clk->wait_sleeping(2, 20s));
  clk.reset();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

}  // namespace
}  // namespace orvela
