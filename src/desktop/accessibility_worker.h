// The accessibility workers: a pool with one lasting thread at a time that makes the accessibility
// calls whose answer waits for another application (the element at a point, a window's tree, a
// search below the desktop, an invocation), so that an application that hangs stalls that thread
// and not the one that asked. The application owns one pool and hands it to the recording and the
// replay.
//
// Questions wait in a queue and are taken one at a time. The asking thread waits in real time
// (steady clock, never the process clock): first for the worker to take its question, then for the
// answer, each with a bound of its own. A question given up before it was taken is never run; an
// answer that comes after its asker gave up is dropped. A worker busy in one call for longer than
// the pool's stuck limit is left to that call: the next question (or an asker still waiting to be
// taken) starts a fresh worker, and the old one ends once its call returns. The worker never sleeps
// on the process clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvela::desktop {

// How long a question may wait for the worker to take it.
inline constexpr std::chrono::milliseconds kAccessibilityTakeLimit{5000};
// A worker busy in one call for longer than this is replaced by a fresh one.
inline constexpr std::chrono::milliseconds kAccessibilityStuckLimit{2000};
// At most this many worker threads live at once, stuck ones included: while an application keeps
// them all stuck, questions are not taken (they answer nothing at once) instead of starting more.
inline constexpr uint32_t kAccessibilityMaxWorkers = 4;

enum class AccessibilityOutcome {
  answered,   // the call ran and returned within its bound
  late,       // the call was taken but had not returned when the bound passed (it may still run)
  not_taken,  // the worker did not take the call in time (or could not start): it never runs
};

// How long one question at a point (desktop/accessibility_point.h) is waited for, in real time,
// from the moment the accessibility worker takes it.
inline constexpr std::chrono::milliseconds kAccessibilityPointTimeout{100};
// How long a question at a point may wait, in real time, for the accessibility worker to take it.
inline constexpr std::chrono::milliseconds kAccessibilityWorkerStartLimit{5000};

// What a pool of accessibility workers is given at construction.
struct AccessibilityWorkerOptions {
  // A worker busy in one call for longer than this is replaced by a fresh one.
  std::chrono::milliseconds stuck_limit = kAccessibilityStuckLimit;
  // The limit of one question at a point, and how long such a question may wait to be taken.
  std::chrono::milliseconds point_timeout = kAccessibilityPointTimeout;
  std::chrono::milliseconds point_take_limit = kAccessibilityWorkerStartLimit;
  // Runs on the worker each time before it takes a question (none: nothing runs). The time it
  // takes counts against the wait to be taken, not against the answer's bound. Stands for a worker
  // that is slow to start, which no facility can make it.
  std::function<void()> before_take;
};

// A pool of accessibility workers (at most kAccessibilityMaxWorkers threads, one of them current)
// with its own queue. Destroying it retires its workers: each ends once its current call returns.
// No question may be asked of it while or after it is destroyed.
class AccessibilityWorkers {
 public:
  explicit AccessibilityWorkers(AccessibilityWorkerOptions options = {});
  ~AccessibilityWorkers();
  AccessibilityWorkers(const AccessibilityWorkers&) = delete;
  AccessibilityWorkers& operator=(const AccessibilityWorkers&) = delete;

  // Runs `call` on the worker and waits at most `take_limit` for the worker to take it, then at
  // most `answer_limit` from that moment for it to return. Once the outcome is `answered`
  // everything the call wrote is visible to the caller; otherwise the call may still run later and
  // must write only into what it shares by ownership. Any thread may ask, several at once.
  AccessibilityOutcome run(std::function<void()> call, std::chrono::milliseconds answer_limit,
                           std::chrono::milliseconds take_limit = kAccessibilityTakeLimit);

  // The answer of `question` asked on the worker as run asks it; none unless the outcome was
  // `answered` (the outcome is written to `outcome` when given).
  template <class F>
  std::optional<std::invoke_result_t<F&>> ask(F question, std::chrono::milliseconds answer_limit,
                                              std::chrono::milliseconds take_limit = kAccessibilityTakeLimit,
                                              AccessibilityOutcome* outcome = nullptr) {
    using T = std::invoke_result_t<F&>;
    auto answer = std::make_shared<std::optional<T>>();
    const AccessibilityOutcome got =
        run([answer, question = std::move(question)]() mutable { answer->emplace(question()); }, answer_limit,
            take_limit);
    if (outcome) *outcome = got;
    if (got != AccessibilityOutcome::answered) return std::nullopt;
    return std::move(*answer);
  }

  // How many worker threads this pool has started so far.
  uint64_t started() const;

  const AccessibilityWorkerOptions& options() const { return options_; }

  struct Hub;

 private:
  AccessibilityWorkerOptions options_;
  std::shared_ptr<Hub> hub_;
};

}  // namespace orvela::desktop
