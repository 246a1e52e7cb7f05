#include "app/crash_report.h"

#include <atomic>
#include <cctype>

#include "app/context.h"
#include "base/http.h"
#include "base/json/value.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "base/utf8.h"
#include "platform/platform.h"
#include "store/config.h"

#ifndef ORVELA_ANALYTICS_URL_DEFAULT
#define ORVELA_ANALYTICS_URL_DEFAULT "https://analytics.orvela.app"
#endif

namespace orvela::app {

namespace {


std::optional<std::string> env_value(const std::string& name) {
  if (platform::installed() && platform::current().system) {
    return platform::current().system->env(name);
  }
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> home_folder() {
  if (platform::installed() && platform::current().system) {
    return platform::current().system->profile_folder();
  }
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  return std::nullopt;
}

std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string body_for(const std::string& error, const std::string& ts) {
  json::Object o;
  o.emplace("error", json::Value(error));
  o.emplace("event", json::Value("panic"));
  o.emplace("ts", json::Value(ts));
  o.emplace("version", json::Value(kVersion));
  return json::to_compact(json::Value(std::move(o)));
}

// The most of an answer that is read before it is dropped unread.
constexpr size_t kMaxAnswerBytes = 64 * 1024;

}  // namespace

bool acceptable_analytics_url(const std::string& url) {
  const Result<url::Url> u = url::parse(url);
  if (!u.ok()) return false;
  if (u->scheme == "https") return true;
  return u->scheme == "http" && !u->credentials && url::is_loopback_host(u->host);
}

std::string analytics_base_url() {
  if (auto v = env_value(kAnalyticsUrlEnv); v && acceptable_analytics_url(*v)) {
    return strip_trailing_slashes(*v);
  }
  return strip_trailing_slashes(ORVELA_ANALYTICS_URL_DEFAULT);
}

std::string crash_report_body(const std::string& failure_text, const std::string& ts,
                              const std::optional<std::filesystem::path>& home) {
  std::string error = failure_text;
  if (home) error = text::replace_folder_path(error, home->string(), "~");
  std::string body = body_for(error, ts);
  while (body.size() > kMaxReportBytes && !error.empty()) {
    const size_t excess = body.size() - kMaxReportBytes;
    error = std::string(utf8::cut(error, error.size() > excess ? error.size() - excess : 0));
    body = body_for(error, ts);
  }
  return body;
}

Status post_json(const std::string& url, const std::string& body,
                 std::chrono::milliseconds timeout) {
  Result<long> status = http::post_json_report(url, body, timeout, kMaxAnswerBytes);
  if (!status.ok()) return err(status.error());
  return {};
}

void report_panic(const std::string& failure_text, std::chrono::milliseconds timeout) {
  // "PANIC: " and the failure text are already on stderr (the runtime's panic path).
  const std::optional<store::Config> config =
      platform::installed() ? store::read_config() : std::nullopt;
  if (config && config->analytics_enabled == false) return;
  const std::string body =
      crash_report_body(failure_text, local_now(kReportTimeFormat), home_folder());
  (void)post_json(analytics_base_url() + "/crash", body, timeout);
}

}  // namespace orvela::app
