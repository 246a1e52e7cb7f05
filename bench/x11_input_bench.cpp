// The X11 input hook's latency: from a person's key press sent to the X server (XTest on a
// connection of its own, through a second master device) to the hook's callback; and how fast the
// hook gets through a burst of pointer motion. Skipped without DISPLAY; run it in a session of
// its own: tests/desktop/x-session -- build/bin/x11_input_bench
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "desktop/person.h"
#include "platform/linux/desktop/facilities.h"

namespace orvela::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// The time of the latest event that `want` accepts, waited for from the benchmark's thread.
class Arrivals {
 public:
  InputHook::Callback callback(std::function<bool(const InputEvent&)> want) {
    return [this, want = std::move(want)](const InputEvent& e) {
      if (!want(e)) return;
      const Clock::time_point now = Clock::now();
      std::lock_guard<std::mutex> lock(mu_);
      ++count_;
      last_ = now;
      cv_.notify_all();
    };
  }
  // Waits (up to 5 s) for the count to reach `n`; the time of that event, or none.
  std::optional<Clock::time_point> wait(uint64_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= n; }))
      return std::nullopt;
    return last_;
  }
  uint64_t count() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
  Clock::time_point last_;
};

bool skip_without_display(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return false;
  state.SkipWithError("no DISPLAY: run inside tests/desktop/x-session");
  return true;
}

void BM_PersonKeyToCallback(benchmark::State& state) {
  if (skip_without_display(state)) return;
  desktop_test::Person person;
  if (!person.start()) return state.SkipWithError(person.error().c_str());
  std::shared_ptr<InputHook> hook = make_input_hook("");
  Arrivals keys;
  Result<HookId> id = hook->install_hook(
      keys.callback([](const InputEvent& e) { return std::holds_alternative<KeyEvent>(e); }));
  if (!id.ok()) return state.SkipWithError(id.error().c_str());
  std::vector<double> us;
  bool down = true;
  for (auto _ : state) {
    const uint64_t want = keys.count() + 1;
    const Clock::time_point sent = Clock::now();
    person.key(XK_F12, down);  // sent and processed by the server
    const std::optional<Clock::time_point> got = keys.wait(want);
    if (!got) return state.SkipWithError("a key did not reach the hook");
    const double s = std::chrono::duration<double>(*got - sent).count();
    state.SetIterationTime(s);
    us.push_back(s * 1e6);
    down = !down;
  }
  if (!down) person.key(XK_F12, false);
  (void)hook->uninstall_hook(id.value());
  if (!us.empty()) {
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["max_us"] = us.back();
  }
}
BENCHMARK(BM_PersonKeyToCallback)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A burst of moves sent without waiting; the time until the hook has handled the last one.
void BM_MotionBurst(benchmark::State& state) {
  if (skip_without_display(state)) return;
  const int moves = static_cast<int>(state.range(0));
  desktop_test::Person person;
  if (!person.start()) return state.SkipWithError(person.error().c_str());
  std::shared_ptr<InputHook> hook = make_input_hook("");
  Arrivals last_move;
  int target_x = 0;
  std::mutex mu;
  Result<HookId> id = hook->install_hook(last_move.callback([&](const InputEvent& e) {
    const auto* m = std::get_if<MouseEvent>(&e);
    std::lock_guard<std::mutex> lock(mu);
    return m && m->kind == MouseEvent::Kind::move && m->at.x == target_x;
  }));
  if (!id.ok()) return state.SkipWithError(id.error().c_str());
  int round = 0;
  for (auto _ : state) {
    const uint64_t want = last_move.count() + 1;
    const int base = (round++ % 2) * 700;
    {
      std::lock_guard<std::mutex> lock(mu);
      target_x = base + moves - 1 + 10;
    }
    const Clock::time_point sent = Clock::now();
    for (int i = 0; i < moves; ++i) person.move_unsynced(base + i + 10, 300);
    person.sync();
    const std::optional<Clock::time_point> got = last_move.wait(want);
    if (!got) return state.SkipWithError("the last move did not reach the hook");
    state.SetIterationTime(std::chrono::duration<double>(*got - sent).count());
  }
  state.SetItemsProcessed(state.iterations() * moves);
  (void)hook->uninstall_hook(id.value());
}
BENCHMARK(BM_MotionBurst)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvela::platform::x11

BENCHMARK_MAIN();
