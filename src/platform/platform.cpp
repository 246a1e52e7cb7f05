#include "platform/platform.h"

#include <mutex>

#include "base/rt.h"

namespace orvela::platform {
namespace {

std::mutex g_mu;
Platform g_platform;
bool g_installed = false;

}  // namespace

void install(Platform p) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (p.clock) set_clock(p.clock);
  g_platform = std::move(p);
  g_installed = true;
}

const Platform& current() {
  std::lock_guard<std::mutex> lock(g_mu);
  rt::check(g_installed, "no platform installed");
  return g_platform;
}

bool installed() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_installed;
}

}  // namespace orvela::platform
