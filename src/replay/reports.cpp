#include "replay/reports.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include "base/http.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/rt.h"
#include "base/text.h"
#include "base/time.h"
#include "base/utf8.h"
#include "store/config.h"
#include "store/data_dir.h"

namespace orvela::replay {

namespace {

constexpr const char* kUnknownInstallId = "unknown";

// The install id to send, or none when analytics is switched off. Only an explicit false in a
// readable configuration switches it off; nothing is created or written here.
std::optional<std::string> install_id_unless_off() {
  const std::optional<store::Config> config = store::read_config();
  if (config && config->analytics_enabled == false) return std::nullopt;
  if (config && config->install_id) return *config->install_id;
  return std::string(kUnknownInstallId);
}

std::string url_for(const Services& services, const char* path) {
  return (services.analytics_url ? services.analytics_url() : std::string()) + path;
}

// The home folder as the data folder shows it: the data folder lies directly in it.
std::optional<std::filesystem::path> home_folder() {
  const std::filesystem::path data = store::data_dir();
  if (!data.is_absolute() || !data.has_parent_path()) return std::nullopt;
  return data.parent_path();
}

std::string error_body_of(const std::string& kind, const std::string& process,
                          const std::string& install_id, uint64_t app_len, uint64_t step_len,
                          bool step_present, std::string_view ts, std::string_view version) {
  json::Object o;
  o.emplace("app", json::Value(process));
  o.emplace("app_len", json::Value(app_len));
  o.emplace("error", json::Value(kind));
  o.emplace("event", json::Value(kEventReplayError));
  o.emplace("install_id", json::Value(install_id));
  o.emplace("step_len", json::Value(step_len));
  o.emplace("step_present", json::Value(step_present));
  o.emplace("ts", json::Value(ts));
  o.emplace("version", json::Value(version));
  return json::to_compact(json::Value(std::move(o)));
}

}  // namespace

void Reporter::send(std::string url, std::string body, std::function<void(const Result<long>&)> done) {
  const std::chrono::milliseconds timeout = options_.timeout;
  // Counted as background work from here until the post has ended, so that a scripted run can
  // wait for it; the sender waits for the network only, never on the process clock.
  auto token = std::make_shared<rt::WorkGauge::Token>(rt::background_work());
  auto own = std::make_shared<rt::WorkGauge::Token>(*in_flight_);
  Result<rt::Thread> thread = rt::Thread::spawn(
      "replay-report", [url = std::move(url), body = std::move(body), done = std::move(done), timeout, token,
                        own, gauge = in_flight_]() mutable {
        const Result<long> status =
            http::post_json_report(std::move(url), std::move(body), timeout, kMaxReplayAnswerBytes);
        if (done) done(status);
        token.reset();
        own.reset();
      });
  // No thread, no report: it is lost like one that could not be sent.
  if (thread.ok()) thread->detach();
}

bool Reporter::drain(std::chrono::milliseconds limit) { return in_flight_->wait_idle(limit); }

void Reporter::wait_idle() {
  while (!in_flight_->wait_idle(options_.timeout)) {
  }
}

std::string replay_event_body(std::string_view event, std::string_view install_id,
                              std::string_view version) {
  json::Object o;
  o.emplace("event", json::Value(event));
  o.emplace("install_id", json::Value(install_id));
  o.emplace("version", json::Value(version));
  return json::to_compact(json::Value(std::move(o)));
}

std::string replay_error_body(std::string_view kind, std::string_view label, std::string_view app,
                              std::string_view process, std::string_view install_id,
                              std::string_view ts, std::string_view version,
                              const std::optional<std::filesystem::path>& home) {
  const uint64_t app_len = utf8::count(app);
  const uint64_t step_len = utf8::count(label);
  const bool step_present = !text::trim(label).empty();

  const std::string home_text = home ? home->string() : std::string();
  std::string texts[3] = {std::string(kind), std::string(process), std::string(install_id)};
  for (std::string& t : texts) t = text::replace_folder_path(t, home_text, "~");

  auto build = [&] {
    return error_body_of(texts[0], texts[1], texts[2], app_len, step_len, step_present, ts,
                         version);
  };
  std::string body = build();
  while (body.size() > kMaxReplayErrorBytes) {
    std::string& longest = *std::max_element(
        std::begin(texts), std::end(texts),
        [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    if (longest.empty()) break;
    const size_t excess = body.size() - kMaxReplayErrorBytes;
    longest = std::string(utf8::cut(longest, longest.size() > excess ? longest.size() - excess : 0));
    body = build();
  }
  return body;
}

std::string ping_result_line(const Result<long>& status) {
  if (status.ok()) return std::string(kPingResultPrefix) + "Ok(" + std::to_string(*status) + ")";
  std::string quoted = "\"";
  for (const char c : status.error()) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\0': quoted += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          quoted += buf;
        } else {
          quoted += c;
        }
    }
  }
  quoted += "\"";
  return std::string(kPingResultPrefix) + "Err(" + quoted + ")";
}

void report_replay_event(const Services& services, std::string_view event) {
  const std::optional<std::string> install_id = install_id_unless_off();
  if (!install_id) return;
  if (!services.reports) return;
  services.reports->send(url_for(services, kReplayPingPath),
               replay_event_body(event, *install_id, services.version),
               [](const Result<long>& status) { log_line(ping_result_line(status)); });
}

void report_replay_error(const Services& services, std::string_view kind, std::string_view label,
                         std::string_view app, std::string_view process) {
  const std::optional<std::string> install_id = install_id_unless_off();
  if (!install_id || !services.reports) return;
  std::string body = replay_error_body(kind, label, app, process, *install_id,
                                       local_now(kReportTimeFormat), services.version,
                                       home_folder());
  // The error report's outcome is dropped unprinted.
  services.reports->send(url_for(services, kReplayErrorPath), std::move(body), nullptr);
}

}  // namespace orvela::replay
