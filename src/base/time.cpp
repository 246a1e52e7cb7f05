#include "base/time.h"

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/rt.h"

namespace orvela {

namespace {

constexpr int64_t kNsPerSec = 1'000'000'000;
constexpr int64_t kNsPerMs = 1'000'000;

int64_t timespec_ns(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + static_cast<int64_t>(ts.tv_nsec);
}

// Floor division and the matching non-negative remainder, so that times before 1970 land in the
// second (and millisecond) that contains them rather than the one after.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

void append_num(std::string& out, long long v, int width) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%0*lld", width, v);
  if (n > 0) out.append(buf, static_cast<size_t>(n));
}

struct ClockSlot {
  std::mutex mu;
  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
};

ClockSlot& clock_slot() {
  static ClockSlot slot;
  return slot;
}

}  // namespace

int64_t SystemClock::wall_ns() const { return timespec_ns(CLOCK_REALTIME); }

int64_t SystemClock::mono_ns() const { return timespec_ns(CLOCK_MONOTONIC); }

void SystemClock::sleep_for(std::chrono::nanoseconds d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

void WakeSignal::fire() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fired_) return;
  fired_ = true;
  for (auto& [id, waker] : wakers_) waker();
  wakers_.clear();
}

bool WakeSignal::fired() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fired_;
}

uint64_t WakeSignal::add(std::function<void()> waker) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fired_) return 0;
  const uint64_t id = next_id_++;
  wakers_.emplace_back(id, std::move(waker));
  return id;
}

void WakeSignal::remove(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(wakers_, [id](const auto& w) { return w.first == id; });
}

bool Clock::sleep_unless(std::chrono::nanoseconds d, WakeSignal& wake) {
  if (wake.fired()) return false;
  sleep_for(d);
  return !wake.fired();
}

bool SystemClock::sleep_unless(std::chrono::nanoseconds d, WakeSignal& wake) {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  const uint64_t id = wake.add([&] {
    std::lock_guard<std::mutex> lock(mu);
    woken = true;
    cv.notify_all();
  });
  if (id == 0) return false;
  if (d.count() > 0) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, d, [&] { return woken; });
  }
  wake.remove(id);
  return !wake.fired();
}

VirtualClock::VirtualClock(int64_t start_wall_ns) : wall_ns_(start_wall_ns) {}

int64_t VirtualClock::wall_ns() const {
  std::lock_guard<std::mutex> lock(mu_);
  return wall_ns_;
}

int64_t VirtualClock::mono_ns() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mono_ns_;
}

void VirtualClock::sleep_for(std::chrono::nanoseconds d) { advance(d); }

void VirtualClock::advance(std::chrono::nanoseconds d) {
  // Time never runs backwards: a negative step is no step.
  if (d.count() <= 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  wall_ns_ += d.count();
  mono_ns_ += d.count();
}

void VirtualClock::set_wall_ns(int64_t wall_ns) {
  std::lock_guard<std::mutex> lock(mu_);
  wall_ns_ = wall_ns;
}

// ---- ScriptClock --------------------------------------------------------------------------------

namespace detail {

struct ScriptClockState;

// One thread's running state for one clock: kept in the thread's thread-local list, or by a
// ClockHold until a thread takes it. `open` is guarded by the clock's mutex.
struct ClockTicket {
  std::weak_ptr<ScriptClockState> state;
  bool open = false;
  ~ClockTicket();
};

// A thread inside sleep_for; the record lives on that thread's stack and is in one of the
// state's sets while the thread waits.
struct Sleeper {
  int64_t duration = 0;
  int64_t deadline = 0;  // virtual monotonic time; set when the sleep becomes virtual
  uint64_t order = 0;    // when it went to sleep, across the clock's life
  bool is_virtual = false;
  bool woken = false;
  // Cut short by a wake signal (see ScriptClock::sleep_unless); `queued` while it is in a set.
  bool interrupted = false;
  bool queued = false;
  ClockTicket* ticket = nullptr;
  std::condition_variable cv;
};

struct ByDeadline {
  bool operator()(const Sleeper* a, const Sleeper* b) const {
    return std::tie(a->deadline, a->order) < std::tie(b->deadline, b->order);
  }
};

struct ScriptClockState {
  explicit ScriptClockState(ScriptClock::Options o) : options(o) {}

  const ScriptClock::Options options;
  std::mutex mu;
  // Signalled when the number of running threads or of sleepers changes.
  std::condition_variable changed;
  bool is_virtual = false;
  bool closed = false;
  bool advancing = false;
  int64_t wall = 0;  // virtual times
  int64_t mono = 0;
  uint64_t next_order = 0;
  std::set<Sleeper*, ByDeadline> due;  // virtual sleepers
  std::vector<Sleeper*> real;          // real sleepers, in the order they went to sleep
  size_t running = 0;
  std::thread::id driver;

  rt::WorkGauge& work() const { return options.work ? *options.work : rt::background_work(); }

  void open_locked(ClockTicket& t) {
    if (t.open) return;
    t.open = true;
    ++running;
  }

  void close_locked(ClockTicket& t) {
    if (!t.open) return;
    t.open = false;
    --running;
    changed.notify_all();
  }

  void move_to_locked(int64_t to) {
    if (to <= mono) return;
    wall += to - mono;
    mono = to;
  }

  std::string stopped_at_locked() const {
    return "virtual time stopped at " + std::to_string(wall / kNsPerMs) + " ms";
  }

  std::string limit_text() const { return std::to_string(options.settle_limit.count()) + " ms"; }
};

ClockTicket::~ClockTicket() {
  if (const std::shared_ptr<ScriptClockState> s = state.lock()) {
    std::lock_guard<std::mutex> lock(s->mu);
    s->close_locked(*this);
  }
}

}  // namespace detail

namespace {

using detail::ClockTicket;
using detail::ScriptClockState;
using detail::Sleeper;

// The running states of the calling thread, one per clock it used; they stop counting when the
// thread ends.
struct ThreadTickets {
  std::vector<std::shared_ptr<ClockTicket>> list;
};

thread_local ThreadTickets t_tickets;

ClockTicket& own_ticket(const std::shared_ptr<ScriptClockState>& s) {
  std::vector<std::shared_ptr<ClockTicket>>& list = t_tickets.list;
  std::erase_if(list, [](const std::shared_ptr<ClockTicket>& t) { return t->state.expired(); });
  for (const std::shared_ptr<ClockTicket>& t : list) {
    if (t->state.lock() == s) return *t;
  }
  auto t = std::make_shared<ClockTicket>();
  t->state = s;
  list.push_back(t);
  return *t;
}

int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  return a + b;
}

// Waits until no thread runs; false when the real-time deadline passed first.
bool wait_no_running(ScriptClockState& s, std::unique_lock<std::mutex>& lock,
                     std::chrono::steady_clock::time_point until) {
  return s.changed.wait_until(lock, until, [&] { return s.running == 0 || s.closed; });
}

// Waits until no thread runs and the background work is idle at once (the work may wake threads,
// threads may start work). The lock is released while the gauge is waited for.
Status settle_locked(ScriptClockState& s, std::unique_lock<std::mutex>& lock) {
  const auto until = std::chrono::steady_clock::now() + s.options.settle_limit;
  for (;;) {
    if (!wait_no_running(s, lock, until)) {
      return err(s.stopped_at_locked() + ": a woken thread is still running after " + s.limit_text());
    }
    lock.unlock();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    const bool idle = s.work().wait_idle(std::max(left, std::chrono::milliseconds(0)));
    lock.lock();
    if (!idle) {
      return err(s.stopped_at_locked() + ": background work is still running after " +
                 s.limit_text());
    }
    if (s.running == 0 || s.closed) return {};
  }
}

}  // namespace

ScriptClock::ScriptClock() : ScriptClock(Options{}) {}

ScriptClock::ScriptClock(Options options) : s_(std::make_shared<ScriptClockState>(options)) {}

ScriptClock::~ScriptClock() {
  std::lock_guard<std::mutex> lock(s_->mu);
  s_->closed = true;
  for (Sleeper* sl : s_->due) {
    sl->woken = true;
    sl->cv.notify_one();
  }
  for (Sleeper* sl : s_->real) {
    sl->woken = true;
    sl->cv.notify_one();
  }
  s_->due.clear();
  s_->real.clear();
  s_->changed.notify_all();
}

int64_t ScriptClock::wall_ns() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->is_virtual ? s_->wall : timespec_ns(CLOCK_REALTIME);
}

int64_t ScriptClock::mono_ns() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->is_virtual ? s_->mono : timespec_ns(CLOCK_MONOTONIC);
}

bool ScriptClock::is_virtual() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->is_virtual;
}

void ScriptClock::sleep_for(std::chrono::nanoseconds d) {
  Sleeper sl;
  sleep_as(d, sl);
}

bool ScriptClock::sleep_unless(std::chrono::nanoseconds d, WakeSignal& wake) {
  Sleeper sl;
  const std::shared_ptr<ScriptClockState> s = s_;
  // The waker takes the sleeper out of its set and counts its thread as running, as advance does
  // when the deadline comes; the record lives until remove() below has returned.
  const uint64_t id = wake.add([&sl, st = s.get()] {
    std::lock_guard<std::mutex> lock(st->mu);
    sl.interrupted = true;
    if (!sl.queued || sl.woken) return;
    if (sl.is_virtual) {
      st->due.erase(&sl);
    } else {
      std::erase(st->real, &sl);
    }
    sl.queued = false;
    sl.woken = true;
    st->open_locked(*sl.ticket);
    sl.cv.notify_one();
    st->changed.notify_all();
  });
  if (id == 0) return false;
  sleep_as(d, sl);
  wake.remove(id);
  return !wake.fired();
}

void ScriptClock::sleep_as(std::chrono::nanoseconds d, Sleeper& sl) {
  if (d.count() <= 0) return;
  const std::shared_ptr<ScriptClockState> s = s_;
  ClockTicket& me = own_ticket(s);
  std::unique_lock<std::mutex> lock(s->mu);
  if (s->closed || sl.interrupted) return;
  if (s->is_virtual && s->driver == std::this_thread::get_id()) {
    lock.unlock();
    if (Status st = advance(d); !st.ok()) log_line("clock: " + st.error());
    return;
  }
  // Stop counting as running and go to sleep in one step under the lock.
  s->close_locked(me);
  sl.duration = d.count();
  sl.order = s->next_order++;
  sl.ticket = &me;
  sl.queued = true;
  if (!s->is_virtual) {
    s->real.push_back(&sl);
    s->changed.notify_all();
    const auto until = std::chrono::steady_clock::now() + d;
    while (!sl.is_virtual && !sl.woken) {
      if (sl.cv.wait_until(lock, until) == std::cv_status::timeout) break;
    }
    if (!sl.is_virtual) {
      // The sleep ended in real time (or the clock went away, or a signal cut it short).
      std::erase(s->real, &sl);
      sl.queued = false;
      if (!sl.woken) s->open_locked(me);
      s->changed.notify_all();
      return;
    }
    // The clock went over to virtual time meanwhile: the switch made this a virtual sleep.
  } else {
    sl.is_virtual = true;
    sl.deadline = saturating_add(s->mono, sl.duration);
    s->due.insert(&sl);
    s->changed.notify_all();
  }
  // advance (or a wake signal) takes the record out of `due`, counts this thread as running and
  // wakes it.
  sl.cv.wait(lock, [&] { return sl.woken; });
  sl.queued = false;
}

Status ScriptClock::switch_to_virtual(int64_t wall_ns) {
  const std::shared_ptr<ScriptClockState> s = s_;
  ClockTicket& me = own_ticket(s);
  std::unique_lock<std::mutex> lock(s->mu);
  if (s->is_virtual) return err("the clock is on virtual time already");
  s->close_locked(me);
  if (!wait_no_running(*s, lock, std::chrono::steady_clock::now() + s->options.settle_limit)) {
    return err("the clock stays on real time: a thread is still running after " + s->limit_text());
  }
  s->is_virtual = true;
  s->driver = std::this_thread::get_id();
  s->wall = wall_ns;
  s->mono = timespec_ns(CLOCK_MONOTONIC);
  // The real sleepers sleep their whole duration again from now, in the order they went to sleep.
  for (Sleeper* sl : s->real) {
    sl->is_virtual = true;
    sl->deadline = saturating_add(s->mono, sl->duration);
    s->due.insert(sl);
    sl->cv.notify_one();
  }
  s->real.clear();
  return {};
}

Status ScriptClock::advance(std::chrono::nanoseconds d) {
  const std::shared_ptr<ScriptClockState> s = s_;
  ClockTicket& me = own_ticket(s);
  std::unique_lock<std::mutex> lock(s->mu);
  if (!s->is_virtual) return err("the clock is on real time");
  if (d.count() < 0) return err("time cannot be moved back");
  if (s->advancing) return err("the clock is being advanced by another thread");
  s->advancing = true;
  s->driver = std::this_thread::get_id();
  s->close_locked(me);
  const int64_t target = saturating_add(s->mono, d.count());
  Status result = settle_locked(*s, lock);
  while (result.ok() && !s->closed && !s->due.empty() && (*s->due.begin())->deadline <= target) {
    Sleeper* next = *s->due.begin();
    s->due.erase(s->due.begin());
    next->queued = false;
    s->move_to_locked(next->deadline);
    next->woken = true;
    s->open_locked(*next->ticket);
    // Under the lock: the record lives until its thread sees `woken`.
    next->cv.notify_one();
    if (!wait_no_running(*s, lock, std::chrono::steady_clock::now() + s->options.settle_limit)) {
      result = err(s->stopped_at_locked() + ": a woken thread is still running after " +
                   s->limit_text());
      break;
    }
    const bool more_now = !s->due.empty() && (*s->due.begin())->deadline <= s->mono;
    if (!more_now) result = settle_locked(*s, lock);
  }
  if (result.ok()) s->move_to_locked(target);
  s->advancing = false;
  return result;
}

Status ScriptClock::settle() {
  const std::shared_ptr<ScriptClockState> s = s_;
  ClockTicket& me = own_ticket(s);
  std::unique_lock<std::mutex> lock(s->mu);
  s->close_locked(me);
  if (s->is_virtual) return settle_locked(*s, lock);
  lock.unlock();
  if (!s->work().wait_idle(s->options.settle_limit)) {
    return err("background work is still running after " + s->limit_text());
  }
  return {};
}

Status ScriptClock::wait_threads() {
  const std::shared_ptr<ScriptClockState> s = s_;
  ClockTicket& me = own_ticket(s);
  std::unique_lock<std::mutex> lock(s->mu);
  s->close_locked(me);
  if (!s->is_virtual) return {};
  if (!wait_no_running(*s, lock, std::chrono::steady_clock::now() + s->options.settle_limit)) {
    return err("a thread is still running after " + s->limit_text());
  }
  return {};
}

ClockHold ScriptClock::hold() {
  auto t = std::make_shared<ClockTicket>();
  t->state = s_;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->open_locked(*t);
  }
  ClockHold h;
  h.ticket_ = std::move(t);
  return h;
}

size_t ScriptClock::sleeping() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->due.size() + s_->real.size();
}

size_t ScriptClock::running() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->running;
}

bool ScriptClock::wait_sleeping(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(s_->mu);
  return s_->changed.wait_for(lock, limit, [&] { return s_->due.size() + s_->real.size() >= n; });
}

ClockHold ClockHold::for_new_thread() {
  if (auto c = std::dynamic_pointer_cast<ScriptClock>(clock())) return c->hold();
  return ClockHold{};
}

void ClockHold::take() {
  const std::shared_ptr<ClockTicket> held = std::exchange(ticket_, nullptr);
  if (!held) return;
  const std::shared_ptr<ScriptClockState> s = held->state.lock();
  if (!s) return;
  ClockTicket& mine = own_ticket(s);
  std::lock_guard<std::mutex> lock(s->mu);
  if (!held->open) return;
  // The count moves over to the thread's own state (a thread that already runs counts once).
  held->open = false;
  --s->running;
  s->open_locked(mine);
  s->changed.notify_all();
}

void mark_thread_idle() {
  for (const std::shared_ptr<ClockTicket>& t : t_tickets.list) {
    if (const std::shared_ptr<ScriptClockState> s = t->state.lock()) {
      std::lock_guard<std::mutex> lock(s->mu);
      s->close_locked(*t);
    }
  }
}

// ---- UTC time text -------------------------------------------------------------------------------

namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

}  // namespace

Result<int64_t> parse_utc_time(std::string_view text) {
  const auto bad = [&] {
    return err("expected a UTC time like 2025-03-14T09:30:00Z, got " + debug_quote(text));
  };
  size_t pos = 0;
  const auto digits = [&](size_t n, int64_t& out) {
    if (pos + n > text.size()) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
      const char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += n;
    return true;
  };
  const auto literal = [&](char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  };
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(4, year) || !literal('-') || !digits(2, month) || !literal('-') || !digits(2, day) ||
      !literal('T') || !digits(2, hour) || !literal(':') || !digits(2, minute) || !literal(':') ||
      !digits(2, second)) {
    return bad();
  }
  int64_t fraction_ns = 0;
  if (literal('.')) {
    int64_t scale = 100'000'000;
    size_t n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (++n > 9) return bad();
      fraction_ns += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (n == 0) return bad();
  }
  if (!literal('Z') || pos != text.size()) return bad();
  if (month < 1 || month > 12 || day < 1 ||
      day > static_cast<int64_t>(days_in_month(year, static_cast<unsigned>(month))) || hour > 23 ||
      minute > 59 || second > 59) {
    return err("not a valid UTC time: " + debug_quote(text));
  }
  if (year < 1970 || year > 2261) {
    return err("a UTC time must lie in the years 1970 to 2261: " + debug_quote(text));
  }
  const int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second;
  return secs * kNsPerSec + fraction_ns;
}

std::shared_ptr<Clock> clock() {
  ClockSlot& slot = clock_slot();
  std::lock_guard<std::mutex> lock(slot.mu);
  return slot.clock;
}

void set_clock(std::shared_ptr<Clock> c) {
  if (!c) c = std::make_shared<SystemClock>();
  ClockSlot& slot = clock_slot();
  std::shared_ptr<Clock> old;
  {
    std::lock_guard<std::mutex> lock(slot.mu);
    old = std::exchange(slot.clock, std::move(c));
  }
  // `old` is released here, outside the lock.
}

uint64_t unix_ms(const Clock& c) {
  int64_t ns = c.wall_ns();
  if (ns < 0) return 0;
  return static_cast<uint64_t>(ns / kNsPerMs);
}

uint64_t now_ms() { return unix_ms(*clock()); }

uint64_t mono_ms() {
  const int64_t ns = clock()->mono_ns();
  return ns <= 0 ? 0 : static_cast<uint64_t>(ns / kNsPerMs);
}

std::string format_local(int64_t wall_ns, const char* format) {
  const time_t secs = static_cast<time_t>(floor_div(wall_ns, kNsPerSec));
  const int64_t millis = floor_mod(wall_ns, kNsPerSec) / kNsPerMs;

  tm t{};
  if (localtime_r(&secs, &t) == nullptr) std::memset(&t, 0, sizeof t);

  std::string out;
  if (format == nullptr) return out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    const char c = p[1];
    switch (c) {
      case 'Y': append_num(out, t.tm_year + 1900LL, 4); break;
      case 'y': append_num(out, floor_mod(t.tm_year + 1900LL, 100), 2); break;
      case 'm': append_num(out, t.tm_mon + 1, 2); break;
      case 'd': append_num(out, t.tm_mday, 2); break;
      case 'H': append_num(out, t.tm_hour, 2); break;
      case 'M': append_num(out, t.tm_min, 2); break;
      case 'S': append_num(out, t.tm_sec, 2); break;
      case 'j': append_num(out, t.tm_yday + 1, 3); break;
      case 'b': out += kMonths[(t.tm_mon % 12 + 12) % 12]; break;
      case 'a': out += kDays[(t.tm_wday % 7 + 7) % 7]; break;
      case '%': out.push_back('%'); break;
      case '3':
        if (p[2] == 'f') {
          append_num(out, millis, 3);
          p += 2;
          continue;
        }
        out.push_back('%');
        continue;  // the '3' is copied as plain text on the next turn
      case '\0':
        out.push_back('%');  // a lone '%' at the end stays as it is
        return out;
      default:
        // An unknown conversion is kept as written.
        out.push_back('%');
        out.push_back(c);
        break;
    }
    ++p;
  }
  return out;
}

std::string local_now(const char* format) { return format_local(clock()->wall_ns(), format); }

std::string next_free_time_id(int64_t wall_ns, const std::function<bool(const std::string&)>& taken) {
  // Counted from the millisecond of the instant, so that every try moves the id by one.
  int64_t ms_ns = floor_div(wall_ns, kNsPerMs) * kNsPerMs;
  std::string id = format_local(wall_ns, kIdTimeFormat);
  for (int i = 1; i < kMaxIdTries && taken(id); ++i) {
    if (ms_ns > INT64_MAX - kNsPerMs) break;
    ms_ns += kNsPerMs;
    id = format_local(ms_ns, kIdTimeFormat);
  }
  return id;
}

}  // namespace orvela
