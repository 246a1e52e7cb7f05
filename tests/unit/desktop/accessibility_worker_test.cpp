// The lasting accessibility worker: questions one after another on one thread, a stuck call left
// behind for a fresh worker, and questions given up before they were taken never run.
#include "desktop/accessibility_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include "support/gate.h"

namespace orvela::desktop {
namespace {

using std::chrono::milliseconds;

// Generous: answers that come at once must not turn late on a loaded machine.
constexpr milliseconds kPrompt{30000};

using orvela::testing::Gate;

AccessibilityWorkerOptions with_stuck_limit(milliseconds limit) {
  AccessibilityWorkerOptions o;
  o.stuck_limit = limit;
  return o;
}

class AccessibilityWorkerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    gate_->open();  // no worker stays stuck after the test
    pool_.reset();
  }
  // The test's pool (default options unless use_stuck_limit made another).
  AccessibilityWorkers& pool() { return *pool_; }
  void use_stuck_limit(milliseconds limit) {
    pool_ = std::make_unique<AccessibilityWorkers>(with_stuck_limit(limit));
  }

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::unique_ptr<AccessibilityWorkers> pool_ = std::make_unique<AccessibilityWorkers>();
};

TEST_F(AccessibilityWorkerTest, QuestionsAreAnsweredOnOneLastingThreadThatIsNotTheAskers) {
  std::optional<std::thread::id> first = pool().ask([] { return std::this_thread::get_id(); }, kPrompt);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(*first, std::this_thread::get_id());
  const uint64_t started = pool().started();
  for (int i = 0; i < 5; ++i) {
    AccessibilityOutcome outcome{};
    EXPECT_EQ(pool().ask([] { return std::this_thread::get_id(); }, kPrompt, kPrompt, &outcome), first);
    EXPECT_EQ(outcome, AccessibilityOutcome::answered);
  }
  EXPECT_EQ(pool().started(), started);
}

TEST_F(AccessibilityWorkerTest, AStuckCallIsLeftBehindAndAFreshWorkerAnswersTheNextQuestion) {
  use_stuck_limit(milliseconds(30));
  ASSERT_TRUE(pool().ask([] { return 0; }, kPrompt).has_value());  // a worker runs
  const uint64_t started = pool().started();

  AccessibilityOutcome outcome{};
  auto late_answer = std::make_shared<std::atomic<int>>(0);
  EXPECT_EQ(pool().ask(
                [gate = gate_, late_answer] {
                  gate->wait();
                  late_answer->store(1);
                  return 1;
                },
                milliseconds(10), kPrompt, &outcome),
            std::nullopt);
  EXPECT_EQ(outcome, AccessibilityOutcome::late);

  // The next question waits until the call counts as stuck, then a fresh worker takes it.
  EXPECT_EQ(pool().ask([] { return 2; }, kPrompt, kPrompt, &outcome), std::optional<int>(2));
  EXPECT_EQ(outcome, AccessibilityOutcome::answered);
  EXPECT_EQ(pool().started(), started + 1);

  // The stuck call ends later; its answer reaches nobody, and the fresh worker goes on.
  gate_->open();
  EXPECT_EQ(pool().ask([] { return 3; }, kPrompt), std::optional<int>(3));
  EXPECT_EQ(pool().started(), started + 1);
}

TEST_F(AccessibilityWorkerTest, AnApplicationThatKeepsEveryWorkerStuckStartsNoMoreThanTheCap) {
  use_stuck_limit(milliseconds(10));
  ASSERT_TRUE(pool().ask([] { return 0; }, kPrompt).has_value());  // a worker runs
  const uint64_t started = pool().started();

  const auto hang = [gate = gate_] {
    gate->wait();
    return 1;
  };
  int not_taken = 0;
  for (int i = 0; i < 3 * static_cast<int>(kAccessibilityMaxWorkers); ++i) {
    AccessibilityOutcome outcome{};
    EXPECT_EQ(pool().ask(hang, milliseconds(5), kPrompt, &outcome), std::nullopt);
    if (outcome == AccessibilityOutcome::not_taken) ++not_taken;
  }
  // The first worker and the ones started in its place, each stuck in the hung call (fewer when a
  // worker of an earlier question has not ended yet).
  EXPECT_LE(pool().started(), started + kAccessibilityMaxWorkers - 1);
  EXPECT_GT(not_taken, 0);

  // Once the application answers again, the stuck workers end and questions are answered.
  gate_->open();
  std::optional<int> answer;
  for (int i = 0; i < 100 && !answer; ++i) {
    answer = pool().ask([] { return 2; }, kPrompt);
    if (!answer) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(answer, std::optional<int>(2));
}

TEST_F(AccessibilityWorkerTest, AQuestionNotTakenInTimeNeverRuns) {
  use_stuck_limit(milliseconds(60000));
  AccessibilityOutcome outcome{};
  EXPECT_EQ(pool().ask(
                [gate = gate_] {
                  gate->wait();
                  return 1;
                },
                milliseconds(5), kPrompt, &outcome),
            std::nullopt);
  EXPECT_EQ(outcome, AccessibilityOutcome::late);

  auto ran = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(pool().ask(
                [ran] {
                  ran->store(true);
                  return 2;
                },
                kPrompt, milliseconds(20), &outcome),
            std::nullopt);
  EXPECT_EQ(outcome, AccessibilityOutcome::not_taken);

  gate_->open();
  EXPECT_EQ(pool().ask([] { return 3; }, kPrompt), std::optional<int>(3));
  EXPECT_FALSE(ran->load());
}

// Each pool has its own workers: one held by a hung application leaves another's questions alone,
// and a pool let go while its worker hangs leaves that call to end on its own.
TEST_F(AccessibilityWorkerTest, APoolStuckInAHungCallLeavesAnotherPoolAnswering) {
  auto other = std::make_unique<AccessibilityWorkers>(with_stuck_limit(milliseconds(60000)));
  AccessibilityOutcome outcome{};
  auto ended = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(other->ask(
                [gate = gate_, ended] {
                  gate->wait();
                  ended->store(true);
                  return 1;
                },
                milliseconds(5), kPrompt, &outcome),
            std::nullopt);
  EXPECT_EQ(outcome, AccessibilityOutcome::late);
  EXPECT_EQ(pool().ask([] { return 2; }, kPrompt, kPrompt, &outcome), std::optional<int>(2));
  EXPECT_EQ(outcome, AccessibilityOutcome::answered);
  EXPECT_EQ(pool().started(), 1u);

  other.reset();
  gate_->open();
  for (int i = 0; i < 1000 && !ended->load(); ++i) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(ended->load());
}

// What runs before the worker takes a question is given with the pool, and counts against the
// wait to be taken, not against the answer's bound.
TEST_F(AccessibilityWorkerTest, TheWorkThatRunsBeforeATakeIsGivenWithThePool) {
  auto taken = std::make_shared<std::atomic<int>>(0);
  AccessibilityWorkerOptions options;
  options.before_take = [taken] {
    std::this_thread::sleep_for(milliseconds(50));
    taken->fetch_add(1);
  };
  AccessibilityWorkers slow(std::move(options));
  AccessibilityOutcome outcome{};
  EXPECT_EQ(slow.ask([] { return 1; }, milliseconds(20), kPrompt, &outcome), std::optional<int>(1));
  EXPECT_EQ(outcome, AccessibilityOutcome::answered);
  EXPECT_EQ(taken->load(), 1);
  EXPECT_EQ(pool().ask([] { return 2; }, milliseconds(20)), std::optional<int>(2));
  EXPECT_EQ(taken->load(), 1) << "another pool runs nothing before its takes";
}

}  // namespace
}  // namespace orvela::desktop
