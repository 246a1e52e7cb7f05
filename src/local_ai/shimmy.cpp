#include "local_ai/shimmy.h"

#include <memory>
#include <system_error>

#include "base/fs.h"
#include "base/log.h"
#include "base/rt.h"
#include "base/time.h"
#include "base/utf8.h"
#include "local_ai/probe.h"
#include "local_ai/servers.h"
#include "platform/platform.h"
#include "store/data_dir.h"

namespace orvela::local_ai {

namespace {

using std::filesystem::path;
using namespace std::chrono_literals;

constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kMarkerText = "disabled";
// Shimmy's readiness after a start: up to 30 probes, a second apart.
constexpr int kShimmyReadyTries = 30;
constexpr auto kShimmyReadyPause = 1s;

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const path& p) { return utf8::encode(utf8::decode(p.string())); }

std::string listing_url(const LocalServers& servers) { return shimmy_base_url(servers) + "/v1/models"; }

// The folder of this program's executable; none when it cannot be determined.
std::optional<path> own_folder() {
  std::error_code ec;
  const path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// Whether `p` is the folder `root` or lies inside it (both resolved as far as they exist).
bool inside(const path& p, const path& root) {
  std::error_code ec;
  const path a = std::filesystem::weakly_canonical(p, ec);
  if (ec) return true;  // unknown: taken as inside, so that nothing is run from there
  const path b = std::filesystem::weakly_canonical(root, ec);
  if (ec) return true;
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // a trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

// One readiness wait counted in its gauge, which it keeps alive: the wait may outlive the server
// object that started it. The count ends before the gauge is let go.
struct CountedWait {
  explicit CountedWait(std::shared_ptr<rt::WorkGauge> g) : gauge(std::move(g)), token(*gauge) {}
  std::shared_ptr<rt::WorkGauge> gauge;
  rt::WorkGauge::Token token;
};

}  // namespace

ShimmyServer::ShimmyServer() : ready_waits_(std::make_shared<rt::WorkGauge>()) {}

std::optional<ShimmyChild> ShimmyServer::child() const { return child_.get(); }

void ShimmyServer::record(ShimmyChild child) { child_.set(std::move(child)); }

void ShimmyServer::stop() {
  child_.with([](std::optional<ShimmyChild>& child) {
    if (!child) return;
    const ShimmyChild taken = std::move(*child);
    child.reset();
    if (taken.processes) (void)taken.processes->stop(taken.pid);  // the outcome is ignored
    log_line("Shimmy stopped");
  });
}

void ShimmyServer::start_readiness_wait(const LocalServers& servers) {
  auto counted = std::make_shared<CountedWait>(ready_waits_);
  ClockHold hold = ClockHold::for_new_thread();
  Result<rt::Thread> thread = rt::Thread::spawn("", [hold, counted = std::move(counted), servers]() mutable {
    hold.take();
    wait_for_shimmy(servers);
    mark_thread_idle();
    counted.reset();
  });
  if (thread.ok()) thread->detach();
}

bool ShimmyServer::wait_readiness_checks(std::chrono::milliseconds limit) {
  return ready_waits_->wait_idle(limit);
}

uint16_t shimmy_port(const LocalServers& servers) {
  // The port of the Shimmy address (one place says where Shimmy answers).
  const std::string& url = servers.shimmy_base_url;
  const size_t colon = url.rfind(':');
  uint32_t port = 0;
  for (size_t i = colon == std::string::npos ? url.size() : colon + 1; i < url.size(); ++i) {
    if (url[i] < '0' || url[i] > '9' || port > 65535) return kShimmyPort;
    port = port * 10 + static_cast<uint32_t>(url[i] - '0');
  }
  return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : kShimmyPort;
}

std::string shimmy_base_url(const LocalServers& servers) { return servers.shimmy_base_url; }

std::string shimmy_bind_address(const LocalServers& servers) {
  return std::string(kLoopback) + ":" + std::to_string(shimmy_port(servers));
}

path shimmy_exe_path(const LocalServers& servers) {
  const std::optional<path> folder =
      servers.settings.shimmy_folder ? servers.settings.shimmy_folder : own_folder();
  if (!folder || folder->empty()) return path();
  if (inside(*folder, store::data_dir())) return path();
  return *folder / kShimmyProgramName;
}

path default_model_path() { return store::data_dir() / "models" / kShimmyModelFileName; }

path shimmy_disabled_marker() { return store::data_dir() / kShimmyDisabledMarker; }

json::Value check_shimmy(const LocalServers& servers) {
  const path exe = shimmy_exe_path(servers);
  const path model = default_model_path();
  const bool shimmy_exists = path_exists(exe);
  const bool model_exists = path_exists(model);
  const bool answering = probe_url(listing_url(servers), servers.settings.probe_timeout);
  json::Object o;  // built on the fly: keys come out sorted
  o.emplace("shimmy_exists", json::Value(shimmy_exists));
  o.emplace("model_exists", json::Value(model_exists));
  o.emplace("running", json::Value(answering || (shimmy_exists && model_exists)));
  o.emplace("path", json::Value(path_text(exe)));
  o.emplace("model_path", json::Value(path_text(model)));
  o.emplace("port", json::Value(static_cast<uint64_t>(shimmy_port(servers))));
  return json::Value(std::move(o));
}

bool get_shimmy_enabled() { return !path_exists(shimmy_disabled_marker()); }

Status set_shimmy_enabled(const platform::Platform& p, ShimmyServer& shimmy, const LocalServers& servers,
                          bool enabled) {
  if (!enabled) {
    if (Status w = fs::write_file_atomic(shimmy_disabled_marker(), kMarkerText); !w.ok()) return w;
    shimmy.stop();
    return {};
  }

  std::error_code ec;
  std::filesystem::remove(shimmy_disabled_marker(), ec);  // a failure is ignored

  const path exe = shimmy_exe_path(servers);
  const path model = default_model_path();
  if (!path_exists(exe)) {
    log_line("Shimmy not found at " + path_text(exe) + " \u2014 falling back to Ollama");
    return {};
  }
  if (!path_exists(model)) {
    log_line("Model not found at " + path_text(model) + " \u2014 Shimmy not started");
    return {};
  }
  if (probe_url(listing_url(servers), servers.settings.probe_timeout)) {
    log_line("Shimmy already running on port " + std::to_string(shimmy_port(servers)));
    return {};
  }
  log_line("Starting Shimmy with model " + path_text(model));

  const std::shared_ptr<platform::Processes> procs = p.processes;
  if (!procs) {
    log_line("Failed to start Shimmy: no processes facility");
    return {};
  }
  platform::ProcessSpec spec;
  spec.program = exe;
  spec.args = {"serve", "--bind", shimmy_bind_address(servers)};
  spec.env = {{kShimmyModelVariable, model.string()}};
  spec.output = platform::ProcessSpec::Output::null;
  Result<platform::ProcessId> pid = procs->start(spec);
  if (!pid.ok()) {
    log_line("Failed to start Shimmy: " + pid.error());
    return {};
  }
  // A child already recorded is replaced, not stopped.
  shimmy.record(ShimmyChild{procs, *pid});
  shimmy.start_readiness_wait(servers);
  return {};
}

void stop_shimmy_for_update(ShimmyServer& shimmy) { shimmy.stop(); }

void wait_for_shimmy(const LocalServers& servers) {
  const std::shared_ptr<Clock> c = clock();
  for (int attempt = 0; attempt < kShimmyReadyTries; ++attempt) {
    c->sleep_for(kShimmyReadyPause);
    if (probe_url(listing_url(servers), servers.settings.probe_timeout)) {
      log_line("Shimmy ready on port " + std::to_string(shimmy_port(servers)));
      return;
    }
  }
  log_line("Shimmy failed to start in 30s");
}

}  // namespace orvela::local_ai
