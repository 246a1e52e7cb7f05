#include "base/rt.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace orvela::rt {
namespace {

std::string system_thread_name() {
  char buf[64] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

// --- Thread ---------------------------------------------------------------------------------

TEST(ThreadTest, MainThreadIsCalledMain) { EXPECT_EQ(current_thread_name(), "main"); }

TEST(ThreadTest, OtherThreadsWithoutANameHaveAnEmptyName) {
  std::string name = "unset";
  std::thread t([&] { name = current_thread_name(); });
  t.join();
  EXPECT_EQ(name, "");
}

struct NameCase {
  const char* label;
  std::string name;
  std::string shown;  // as the system keeps it
};

// Test names and failure messages show the case by its name.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class ThreadNameTest : public ::testing::TestWithParam<NameCase> {};

const NameCase kNameCases[] = {
    {"short", "recorder", "recorder"},
    {"exactly_15", "abcdefghijklmno", "abcdefghijklmno"},
    {"long_is_cut", "capture-worker-thread-1", "capture-worker-"},
    // A cut never splits a UTF-8 sequence: 'é' would straddle byte 15.
    {"cut_at_character_boundary", "abcdefghijklmné", "abcdefghijklmn"},
};

TEST_P(ThreadNameTest, NamesTheThread) {
  const NameCase& c = GetParam();
  std::string own, shown;
  Thread t(c.name, [&] {
    own = current_thread_name();
    shown = system_thread_name();
  });
  EXPECT_EQ(t.name(), c.name);
  t.join();
  EXPECT_EQ(own, c.name);  // the full name, uncut
  EXPECT_EQ(shown, c.shown);
}

INSTANTIATE_TEST_SUITE_P(Names, ThreadNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.label); });

// What each worker of for_each_index_with counted, added up as the workers end.
std::atomic<size_t> g_counted_by_workers{0};
struct CountOfOneWorker {
  size_t taken = 0;
  ~CountOfOneWorker() { g_counted_by_workers += taken; }
};

// Every index is handed out exactly once, whatever the thread count; each worker keeps its state
// from one index to the next, and no more threads work than were asked for or than there are
// indices.
TEST(ForEachIndexTest, EveryIndexOnceOnAtMostTheThreadsAskedFor) {
  struct Case {
    size_t n;
    size_t threads;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 8}, Case{100, 1}, Case{1000, 8}, Case{5, 0}}) {
    std::vector<std::atomic<int>> seen(c.n);
    std::mutex mu;
    std::set<std::thread::id> workers;
    g_counted_by_workers = 0;
    for_each_index_with<CountOfOneWorker>("index-test", c.n, c.threads,
                                          [&](CountOfOneWorker& mine, size_t i) {
                                            ++seen[i];
                                            ++mine.taken;
                                            std::lock_guard<std::mutex> lock(mu);
                                            workers.insert(std::this_thread::get_id());
                                          });
    for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(seen[i].load(), 1) << c.n << " " << c.threads;
    EXPECT_EQ(g_counted_by_workers.load(), c.n);
    EXPECT_LE(workers.size(), std::min(c.n, std::max<size_t>(c.threads, 1)));
  }
}

TEST(ThreadTest, JoinWaitsForTheBody) {
  std::atomic<int> steps{0};
  Thread t("joiner", [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    steps = 1;
  });
  ASSERT_TRUE(t.joinable());
  t.join();
  EXPECT_EQ(steps.load(), 1);
  EXPECT_FALSE(t.joinable());
}

TEST(ThreadTest, StackSizeIsApplied) {
  // Larger than the usual 8 MiB default, so the default cannot pass for it. (The system may
  // hand out a reused stack that is somewhat larger than asked, so only the lower bound holds.)
  constexpr size_t kStack = 32 * 1024 * 1024;
  size_t seen = 0;
  Thread t("big-stack", [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen);
    pthread_attr_destroy(&attr);
  }, kStack);
  t.join();
  EXPECT_GE(seen, kStack);
}

TEST(ThreadTest, TinyStackSizeIsRaisedToTheMinimum) {
  bool ran = false;
  Thread t("tiny-stack", [&] { ran = true; }, 1);
  t.join();
  EXPECT_TRUE(ran);
}

// A stack that no machine can map: the thread cannot be created.
constexpr size_t kImpossibleStack = size_t{1} << 50;

TEST(ThreadTest, SpawnReportsAThreadThatCannotBeCreated) {
  bool ran = false;
  Result<Thread> t = Thread::spawn("too-big", [&] { ran = true; }, kImpossibleStack);
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().find("(os error "), std::string::npos) << t.error();
  EXPECT_FALSE(ran);
}

TEST(ThreadTest, MoveTransfersTheHandle) {
  std::atomic<bool> ran{false};
  Thread a("mover", [&] { ran = true; });
  Thread b(std::move(a));
  EXPECT_FALSE(a.joinable());  // NOLINT(bugprone-use-after-move)
  ASSERT_TRUE(b.joinable());
  EXPECT_EQ(b.name(), "mover");
  Thread c;
  EXPECT_FALSE(c.joinable());
  c = std::move(b);
  c.join();
  EXPECT_TRUE(ran.load());
}

TEST(ThreadTest, DetachedThreadKeepsRunning) {
  Channel<int> done;
  {
    Thread t("detached", [&] { done.send(7); });
    // Leaves scope still joinable: the handle detaches.
  }
  EXPECT_EQ(done.recv(), 7);
}

// --- Channel --------------------------------------------------------------------------------

TEST(ChannelTest, DeliversInOrder) {
  Channel<std::string> ch;
  EXPECT_TRUE(ch.send("a"));
  EXPECT_TRUE(ch.send("b"));
  EXPECT_EQ(ch.size(), 2u);
  EXPECT_EQ(ch.recv(), "a");
  EXPECT_EQ(ch.try_recv(), "b");
  EXPECT_EQ(ch.try_recv(), std::nullopt);
}

TEST(ChannelTest, CloseRefusesSendsAndDrainsTheRest) {
  Channel<int> ch;
  ch.send(1);
  ch.send(2);
  ch.close();
  EXPECT_TRUE(ch.closed());
  EXPECT_FALSE(ch.send(3));
  EXPECT_EQ(ch.recv(), 1);
  EXPECT_EQ(ch.recv(), 2);
  EXPECT_EQ(ch.recv(), std::nullopt);
  EXPECT_EQ(ch.recv(), std::nullopt);
}

TEST(ChannelTest, CloseWakesEveryBlockedReceiver) {
  Channel<int> ch;
  std::atomic<int> woke_empty{0};
  std::vector<Thread> receivers;
  for (int i = 0; i < 4; ++i) {
    receivers.emplace_back("receiver", [&] {
      if (!ch.recv().has_value()) ++woke_empty;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let them block
  ch.close();
  for (auto& r : receivers) r.join();
  EXPECT_EQ(woke_empty.load(), 4);
}

TEST(ChannelTest, ManyProducersAndConsumersDeliverEachItemOnce) {
  Channel<int> ch;
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 500;
  std::vector<Thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back("producer", [&ch, p] {
      for (int i = 0; i < kPerProducer; ++i) ch.send(p * kPerProducer + i);
    });
  }
  std::mutex mu;
  std::vector<int> got;
  std::vector<Thread> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back("consumer", [&] {
      std::vector<int> mine;
      int last_per_producer[kProducers];
      std::fill(std::begin(last_per_producer), std::end(last_per_producer), -1);
      while (auto v = ch.recv()) {
        // Items from one producer reach one consumer in the order they were sent.
        const int p = *v / kPerProducer;
        EXPECT_GT(*v, last_per_producer[p]);
        last_per_producer[p] = *v;
        mine.push_back(*v);
      }
      std::lock_guard<std::mutex> l(mu);
      got.insert(got.end(), mine.begin(), mine.end());
    });
  }
  for (auto& p : producers) p.join();
  ch.close();
  for (auto& c : consumers) c.join();
  std::sort(got.begin(), got.end());
  std::vector<int> expected(kProducers * kPerProducer);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(got, expected);
}

// A receiver may destroy the channel as soon as it has what it waited for: the sender must not
// touch the channel after the item (or the close) is visible. Under ThreadSanitizer a wake-up sent
// after the unlock shows as a use of freed memory.
TEST(ChannelTest, ReceiverMayDestroyTheChannelRightAfterAnItemArrives) {
  for (int round = 0; round < 200; ++round) {
    auto* ch = new Channel<int>();
    Thread receiver("receiver", [ch] {
      const std::optional<int> v = ch->recv();
      delete ch;
      EXPECT_EQ(v, 7);
    });
    ch->send(7);
    receiver.join();
  }
}

TEST(ChannelTest, ReceiverMayDestroyTheChannelRightAfterItCloses) {
  for (int round = 0; round < 200; ++round) {
    auto* ch = new Channel<int>();
    Thread receiver("receiver", [ch] {
      const std::optional<int> v = ch->recv();
      delete ch;
      EXPECT_EQ(v, std::nullopt);
    });
    ch->close();
    receiver.join();
  }
}

// --- TaskPool -------------------------------------------------------------------------------

TEST(TaskPoolTest, WaitIdleWaitsForEveryPostedTask) {
  TaskPool pool(4);
  std::atomic<int> done{0};
  for (int i = 0; i < 1000; ++i) pool.post([&] { ++done; });
  pool.wait_idle();
  EXPECT_EQ(done.load(), 1000);
}

TEST(TaskPoolTest, WaitIdleCoversTasksPostedByTasks) {
  TaskPool pool(2);
  std::atomic<int> done{0};
  pool.post([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool.post([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++done;
    });
    ++done;
  });
  pool.wait_idle();
  EXPECT_EQ(done.load(), 2);
}

TEST(TaskPoolTest, WaitIdleOnAnIdlePoolReturns) {
  TaskPool pool(2);
  pool.wait_idle();
  pool.wait_idle();
}

TEST(TaskPoolTest, OneWorkerRunsTasksInPostOrder) {
  TaskPool pool(1);
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) pool.post([&order, i] { order.push_back(i); });
  pool.wait_idle();
  std::vector<int> expected(100);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

TEST(TaskPoolTest, DestructorFinishesQueuedTasks) {
  std::atomic<int> done{0};
  Channel<int> gate;
  {
    TaskPool pool(2);
    pool.post([&] { gate.recv(); ++done; });
    pool.post([&] { gate.recv(); ++done; });
    for (int i = 0; i < 50; ++i) pool.post([&] { ++done; });
    gate.close();  // both blocked tasks go on; the rest still queued when the pool goes
  }
  EXPECT_EQ(done.load(), 52);
}

// The names of the process's threads that start with the prefix, as the system shows them.
std::multiset<std::string> threads_named(const std::string& prefix) {
  std::multiset<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(entry.path() / "comm");
    std::string name;
    if (std::getline(in, name) && name.rfind(prefix, 0) == 0) names.insert(name);
  }
  return names;
}

// Posts n tasks that wait for one another, so that they end only once n workers (each named by
// then) run them at the same time.
void occupy_workers(TaskPool& pool, int n) {
  auto started = std::make_shared<std::atomic<int>>(0);
  auto gate = std::make_shared<Channel<int>>();
  for (int i = 0; i < n; ++i) {
    pool.post([started, gate, n] {
      if (++*started == n) gate->close();
      gate->recv();
    });
  }
  pool.wait_idle();
}

TEST(TaskPoolTest, WorkersStartWithTheFirstTask) {
  TaskPool pool(2, "lazy-pool");
  EXPECT_TRUE(threads_named("lazy-pool").empty());
  pool.wait_idle();
  EXPECT_TRUE(threads_named("lazy-pool").empty());

  std::atomic<int> done{0};
  for (int i = 0; i < 10; ++i) pool.post([&] { ++done; });
  pool.wait_idle();
  EXPECT_EQ(done.load(), 10);
  occupy_workers(pool, 2);
  EXPECT_EQ(threads_named("lazy-pool"), (std::multiset<std::string>{"lazy-pool-0", "lazy-pool-1"}));

  // Later tasks go to the same workers.
  pool.post([&] { ++done; });
  pool.wait_idle();
  EXPECT_EQ(done.load(), 11);
  EXPECT_EQ(threads_named("lazy-pool").size(), 2u);
}

TEST(TaskPoolTest, APoolThatNeverHadATaskEndsAtOnce) {
  for (size_t workers : {size_t{1}, size_t{4}}) {
    const auto start = std::chrono::steady_clock::now();
    { TaskPool pool(workers, "idle-pool"); }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << workers;
    EXPECT_TRUE(threads_named("idle-pool").empty()) << workers;
  }
}

// Tasks posted from several threads at once start the workers once.
TEST(TaskPoolTest, FirstTasksFromSeveralThreadsStartOneSetOfWorkers) {
  TaskPool pool(3, "race-pool");
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < 4; ++p) {
    posters.emplace_back([&] {
      for (int i = 0; i < 25; ++i) pool.post([&] { ++done; });
    });
  }
  for (std::thread& t : posters) t.join();
  pool.wait_idle();
  EXPECT_EQ(done.load(), 100);
  occupy_workers(pool, 3);
  EXPECT_EQ(threads_named("race-pool"),
            (std::multiset<std::string>{"race-pool-0", "race-pool-1", "race-pool-2"}));
}

TEST(TaskPoolTest, WorkersAreNamedAfterThePool) {
  TaskPool pool(3, "ingest");
  std::mutex mu;
  std::set<std::string> names;
  Channel<int> gate;
  // Three tasks that block until all three run at once: one per worker.
  std::atomic<int> started{0};
  for (int i = 0; i < 3; ++i) {
    pool.post([&] {
      {
        std::lock_guard<std::mutex> l(mu);
        names.insert(current_thread_name());
      }
      if (++started == 3) gate.close();
      gate.recv();
    });
  }
  pool.wait_idle();
  EXPECT_EQ(names, (std::set<std::string>{"ingest-0", "ingest-1", "ingest-2"}));
}

TEST(TaskPoolTest, ZeroWorkersStillRunsTasks) {
  TaskPool pool(0);
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  pool.wait_idle();
  EXPECT_TRUE(ran.load());
}

// --- panic ----------------------------------------------------------------------------------

TEST(PanicTextTest, NamesTheLocationAndAddsTheMessage) {
  const auto where = std::source_location::current();
  const std::string at = std::string("panicked at ") + where.file_name() + ":" +
                         std::to_string(where.line()) + ":" + std::to_string(where.column());
  EXPECT_EQ(panic_text("boom", where), at + ":\nboom");
  EXPECT_EQ(panic_text("two\nlines", where), at + ":\ntwo\nlines");
  EXPECT_EQ(panic_text("", where), at);
}

class PanicDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void write_stderr(const std::string& s) {
  const ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
  (void)n;
}

TEST_F(PanicDeathTest, WritesOneLineAndExitsWith101) {
  EXPECT_EXIT(panic("boom"), ::testing::ExitedWithCode(101),
              "PANIC: panicked at [^\n]*rt_test\\.cpp:[0-9]+:[0-9]+:\nboom\n");
}

TEST_F(PanicDeathTest, EmptyMessageEndsAtTheLocation) {
  EXPECT_EXIT(panic(""), ::testing::ExitedWithCode(101),
              "PANIC: panicked at [^\n]*rt_test\\.cpp:[0-9]+:[0-9]+\n");
}

TEST_F(PanicDeathTest, HookReceivesTheFailureText) {
  EXPECT_EXIT(
      {
        set_panic_hook([](const std::string& text) { write_stderr("hook got [" + text + "]\n"); });
        panic("boom");
      },
      ::testing::ExitedWithCode(101),
      "PANIC: panicked at .*:\nboom\nhook got \\[panicked at [^\n]*rt_test\\.cpp:[0-9]+:[0-9]+:\n"
      "boom\\]\n");
}

TEST_F(PanicDeathTest, RemovedHookIsNotCalled) {
  EXPECT_EXIT(
      {
        set_panic_hook([](const std::string&) { write_stderr("hook ran\n"); });
        set_panic_hook(nullptr);
        panic("boom");
        },
      ::testing::ExitedWithCode(101), "^PANIC: panicked at [^\n]*:\nboom\n$");
}

TEST_F(PanicDeathTest, PanicInsideTheHookJustExits) {
  EXPECT_EXIT(
      {
        set_panic_hook([](const std::string&) {
          panic("hook failed");
          write_stderr("not reached\n");
        });
        panic("boom");
      },
      ::testing::ExitedWithCode(101),
      "^PANIC: panicked at [^\n]*:\nboom\nPANIC: panicked at [^\n]*:\nhook failed\n$");
}

TEST_F(PanicDeathTest, PanicOnAnotherThreadEndsTheProcess) {
  EXPECT_EXIT(
      {
        Thread t("worker", [] { panic("from worker"); });
        t.join();
        write_stderr("not reached\n");
      },
      ::testing::ExitedWithCode(101), "^PANIC: panicked at [^\n]*:\nfrom worker\n$");
}

TEST_F(PanicDeathTest, PanicsOnTwoThreadsEachRunTheHook) {
  EXPECT_EXIT(
      {
        static std::atomic<int> hooks_running{0};
        set_panic_hook([](const std::string&) {
          ++hooks_running;
          // Wait (bounded) until the other thread's hook runs as well.
          for (int i = 0; i < 2000 && hooks_running.load() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          if (hooks_running.load() == 2) write_stderr("both hooks ran\n");
        });
        Thread a("a", [] { panic("a"); });
        Thread b("b", [] { panic("b"); });
        a.join();
        b.join();
      },
      ::testing::ExitedWithCode(101), "both hooks ran");
}

// Captured state of a hook whose destruction panics.
struct PanicsWhenDestroyed {
  ~PanicsWhenDestroyed() { panic("hook state failed"); }
};

TEST_F(PanicDeathTest, APanicWhileAHookIsReplacedRunsTheNewHook) {
  EXPECT_EXIT(
      {
        ::alarm(20);  // a deadlock ends the child by SIGALRM instead of hanging the test
        auto state = std::make_shared<PanicsWhenDestroyed>();
        set_panic_hook([state](const std::string&) { write_stderr("old hook ran\n"); });
        state.reset();
        // Replacing the hook destroys its state, which panics: the panic must not wait for the
        // hook slot, and the new hook is the one that runs.
        set_panic_hook([](const std::string&) { write_stderr("new hook ran\n"); });
        write_stderr("not reached\n");
      },
      ::testing::ExitedWithCode(101), "hook state failed\nnew hook ran\n$");
}

TEST_F(PanicDeathTest, ExceptionEscapingAThreadPanics) {
  EXPECT_EXIT(
      {
        Thread t("loader", [] { throw std::runtime_error("bad input"); });
        t.join();
      },
      ::testing::ExitedWithCode(101), "uncaught exception in thread 'loader': bad input");
}

TEST_F(PanicDeathTest, CheckPanicsAtTheCallersLocation) {
  check(true, "never shown");
  EXPECT_EXIT(check(1 + 1 == 3, "arithmetic broke"), ::testing::ExitedWithCode(101),
              "PANIC: panicked at [^\n]*rt_test\\.cpp:[0-9]+:[0-9]+:\narithmetic broke\n");
}

}  // namespace
}  // namespace orvela::rt
