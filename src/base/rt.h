// Runtime pieces: named threads, an unbounded closable channel, a task pool, and the panic path.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/time.h"

namespace orvela::rt {

// Starts a thread with the given name (as the system shows it, cut to 15 bytes) and an optional
// stack size in bytes (0: the default). The thread is detached unless joined through the handle.
class Thread {
 public:
  Thread() = default;
  // Starts the thread; a failure to create it panics.
  Thread(std::string name, std::function<void()> body, size_t stack_size = 0);
  // Starts the thread, or gives the system's description of why it could not be created.
  static Result<Thread> spawn(std::string name, std::function<void()> body, size_t stack_size = 0);
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();  // detaches when still joinable

  bool joinable() const;
  void join();
  void detach();
  const std::string& name() const { return name_; }

 private:
  struct Impl;
  Impl* impl_ = nullptr;
  std::string name_;
};

// Starts a detached thread; when it cannot be created, panics with the given text, ": " and the
// system's description of the failure.
void spawn_detached(std::string name, std::function<void()> body, std::string_view panic_text);

// Calls work() on this thread and on up to `helpers` more threads named `name`, and returns once
// every call has returned. A helper that cannot be started leaves its share to the others.
void with_helpers(const std::string& name, size_t helpers, const std::function<void()>& work);

// Calls task(state, i) for every i below n on up to `threads` threads (this one among them), each
// taking the next index in turn and keeping a State of its own from one index to the next.
template <class State, class Task>
void for_each_index_with(const std::string& name, size_t n, size_t threads, const Task& task) {
  std::atomic<size_t> next{0};
  const size_t helpers = n == 0 ? 0 : std::min(std::max<size_t>(threads, 1), n) - 1;
  with_helpers(name, helpers, [&] {
    State state{};
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) task(state, i);
  });
}

// Calls task(i) for every i below n on up to `threads` threads (this one among them).
template <class Task>
void for_each_index(const std::string& name, size_t n, size_t threads, const Task& task) {
  struct None {};
  for_each_index_with<None>(name, n, threads, [&](None&, size_t i) { task(i); });
}

// The current thread's name, as set by Thread ("main" for the main thread when not set).
std::string current_thread_name();

// Blocks the calling thread until the process ends, for a thread whose work is done but which must
// stay (a hook's thread). Every such thread sleeps on the one wait of the process, which is never
// destroyed: a condition variable must not be torn down at exit under its waiters. A thread that
// should stop counting for the script clocks calls mark_thread_idle() first.
[[noreturn]] void wait_forever();

// Unbounded multi-producer multi-consumer first-in first-out channel. After close(), send() fails
// and recv() drains what is left, then gives nothing.
template <class T>
class Channel {
 public:
  // Wakes a receiver while still holding the lock: a receiver that takes the item may destroy
  // the channel as soon as it has it, so nothing of the channel is touched after the unlock.
  bool send(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    items_.push_back(std::move(value));
    cv_.notify_one();
    return true;
  }

  // Blocks until an item arrives or the channel is closed and empty. A receiver that waits counts
  // as idle for the script clocks (see mark_thread_idle).
  std::optional<T> recv() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!closed_ && items_.empty()) {
      lock.unlock();
      mark_thread_idle();
      lock.lock();
    }
    cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  std::optional<T> try_recv() {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  // Wakes every receiver under the lock, for the same reason as send.
  void close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

// A fixed set of worker threads taking tasks in order; it stands for the async runtime. The
// workers start when the first task is posted (a failure to start one panics); a pool that never
// had a task has no thread. The destructor finishes the queued tasks and joins the workers.
class TaskPool {
 public:
  explicit TaskPool(size_t workers, std::string name = "task-pool");
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);
  // Blocks until every task posted so far has finished.
  void wait_idle();

 private:
  struct Impl;
  Impl* impl_;
};

// Background work in progress across the process: the click-label lookups, the title matcher, the
// session analyses. A scripted run (the headless driver on virtual time) waits for it to drain
// before it reads results, so the same script gives the same answers. Counting costs one atomic
// step and a notify when the count reaches 0.
class WorkGauge {
 public:
  void begin();
  void end();
  size_t in_progress() const;
  // Waits until nothing is in progress; false when the real-time limit passed first.
  bool wait_idle(std::chrono::milliseconds limit);

  // Counts one piece of work for its lifetime.
  class Token {
   public:
    explicit Token(WorkGauge& g) : g_(&g) { g_->begin(); }
    Token(Token&& o) noexcept : g_(std::exchange(o.g_, nullptr)) {}
    Token& operator=(Token&&) = delete;
    ~Token() {
      if (g_) g_->end();
    }

   private:
    WorkGauge* g_;
  };

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  size_t count_ = 0;
};

// The process-wide gauge.
WorkGauge& background_work();

// Hands the heap's free pages back to the system. A recording's analysis or a replay allocates
// much on a thread of its own and frees it at its end; without this the freed pages stay with the
// process and its size grows with each use.
void give_back_free_memory();

// Caps the heap's per-thread arenas at a few for the whole process: each thread that allocates
// otherwise gets an arena of its own (up to eight per core), whose freed pages stay with it.
// Called once, at the program's start, before its threads.
void limit_heap_arenas();

// The panic path. The failure text is "panicked at FILE:LINE:COLUMN", followed by ":", a line
// feed and the message when the message is not empty. panic writes "PANIC: " and the failure text
// as one line to standard error, runs the installed hook with the failure text (the crash report),
// then ends the process at once with exit code 101: nothing unwinds, no clean-up runs.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// The failure text for a message and a location, as panic builds it.
std::string panic_text(std::string_view message, const std::source_location& where);

using PanicHook = std::function<void(const std::string& failure_text)>;
void set_panic_hook(PanicHook hook);

// Checks an invariant; a broken one panics with the message at the caller's location.
inline void check(bool ok, std::string_view message,
                  std::source_location where = std::source_location::current()) {
  if (!ok) panic(message, where);
}

}  // namespace orvela::rt
