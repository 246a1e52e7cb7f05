// The lasting accessibility worker: questions one after another on one thread, a stuck call left
// behind for a fresh worker, and questions given up before they were taken never run.
#include "desktop/a11y_worker.h"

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

class A11yWorkerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    gate_->open();  // no worker stays stuck for the next test
    set_a11y_stuck_limit_for_tests(std::nullopt);
  }
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(A11yWorkerTest, QuestionsAreAnsweredOnOneLastingThreadThatIsNotTheAskers) {
  std::optional<std::thread::id> first = ask_a11y_worker([] { return std::this_thread::get_id(); }, kPrompt);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(*first, std::this_thread::get_id());
  const uint64_t started = a11y_workers_started();
  for (int i = 0; i < 5; ++i) {
    A11yOutcome outcome{};
    EXPECT_EQ(ask_a11y_worker([] { return std::this_thread::get_id(); }, kPrompt, kPrompt, &outcome), first);
    EXPECT_EQ(outcome, A11yOutcome::answered);
  }
  EXPECT_EQ(a11y_workers_started(), started);
}

TEST_F(A11yWorkerTest, AStuckCallIsLeftBehindAndAFreshWorkerAnswersTheNextQuestion) {
  set_a11y_stuck_limit_for_tests(milliseconds(30));
  ASSERT_TRUE(ask_a11y_worker([] { return 0; }, kPrompt).has_value());  // a worker runs
  const uint64_t started = a11y_workers_started();

  A11yOutcome outcome{};
  auto late_answer = std::make_shared<std::atomic<int>>(0);
  EXPECT_EQ(ask_a11y_worker(
                [gate = gate_, late_answer] {
                  gate->wait();
                  late_answer->store(1);
                  return 1;
                },
                milliseconds(10), kPrompt, &outcome),
            std::nullopt);
  EXPECT_EQ(outcome, A11yOutcome::late);

  // The next question waits until the call counts as stuck, then a fresh worker takes it.
  EXPECT_EQ(ask_a11y_worker([] { return 2; }, kPrompt, kPrompt, &outcome), std::optional<int>(2));
  EXPECT_EQ(outcome, A11yOutcome::answered);
  EXPECT_EQ(a11y_workers_started(), started + 1);

  // The stuck call ends later; its answer reaches nobody, and the fresh worker goes on.
  gate_->open();
  EXPECT_EQ(ask_a11y_worker([] { return 3; }, kPrompt), std::optional<int>(3));
  EXPECT_EQ(a11y_workers_started(), started + 1);
}

TEST_F(A11yWorkerTest, AnApplicationThatKeepsEveryWorkerStuckStartsNoMoreThanTheCap) {
  set_a11y_stuck_limit_for_tests(milliseconds(10));
  ASSERT_TRUE(ask_a11y_worker([] { return 0; }, kPrompt).has_value());  // a worker runs
  const uint64_t started = a11y_workers_started();

  const auto hang = [gate = gate_] {
    gate->wait();
    return 1;
  };
  int not_taken = 0;
  for (int i = 0; i < 3 * static_cast<int>(kA11yMaxWorkers); ++i) {
    A11yOutcome outcome{};
    EXPECT_EQ(ask_a11y_worker(hang, milliseconds(5), kPrompt, &outcome), std::nullopt);
    if (outcome == A11yOutcome::not_taken) ++not_taken;
  }
  // The first worker and the ones started in its place, each stuck in the hung call (fewer when a
  // worker of an earlier question has not ended yet).
  EXPECT_LE(a11y_workers_started(), started + kA11yMaxWorkers - 1);
  EXPECT_GT(not_taken, 0);

  // Once the application answers again, the stuck workers end and questions are answered.
  gate_->open();
  std::optional<int> answer;
  for (int i = 0; i < 100 && !answer; ++i) {
    answer = ask_a11y_worker([] { return 2; }, kPrompt);
    if (!answer) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(answer, std::optional<int>(2));
}

TEST_F(A11yWorkerTest, AQuestionNotTakenInTimeNeverRuns) {
  set_a11y_stuck_limit_for_tests(milliseconds(60000));
  A11yOutcome outcome{};
  EXPECT_EQ(ask_a11y_worker(
                [gate = gate_] {
                  gate->wait();
                  return 1;
                },
                milliseconds(5), kPrompt, &outcome),
            std::nullopt);
  EXPECT_EQ(outcome, A11yOutcome::late);

  auto ran = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(ask_a11y_worker(
                [ran] {
                  ran->store(true);
                  return 2;
                },
                kPrompt, milliseconds(20), &outcome),
            std::nullopt);
  EXPECT_EQ(outcome, A11yOutcome::not_taken);

  gate_->open();
  EXPECT_EQ(ask_a11y_worker([] { return 3; }, kPrompt), std::optional<int>(3));
  EXPECT_FALSE(ran->load());
}

}  // namespace
}  // namespace orvela::desktop
