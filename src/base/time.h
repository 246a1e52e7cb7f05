// Time: an injectable clock, and the local-time text formats used across the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orvela {

// Wall time is nanoseconds since 1970-01-01 UTC (may be negative before it); monotonic time is
// nanoseconds from an arbitrary origin. Every wait in the system goes through sleep_for, so a
// virtual clock can run hours of waiting in no real time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t wall_ns() const = 0;
  virtual int64_t mono_ns() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t wall_ns() const override;
  int64_t mono_ns() const override;
  void sleep_for(std::chrono::nanoseconds d) override;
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

// The process-wide clock; a SystemClock until set_clock installs another. The shared pointer keeps
// a clock alive while a caller uses it.
std::shared_ptr<Clock> clock();
void set_clock(std::shared_ptr<Clock> c);

// Milliseconds since 1970 by the process clock, truncated; 0 for a time before 1970.
uint64_t unix_ms(const Clock& c);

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

}  // namespace orvela
