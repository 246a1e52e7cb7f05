#include "platform/platform.h"

#include <memory>

#include "base/guarded.h"
#include "base/rt.h"

namespace orvela::platform {
namespace {

// The installed bundle, never changed once published: install swaps in a new one. The lock is
// held only to copy or swap the pointer, never while anything else runs (no check, no clean-up,
// no call out), so no thread can be holding it while it panics or waits for something.
using Slot = Guarded<std::shared_ptr<const Platform>>;

Slot& slot() {
  static auto* const s = new Slot();  // usable while statics are torn down
  return *s;
}

std::shared_ptr<const Platform> load() { return slot().get(); }

}  // namespace

void install(Platform p) {
  if (p.clock) set_clock(p.clock);
  std::shared_ptr<const Platform> next = std::make_shared<const Platform>(std::move(p));
  slot().with([&](std::shared_ptr<const Platform>& bundle) { bundle.swap(next); });
  // `next` now holds the old bundle, released here outside the lock.
}

Platform current() {
  std::shared_ptr<const Platform> p = load();
  rt::check(p != nullptr, "no platform installed");
  return *p;
}

bool installed() { return load() != nullptr; }

}  // namespace orvela::platform
