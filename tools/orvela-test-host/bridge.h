// The parts of the test host's loopback bridge that do not need a server: the checks every request
// passes, and the bounded, numbered event queues of the windows that /events long-polls read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvela::test_host {

// The longest request body the bridge reads.
inline constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;
// How many events a window's queue keeps (the newest ones).
inline constexpr size_t kEventQueueLimit = 1000;
// How long an /events request waits for an event.
inline constexpr std::chrono::seconds kEventWait{20};

inline constexpr const char* kTokenHeader = "X-Orvela-Token";
inline constexpr const char* kForbiddenHostText = "forbidden host";
inline constexpr const char* kForbiddenOriginText = "forbidden origin";
inline constexpr const char* kBadTokenText = "missing or wrong token";

// Whether a Host header names this bridge: exactly "127.0.0.1:PORT" or "localhost:PORT".
bool host_allowed(std::string_view host, uint16_t port);
// Whether an Origin header names this bridge: exactly "http://127.0.0.1:PORT" or
// "http://localhost:PORT".
bool origin_allowed(std::string_view origin, uint16_t port);
// Compares a presented token with the bridge's in a time that does not depend on where they differ.
bool token_matches(std::string_view presented, std::string_view token);
// A fresh token: 32 random bytes from the kernel, as 64 lower-case hex digits.
Result<std::string> make_token();

// The events of each window, numbered from 1 per window. A window's queue keeps the newest
// kEventQueueLimit events; a reader that falls further behind misses the older ones.
class EventQueues {
 public:
  struct Batch {
    uint64_t seq = 0;                 // the number of the newest event of the window
    std::vector<std::string> events;  // the texts of the events numbered after the asked number
  };

  explicit EventQueues(std::vector<std::string> labels, size_t limit = kEventQueueLimit);

  bool has_label(const std::string& label) const;

  // Adds the event (its JSON text) to the window's queue, or to every window's queue when the
  // label is empty. An unknown label is ignored.
  void push(const std::string& label, const std::string& event_json);

  // The window's events numbered after `after`, waiting up to `wait` for the first one. Answers at
  // once with what there is when the queues are closed. A number beyond the newest one (a reader
  // from an earlier run) answers at once with no event and the newest number, so the reader starts
  // over from there.
  Batch wait(const std::string& label, uint64_t after, std::chrono::milliseconds wait);

  // Wakes every waiting reader and makes later waits answer at once.
  void close();

 private:
  struct Queue {
    uint64_t last = 0;
    std::deque<std::string> events;  // numbered last - size + 1 .. last
  };

  Batch collect_locked(const Queue& q, uint64_t after) const;

  size_t limit_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Queue> queues_;
  bool closed_ = false;
};

}  // namespace orvela::test_host
