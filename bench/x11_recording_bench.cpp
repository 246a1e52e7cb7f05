// The desktop program recording a real X11 desktop, through orvela-ipc --x11 (the native side on
// the session's own facilities):
// - its cost while it records an idle desktop: its processor time over a span of real time, with
//   a frame asked for every 4 s as the recording's page does;
// - how long a person's key takes from the X server to the recording's event line (the key typed
//   into the test application's "Name" field, the line seen in events.jsonl). Run it inside an X11 session (tests/desktop/x-session --wm -- ...); without
// DISPLAY it skips. ORVELA_IDLE_SECONDS sets the span (60 by default).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "desktop/person.h"
#include "desktop/test_app.h"
#include "scenario/driver_process.h"
#include "support/temp_dir.h"

namespace {

using orvela::testing::DriverProcess;
using orvela::testing::DriverStart;

// The process's user and system time so far, in clock ticks; -1 when it cannot be read.
long long cpu_ticks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

// Starts orvela-ipc --x11 in `d` with its data folder in `home`, and a recording there; false (the
// benchmark skipped) when the recording does not start.
bool start_recording(benchmark::State& state, const std::filesystem::path& home,
                     std::optional<DriverProcess>& d) {
  DriverStart start{home.string(), std::nullopt, {}, {}, {"--x11"}};
  d.emplace(start, home / "stderr.txt");
  if (d->call(R"({"cmd":"start_session","args":{}})") != std::vector<std::string>{R"({"ok":null})"}) {
    state.SkipWithError("the recording did not start (see the driver's stderr)");
    return false;
  }
  return true;
}

void BM_IdleRecordingCpuShare(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY: run inside an X11 session (tests/desktop/x-session)");
    return;
  }
  const char* seconds_env = std::getenv("ORVELA_IDLE_SECONDS");
  const int seconds = seconds_env ? std::max(1, std::atoi(seconds_env)) : 60;
  const long ticks_per_s = ::sysconf(_SC_CLK_TCK);
  for (auto _ : state) {
    orvela::testing::TempDir home;
    std::optional<DriverProcess> started;
    if (!start_recording(state, home.path(), started)) return;
    DriverProcess& d = *started;
    // The recording's start-up work (first frame, threads) is not the idle cost.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long long before = cpu_ticks(d.pid());
    const auto t0 = std::chrono::steady_clock::now();
    // The recording's page asks for a frame every 4 s; so does this driver.
    int frames = 0;
    for (auto next = t0; next < t0 + std::chrono::seconds(seconds); next += std::chrono::seconds(4)) {
      std::this_thread::sleep_until(next);
      const std::vector<std::string> reply = d.call(R"({"cmd":"capture_frame"})");
      if (!reply.empty() && reply.back().rfind(R"({"ok":)", 0) == 0) ++frames;
    }
    std::this_thread::sleep_until(t0 + std::chrono::seconds(seconds));
    const long long after = cpu_ticks(d.pid());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    (void)d.call(R"({"cmd":"stop_session","args":{"title":null}})");
    d.close_input();
    d.wait();
    const double cpu_s = static_cast<double>(after - before) / static_cast<double>(ticks_per_s);
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100.0 * cpu_s / wall;
    state.counters["cpu_seconds"] = cpu_s;
    state.counters["frames"] = frames;
  }
}
BENCHMARK(BM_IdleRecordingCpuShare)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The size of the one recording's event log under the data folder; -1 while there is none.
long long events_size(const std::filesystem::path& home) {
  std::error_code ec;
  for (const auto& session : std::filesystem::directory_iterator(home / "Orvela" / "sessions", ec)) {
    struct stat st {};
    if (::stat((session.path() / "events.jsonl").c_str(), &st) == 0) return st.st_size;
  }
  return -1;
}

void BM_PersonsKeyToEventLine(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY: run inside an X11 session (tests/desktop/x-session)");
    return;
  }
  using orvela::desktop_test::Person;
  using orvela::desktop_test::TestApp;
  TestApp app;
  if (!app.start()) {
    state.SkipWithError("the test application did not start");
    return;
  }
  std::optional<orvela::json::Value> shown = app.wait_state([](const orvela::json::Value& s) {
    const orvela::json::Value* places = s.find("places");
    return places && places->find("Name");
  });
  Person person;
  if (!shown || !person.start()) {
    state.SkipWithError("the application or the person is not there");
    return;
  }
  const orvela::json::Array& name = shown->find("places")->find("Name")->as_array();
  person.click_at(static_cast<int>(name[0].as_i64()), static_cast<int>(name[1].as_i64()));

  orvela::testing::TempDir home;
  std::optional<DriverProcess> started;
  if (!start_recording(state, home.path(), started)) return;
  DriverProcess& d = *started;
  // The password question needs the focus known: the first keys wait for it.
  for (int i = 0; i < 100 && events_size(home.path()) <= 0; ++i) {
    person.tap(XK_a);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int lost = 0;
  for (auto _ : state) {
    const long long before = events_size(home.path());
    const auto t0 = std::chrono::steady_clock::now();
    person.key(XK_a, true);
    const auto limit = t0 + std::chrono::seconds(2);
    while (events_size(home.path()) == before && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (t1 >= limit) ++lost;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    person.key(XK_a, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  state.counters["lost"] = lost;
  (void)d.call(R"({"cmd":"stop_session","args":{"title":null}})");
  d.close_input();
  d.wait();
}
BENCHMARK(BM_PersonsKeyToEventLine)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
