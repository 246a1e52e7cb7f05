#include "platform/platform.h"

#include <atomic>

#include "base/rt.h"

namespace orvela::platform {
namespace {

// The installed bundle, never changed once published: install swaps in a new one.
std::atomic<std::shared_ptr<const Platform>>& slot() {
  static auto* const s = new std::atomic<std::shared_ptr<const Platform>>();  // outlives statics
  return *s;
}

}  // namespace

void install(Platform p) {
  if (p.clock) set_clock(p.clock);
  auto next = std::make_shared<const Platform>(std::move(p));
  // The old bundle, if any, is released after the swap, outside the slot.
  std::shared_ptr<const Platform> old = slot().exchange(std::move(next));
}

Platform current() {
  std::shared_ptr<const Platform> p = slot().load();
  rt::check(p != nullptr, "no platform installed");
  return *p;
}

bool installed() { return slot().load() != nullptr; }

}  // namespace orvela::platform
