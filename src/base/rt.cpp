#include "base/rt.h"

#include <malloc.h>

#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "base/fs.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/utf8.h"

namespace orvela::rt {

namespace {

constexpr size_t kMaxSystemNameBytes = 15;

thread_local std::string t_name;
thread_local bool t_named = false;

// Cuts a name to what the system keeps, without splitting a UTF-8 sequence.
std::string system_name(const std::string& name) {
  return std::string(utf8::cut(name, kMaxSystemNameBytes));
}

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  t_name = start->name;
  t_named = true;
  const std::string shown = system_name(start->name);
  pthread_setname_np(pthread_self(), shown.c_str());
  std::function<void()> body = std::move(start->body);
  start.reset();
  try {
    body();
  } catch (const std::exception& e) {
    panic(std::string("uncaught exception in thread '") + t_name + "': " + e.what());
  } catch (...) {
    panic("uncaught exception in thread '" + t_name + "'");
  }
  return nullptr;
}

bool is_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

}  // namespace

struct Thread::Impl {
  pthread_t handle{};
};

Result<Thread> Thread::spawn(std::string name, std::function<void()> body, size_t stack_size) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size > 0) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    size_t size = std::max<size_t>(stack_size, PTHREAD_STACK_MIN);
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  auto* start = new Start{name, std::move(body)};
  auto impl = std::make_unique<Impl>();
  const int rc = pthread_create(&impl->handle, &attr, &thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return err(fs::os_error_text(rc));
  }
  Thread t;
  t.impl_ = impl.release();
  t.name_ = std::move(name);
  return t;
}

Thread::Thread(std::string name, std::function<void()> body, size_t stack_size) {
  const std::string shown = name;
  Result<Thread> t = spawn(std::move(name), std::move(body), stack_size);
  if (!t.ok()) panic("failed to start thread '" + shown + "': " + t.error());
  *this = std::move(t.value());
}

Thread::Thread(Thread&& other) noexcept
    : impl_(std::exchange(other.impl_, nullptr)), name_(std::move(other.name_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable()) detach();
    impl_ = std::exchange(other.impl_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) detach();
}

bool Thread::joinable() const { return impl_ != nullptr; }

void Thread::join() {
  check(joinable(), "join on a thread that was already joined or detached");
  pthread_join(impl_->handle, nullptr);
  delete impl_;
  impl_ = nullptr;
}

void Thread::detach() {
  check(joinable(), "detach on a thread that was already joined or detached");
  pthread_detach(impl_->handle);
  delete impl_;
  impl_ = nullptr;
}

void spawn_detached(std::string name, std::function<void()> body, std::string_view panic_text) {
  Result<Thread> t = Thread::spawn(std::move(name), std::move(body));
  if (!t.ok()) panic(std::string(panic_text) + ": " + t.error());
  t.value().detach();
}

void with_helpers(const std::string& name, size_t helpers, const std::function<void()>& work) {
  std::vector<Thread> threads;
  threads.reserve(helpers);
  for (size_t h = 0; h < helpers; ++h) {
    Result<Thread> t = Thread::spawn(name, work);
    if (t.ok()) threads.push_back(std::move(t.value()));
  }
  work();
  for (Thread& t : threads) t.join();
}

void wait_forever() {
  static auto* const mu = new std::mutex();
  static auto* const cv = new std::condition_variable();
  std::unique_lock<std::mutex> lock(*mu);
  for (;;) cv->wait(lock);
}

std::string current_thread_name() {
  if (t_named) return t_name;
  return is_main_thread() ? "main" : "";
}

// ---------------------------------------------------------------------------------------------

struct TaskPool::Impl {
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable idle_cv;
  std::deque<std::function<void()>> queue;
  size_t running = 0;
  bool stopping = false;
  bool started = false;  // the workers were started (by the first task) or never will be
  size_t worker_count = 1;
  std::string name;
  std::vector<Thread> workers;

  void work() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      if (!stopping && queue.empty()) {
        // A worker waiting for a task counts as idle for the script clocks.
        lock.unlock();
        mark_thread_idle();
        lock.lock();
      }
      work_cv.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) return;  // stopping, and nothing left to do
      std::function<void()> task = std::move(queue.front());
      queue.pop_front();
      ++running;
      lock.unlock();
      task();
      task = nullptr;  // captured state goes before the pool counts the task as done
      lock.lock();
      --running;
      if (queue.empty() && running == 0) idle_cv.notify_all();
    }
  }
};

// The workers start with the first task, so a pool that is never used costs no thread.
TaskPool::TaskPool(size_t workers, std::string name) : impl_(new Impl) {
  impl_->worker_count = std::max<size_t>(workers, 1);
  impl_->name = std::move(name);
}

TaskPool::~TaskPool() {
  std::vector<Thread> workers;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
    impl_->started = true;  // no worker starts from here on
    workers = std::move(impl_->workers);
  }
  impl_->work_cv.notify_all();
  for (Thread& t : workers) t.join();
  delete impl_;
}

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->queue.push_back(std::move(task));
    if (!impl_->started) {
      // Under the lock: a second first task waits for these workers instead of starting its own.
      // The workers take the lock first thing, so they find the task once this returns.
      impl_->started = true;
      impl_->workers.reserve(impl_->worker_count);
      for (size_t i = 0; i < impl_->worker_count; ++i) {
        impl_->workers.emplace_back(impl_->name + "-" + std::to_string(i),
                                    [impl = impl_] { impl->work(); });
      }
    }
  }
  impl_->work_cv.notify_one();
}

void TaskPool::wait_idle() {
  std::unique_lock<std::mutex> lock(impl_->mu);
  impl_->idle_cv.wait(lock, [&] { return impl_->queue.empty() && impl_->running == 0; });
}

// ---------------------------------------------------------------------------------------------

namespace {

// The lock is held only to copy or swap the pointer.
using HookSlot = Guarded<std::shared_ptr<const PanicHook>>;

HookSlot& hook_slot() {
  static HookSlot* const slot = new HookSlot();  // usable while statics are torn down
  return *slot;
}

thread_local bool t_in_panic = false;

}  // namespace

std::string panic_text(std::string_view message, const std::source_location& where) {
  std::string text = "panicked at ";
  text += where.file_name();
  text += ':';
  text += std::to_string(where.line());
  text += ':';
  text += std::to_string(where.column());
  if (!message.empty()) {
    text += ":\n";
    text += message;
  }
  return text;
}

void set_panic_hook(PanicHook hook) {
  std::shared_ptr<const PanicHook> next;
  if (hook) next = std::make_shared<const PanicHook>(std::move(hook));
  hook_slot().with([&](std::shared_ptr<const PanicHook>& hook) { hook.swap(next); });
  // The replaced hook goes after the unlock: whatever its captured state does when destroyed
  // (even a panic) never runs while this thread holds the slot's lock.
  next.reset();
}

void panic(std::string_view message, std::source_location where) {
  const std::string text = panic_text(message, where);
  log_text_as_is("PANIC: " + text);  // the location's line, then the message's

  // A panic inside the hook (same thread) ends the process right away.
  if (t_in_panic) std::_Exit(101);
  t_in_panic = true;

  // Panics on several threads at once each run the hook (each sends its own report); the first
  // hook to return ends the process. The slot's lock is only ever held to copy or swap the
  // pointer, never while anything else runs, so a panicking thread cannot be holding it here.
  const std::shared_ptr<const PanicHook> hook = hook_slot().get();
  if (hook) {
    try {
      (*hook)(text);
    } catch (...) {
      // The process ends either way.
    }
  }
  std::_Exit(101);
}

}  // namespace orvela::rt

namespace orvela::rt {

void WorkGauge::begin() {
  std::lock_guard<std::mutex> lock(mu_);
  ++count_;
}

void WorkGauge::end() {
  bool idle = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    check(count_ > 0, "background work ended that never began");
    idle = --count_ == 0;
    if (idle) cv_.notify_all();
  }
}

size_t WorkGauge::in_progress() const {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}

bool WorkGauge::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return count_ == 0; });
}

WorkGauge& background_work() {
  static auto* const gauge = new WorkGauge();  // never destroyed: detached threads may end late
  return *gauge;
}

void give_back_free_memory() { (void)::malloc_trim(0); }

void limit_heap_arenas() { (void)::mallopt(M_ARENA_MAX, 2); }

}  // namespace orvela::rt
