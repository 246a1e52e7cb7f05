#include "local_ai/ping.h"

#include "base/http.h"
#include "base/json/value.h"
#include "base/random.h"
#include "base/rt.h"
#include "platform/platform.h"
#include "store/config.h"

namespace orvela::local_ai {

namespace {

std::array<uint8_t, 16> install_id_bytes() {
  std::array<uint8_t, 16> out{};
  rt::check(random_bytes(out), "the system's random source failed");
  return out;
}

void start_detached(std::function<void()> task) {
  // Counted as background work, so that a scripted run can wait for the post to end.
  auto token = std::make_shared<rt::WorkGauge::Token>(rt::background_work());
  Result<rt::Thread> thread =
      rt::Thread::spawn("launch-ping", [task = std::move(task), token]() mutable {
        task();
        task = nullptr;
        token.reset();  // the work ends here, not when the thread's last object goes
      });
  // A thread that cannot be started sends nothing; the ping's outcome reaches nobody anyway.
  if (thread.ok()) thread->detach();
}

}  // namespace

std::string install_id_from_bytes(std::array<uint8_t, 16> bytes) {
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 10
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "qx-";
  for (const uint8_t b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0f]);
  }
  return id;
}

std::string new_install_id() { return install_id_from_bytes(install_id_bytes()); }

std::string launch_ping_body(const std::string& install_id, const std::string& os, uint64_t ram_gb,
                             const std::string& version) {
  json::Object o;
  o.emplace("event", json::Value("launch"));
  o.emplace("install_id", json::Value(install_id));
  o.emplace("os", json::Value(os));
  o.emplace("ram_gb", json::Value(ram_gb));
  o.emplace("version", json::Value(version));
  return json::to_compact(json::Value(std::move(o)));
}

uint64_t ram_gb(std::optional<uint64_t> total_memory_bytes) {
  return total_memory_bytes ? *total_memory_bytes / (uint64_t{1} << 30) : 0;
}

void send_launch_ping(const std::string& url, const std::string& body,
                      std::chrono::milliseconds timeout) {
  (void)http::post_json_report(url, body, timeout, kMaxPingAnswerBytes);  // nothing of it is used
}

void send_ping(const platform::Platform& p, const PingServices& services) {
  const store::Config config = store::read_config().value_or(store::Config{});
  if (config.analytics_enabled == false) return;

  std::string install_id;
  if (config.install_id) {
    install_id = *config.install_id;  // used as stored, whatever its form
  } else {
    install_id = new_install_id();
    // Under the file's lock: a writer that created an id in between wins, and its id is sent.
    // A failed write is ignored; a new id is made at the next start.
    (void)store::update_config([&](store::Config& c) {
      if (c.install_id) {
        install_id = *c.install_id;
      } else {
        c.install_id = install_id;
      }
    });
  }

  const uint64_t gb = ram_gb(p.system ? p.system->total_memory_bytes() : std::nullopt);
  const std::string os = p.system ? p.system->os_text() : std::string();
  const std::string url = (services.analytics_url ? services.analytics_url() : std::string()) + kPingPath;
  const std::chrono::milliseconds timeout = services.timeout;
  std::function<void()> post = [url, body = launch_ping_body(install_id, os, gb, services.version),
                                timeout] { send_launch_ping(url, body, timeout); };
  if (services.spawn) {
    services.spawn(std::move(post));
  } else {
    start_detached(std::move(post));
  }
}

}  // namespace orvela::local_ai
