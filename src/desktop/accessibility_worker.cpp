#include "desktop/accessibility_worker.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/icu_api.h"
#include "base/rt.h"

namespace orvela::desktop {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One question. Its flags are guarded by the hub's mutex.
struct Question {
  std::function<void()> call;
  bool taken = false;
  bool done = false;
  bool given_up = false;
  SteadyClock::time_point taken_at;
};

// One worker thread. Guarded by the hub's mutex.
struct Worker {
  bool retired = false;  // ends once its current call (if any) returns
  bool busy = false;
  SteadyClock::time_point busy_since;
};

}  // namespace

struct AccessibilityWorkers::Hub {
  std::mutex mu;
  std::condition_variable work_cv;    // the workers wait here for questions
  std::condition_variable answer_cv;  // the askers wait here
  std::deque<std::shared_ptr<Question>> queue;
  std::shared_ptr<Worker> current;
  uint64_t started = 0;
  uint32_t alive = 0;  // worker threads that have not ended
  std::chrono::milliseconds stuck_limit = kAccessibilityStuckLimit;
  std::function<void()> take_hook;
};

namespace {

using Hub = AccessibilityWorkers::Hub;

// The worker holds its hub: it may still run after the pool that started it is gone.
void worker_loop(const std::shared_ptr<Hub>& hub, const std::shared_ptr<Worker>& me) {
  Hub& h = *hub;
  // The answers go through the text functions, whose library is loaded at their first use in the
  // process (some milliseconds, far more on a loaded machine): that happens here, at the worker's
  // start, rather than within the time limit of the first question.
  icu_api::api();
  std::unique_lock<std::mutex> lock(h.mu);
  struct Leave {
    Hub& h;
    ~Leave() { --h.alive; }  // under the lock: it is held at every return
  } leave{h};
  while (true) {
    h.work_cv.wait(lock, [&] { return me->retired || !h.queue.empty(); });
    if (me->retired) return;
    if (h.take_hook) {
      const std::function<void()> hook = h.take_hook;
      lock.unlock();
      hook();
      lock.lock();
      if (me->retired) return;
      if (h.queue.empty()) continue;
    }
    std::shared_ptr<Question> q = std::move(h.queue.front());
    h.queue.pop_front();
    if (q->given_up) continue;
    q->taken = true;
    q->taken_at = SteadyClock::now();
    me->busy = true;
    me->busy_since = q->taken_at;
    h.answer_cv.notify_all();
    std::function<void()> call = std::move(q->call);
    lock.unlock();
    call();
    call = nullptr;  // what the call holds goes now, not with the asker's last reference
    lock.lock();
    me->busy = false;
    q->done = true;
    h.answer_cv.notify_all();
  }
}

// Starts a fresh worker in place of the current one (which, when there is one, ends after its
// call). False when no thread could be started, or when kAccessibilityMaxWorkers threads live
// already.
bool start_worker_locked(const std::shared_ptr<Hub>& hub) {
  Hub& h = *hub;
  if (h.alive >= kAccessibilityMaxWorkers) return false;
  if (h.current) h.current->retired = true;
  h.work_cv.notify_all();
  auto me = std::make_shared<Worker>();
  Result<rt::Thread> thread = rt::Thread::spawn("a11y-worker", [hub, me] { worker_loop(hub, me); });
  if (!thread.ok()) {
    h.current = nullptr;
    return false;
  }
  thread.value().detach();
  h.current = std::move(me);
  ++h.started;
  ++h.alive;
  return true;
}

std::chrono::milliseconds stuck_limit_locked(const Hub& h) { return h.stuck_limit; }

bool stuck_locked(const Hub& h, SteadyClock::time_point now) {
  return h.current && h.current->busy && now - h.current->busy_since >= stuck_limit_locked(h);
}

void forget_locked(Hub& h, const std::shared_ptr<Question>& q) {
  q->given_up = true;
  h.queue.erase(std::remove(h.queue.begin(), h.queue.end(), q), h.queue.end());
}

}  // namespace

AccessibilityWorkers::AccessibilityWorkers(AccessibilityWorkerOptions options)
    : options_(std::move(options)), hub_(std::make_shared<Hub>()) {
  hub_->stuck_limit = options_.stuck_limit;
  hub_->take_hook = options_.before_take;
}

AccessibilityWorkers::~AccessibilityWorkers() {
  std::lock_guard<std::mutex> lock(hub_->mu);
  if (hub_->current) hub_->current->retired = true;
  hub_->current = nullptr;
  hub_->work_cv.notify_all();
}

AccessibilityOutcome AccessibilityWorkers::run(std::function<void()> call,
                                               std::chrono::milliseconds answer_limit,
                                               std::chrono::milliseconds take_limit) {
  Hub& h = *hub_;
  auto q = std::make_shared<Question>();
  q->call = std::move(call);
  std::unique_lock<std::mutex> lock(h.mu);
  const SteadyClock::time_point asked_at = SteadyClock::now();
  if (!h.current || h.current->retired || stuck_locked(h, asked_at)) {
    if (!start_worker_locked(hub_)) return AccessibilityOutcome::not_taken;
  }
  h.queue.push_back(q);
  h.work_cv.notify_all();

  const SteadyClock::time_point take_deadline = asked_at + take_limit;
  while (!q->taken) {
    const SteadyClock::time_point now = SteadyClock::now();
    if (now >= take_deadline) {
      forget_locked(h, q);
      return AccessibilityOutcome::not_taken;
    }
    SteadyClock::time_point wake = take_deadline;
    if (h.current && h.current->busy) {
      const SteadyClock::time_point stuck_at = h.current->busy_since + stuck_limit_locked(h);
      if (now >= stuck_at) {
        if (!start_worker_locked(hub_)) {
          forget_locked(h, q);
          return AccessibilityOutcome::not_taken;
        }
        continue;
      }
      wake = std::min(wake, stuck_at);
    }
    h.answer_cv.wait_until(lock, wake);
  }
  if (!h.answer_cv.wait_until(lock, q->taken_at + answer_limit, [&] { return q->done; })) {
    q->given_up = true;
    return AccessibilityOutcome::late;
  }
  return AccessibilityOutcome::answered;
}

uint64_t AccessibilityWorkers::started() const {
  std::lock_guard<std::mutex> lock(hub_->mu);
  return hub_->started;
}

}  // namespace orvela::desktop
