#include "bridge.h"

#include <cstdint>
#include <utility>

#include "base/random.h"

namespace orvela::test_host {

bool host_allowed(std::string_view host, uint16_t port) {
  const std::string p = std::to_string(port);
  return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

bool origin_allowed(std::string_view origin, uint16_t port) {
  const std::string p = std::to_string(port);
  return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
}

bool token_matches(std::string_view presented, std::string_view token) {
  // Every byte of the bridge's token is looked at whatever the presented text holds.
  unsigned char diff = presented.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < token.size(); ++i) {
    const unsigned char a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    diff |= static_cast<unsigned char>(a ^ static_cast<unsigned char>(token[i]));
  }
  return diff == 0 && !token.empty();
}

Result<std::string> make_token() {
  uint8_t bytes[32];
  if (!random_bytes(bytes)) return err("no random bytes for the token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

EventQueues::EventQueues(std::vector<std::string> labels, size_t limit) : limit_(limit) {
  for (std::string& label : labels) queues_.emplace(std::move(label), Queue{});
}

bool EventQueues::has_label(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  return queues_.count(label) > 0;
}

void EventQueues::push(const std::string& label, const std::string& event_json) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto add = [&](Queue& q) {
      q.events.push_back(event_json);
      ++q.last;
      while (q.events.size() > limit_) q.events.pop_front();
    };
    if (label.empty()) {
      for (auto& [name, q] : queues_) add(q);
    } else if (auto it = queues_.find(label); it != queues_.end()) {
      add(it->second);
    } else {
      return;
    }
  }
  cv_.notify_all();
}

EventQueues::Batch EventQueues::collect_locked(const Queue& q, uint64_t after) const {
  Batch batch;
  batch.seq = q.last;
  if (after >= q.last) return batch;
  const uint64_t first = q.last - q.events.size() + 1;
  for (uint64_t n = after + 1 < first ? first : after + 1; n <= q.last; ++n) {
    batch.events.push_back(q.events[n - first]);
  }
  return batch;
}

EventQueues::Batch EventQueues::wait(const std::string& label, uint64_t after,
                                     std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mu_);
  auto it = queues_.find(label);
  if (it == queues_.end()) return Batch{};
  const Queue& q = it->second;
  if (after <= q.last) {
    cv_.wait_for(lock, wait, [&] { return closed_ || q.last > after; });
  }
  return collect_locked(q, after);
}

void EventQueues::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace orvela::test_host
