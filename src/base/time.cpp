#include "base/time.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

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

}  // namespace orvela
