// Time: an injectable clock, and the local-time text formats used across the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace orvela {

namespace rt {
class WorkGauge;
}

// A signal that cuts waits short: once fired, every wait made with it that is under way ends, and
// every later one returns at once (a stop request ends a run's waits this way). Any thread may
// fire it. Clocks register a waker for the time of one wait; a waker runs on the firing thread,
// under the signal's lock, so it must not use the signal itself.
class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void fire();
  bool fired() const;

  // For clocks: calls `waker` when the signal fires, until remove(id); 0 (nothing registered)
  // when it has fired already. Once remove returns, the waker is not running and never runs.
  uint64_t add(std::function<void()> waker);
  void remove(uint64_t id);

 private:
  mutable std::mutex mu_;
  bool fired_ = false;
  uint64_t next_id_ = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> wakers_;
};

// Wall time is nanoseconds since 1970-01-01 UTC (may be negative before it); monotonic time is
// nanoseconds from an arbitrary origin. Every wait in the system goes through sleep_for, so a
// virtual clock can run hours of waiting in no real time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t wall_ns() const = 0;
  virtual int64_t mono_ns() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
  // Sleeps for d unless `wake` fires first; false when it fired (before or during the sleep). This
  // default sleeps the whole duration and then looks; the system and script clocks end the sleep
  // when the signal fires.
  virtual bool sleep_unless(std::chrono::nanoseconds d, WakeSignal& wake);
};

class SystemClock final : public Clock {
 public:
  int64_t wall_ns() const override;
  int64_t mono_ns() const override;
  void sleep_for(std::chrono::nanoseconds d) override;
  bool sleep_unless(std::chrono::nanoseconds d, WakeSignal& wake) override;
};

// Virtual time: starts at a given wall time; sleep_for advances both times at once and returns
// immediately. advance() moves time forward from a test.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(int64_t start_wall_ns = 0);
  int64_t wall_ns() const override;
  int64_t mono_ns() const override;
  void sleep_for(std::chrono::nanoseconds d) override;
  void advance(std::chrono::nanoseconds d);
  void set_wall_ns(int64_t wall_ns);

 private:
  mutable std::mutex mu_;
  int64_t wall_ns_;
  int64_t mono_ns_ = 0;
};

// A clock that a script drives: real time until switch_to_virtual, virtual time after it. The
// headless driver runs the program on it, so that a script decides when time passes and the same
// script gives the same answers.
//
// Real time: wall and monotonic time are the system's, and sleep_for sleeps for real.
//
// Virtual time: switch_to_virtual(wall_ns) starts it. Wall time is the given moment from then on;
// monotonic time goes on from where the system's stood at the switch, so it never runs back. Both
// move only when advance() moves them. sleep_for(d) blocks the calling thread until virtual time
// has been advanced to its deadline (now + d) -- except on the thread that drives the clock (the
// last one that switched or advanced it), where sleep_for(d) is advance(d), since nobody else would
// move the time it waits for. A thread that sleeps in real time at the switch wakes and sleeps its
// whole duration again from the switch moment, so a periodic loop gets a phase that does not depend
// on when the switch came.
//
// Running threads: a thread counts as running for a clock from the moment one of its sleep_for
// calls returns (woken by advance, or at the end of a real sleep) until it calls sleep_for again,
// calls mark_thread_idle(), or ends. A ClockHold counts a thread that is about to start. Counting
// and going to sleep happen under one lock, so no wake-up is lost between them. The thread that
// calls switch_to_virtual, advance, settle or wait_threads stops counting itself.
//
// advance(d), on virtual time:
//   1. waits until no thread runs and the background work (rt::background_work(), or the gauge
//      given in the options) is idle: what an earlier input started finishes first;
//   2. takes the sleeper with the earliest deadline within now + d (of equal deadlines, the one
//      that went to sleep first), sets the time to its deadline, wakes it, and waits until no
//      thread runs; when no other sleeper is due at that time, waits for the background work to
//      drain too; then goes on with the next sleeper;
//   3. sets the time to now + d.
// Every wait is bounded in real time by the settle limit; past it advance stops where it stands
// (time stays at the step it reached) and answers a failure.
//
// Rules for code that runs on a script clock:
// - sleep_for is the only wait for time passing; a real-time bound on a hang (a reply that may
//   never come) stays on the system's clocks.
// - A thread that has slept on the clock and then blocks for something other than time (a
//   channel, a condition, input) calls mark_thread_idle() first, or advance waits for it until the
//   limit; rt::Channel::recv and the task pool's workers do that themselves.
// - Background work counted in the gauge must not sleep on the clock: advance waits for it to
//   drain before time moves on.
// - A thread that the start-up, a command or an input starts, and that sleeps on the clock (or
//   must be ready before the script goes on), gets a ClockHold from its starter
//   (ClockHold::for_new_thread) and takes it first thing: then the switch and the next advance
//   wait for its first sleep (or its mark_thread_idle), and its deadlines do not depend on how
//   fast it started.
// - A thread that others wait for (a command body, a lock holder) does not sleep on virtual time:
//   nothing would advance the clock while its waiters wait.
class ClockHold;

namespace detail {
struct ScriptClockState;
struct ClockTicket;
struct Sleeper;
}  // namespace detail

class ScriptClock final : public Clock {
 public:
  struct Options {
    // The real-time bound of each wait of advance, switch_to_virtual and settle.
    std::chrono::milliseconds settle_limit{30000};
    // The background work that advance and settle wait for; none: rt::background_work().
    rt::WorkGauge* work = nullptr;
  };

  ScriptClock();
  explicit ScriptClock(Options options);
  // Ends every sleep still waiting on the clock at once.
  ~ScriptClock() override;
  ScriptClock(const ScriptClock&) = delete;
  ScriptClock& operator=(const ScriptClock&) = delete;

  int64_t wall_ns() const override;
  int64_t mono_ns() const override;
  void sleep_for(std::chrono::nanoseconds d) override;
  // A sleep that the signal ends as advance would, without moving time: the thread counts as
  // running again from the firing on.
  bool sleep_unless(std::chrono::nanoseconds d, WakeSignal& wake) override;

  bool is_virtual() const;

  // Goes over to virtual time with the wall time given: once no thread runs (bounded by the settle
  // limit; past it the clock stays on real time and the failure is answered). Fails on virtual
  // time.
  Status switch_to_virtual(int64_t wall_ns);

  // Moves virtual time forward by d as described above. Fails on real time, for a negative d,
  // while another thread advances, and when a wait passes the settle limit.
  Status advance(std::chrono::nanoseconds d);

  // Waits until the background work is idle and, on virtual time, no thread runs; no time passes.
  Status settle();

  // On virtual time, waits until no thread runs (the background work aside); no time passes. On
  // real time it answers at once.
  Status wait_threads();

  // Counts a thread about to start as running (see ClockHold).
  ClockHold hold();

  // How many threads sleep on the clock now.
  size_t sleeping() const;
  // How many threads count as running for the clock now (held new threads included).
  size_t running() const;
  // Waits (in real time, at most the limit) until at least n threads sleep on the clock.
  bool wait_sleeping(size_t n, std::chrono::milliseconds limit) const;

 private:
  void sleep_as(std::chrono::nanoseconds d, detail::Sleeper& sl);

  std::shared_ptr<detail::ScriptClockState> s_;
};

// A thread about to start, counted as running for a ScriptClock until the thread's first
// sleep_for on that clock, its mark_thread_idle() or its end. The starter takes the hold before it
// starts the thread and hands it over; the new thread calls take() first. A hold that no thread
// takes stops counting when its last copy goes.
class ClockHold {
 public:
  ClockHold() = default;
  // A hold on the process clock when that is a ScriptClock; an empty hold otherwise.
  static ClockHold for_new_thread();
  // Makes the hold the calling thread's own running state.
  void take();

 private:
  friend class ScriptClock;
  std::shared_ptr<detail::ClockTicket> ticket_;
};

// The calling thread is about to wait for something other than time: it stops counting as
// running for every ScriptClock (see ScriptClock). Costs nothing on a thread that never slept on
// one.
void mark_thread_idle();

// Reads a UTC time "YYYY-MM-DDTHH:MM:SSZ", optionally with a fraction of 1 to 9 digits after the
// seconds ("2025-03-14T09:30:00.250Z"), as nanoseconds since 1970. Years 1970 to 2261.
Result<int64_t> parse_utc_time(std::string_view text);

// The process-wide clock; a SystemClock until set_clock installs another. The shared pointer keeps
// a clock alive while a caller uses it.
std::shared_ptr<Clock> clock();
void set_clock(std::shared_ptr<Clock> c);

// Milliseconds since 1970 by the process clock, truncated; 0 for a time before 1970.
uint64_t unix_ms(const Clock& c);

// Wall-clock milliseconds since 1970 by the process clock; 0 before 1970.
uint64_t now_ms();

// The process clock's monotonic time in whole milliseconds; 0 for a time not after its start.
uint64_t mono_ms();

// Local-time formats (the process time zone, as localtime_r sees it).
inline constexpr const char* kFolderTimeFormat = "%Y%m%d_%H%M%S";    // session folders, logs
inline constexpr const char* kIdTimeFormat = "%Y%m%d%H%M%S%3f";      // pattern and index ids
inline constexpr const char* kDisplayTimeFormat = "%d %b %Y, %H:%M";  // index dates
inline constexpr const char* kReportTimeFormat = "%Y%m%dT%H%M%S";     // analytics reports

// Formats a wall time (nanoseconds since 1970) in local time. Supports the strftime conversions
// %Y %m %d %H %M %S %b %a %y %j %%, plus %3f (milliseconds, three digits). Month and day names
// are English.
std::string format_local(int64_t wall_ns, const char* format);

// The same for the process clock's current time.
std::string local_now(const char* format);

// Ids made of a time (kIdTimeFormat) that must not repeat: the id of `wall_ns`, or when `taken`
// claims it, the id of the next millisecond that `taken` leaves free. Still readable as the time
// it was made at. After kMaxIdTries claimed ids the last one tried is the answer.
inline constexpr int kMaxIdTries = 100000;
std::string next_free_time_id(int64_t wall_ns, const std::function<bool(const std::string&)>& taken);

}  // namespace orvela
