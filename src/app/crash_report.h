// Crash reports: the panic hook writes nothing more than the runtime's "PANIC: " line and, unless
// the user has switched analytics off, posts a small report to the analytics endpoint's "/crash".
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace orvela::app {

// The environment variable that points the analytics messages at another endpoint (an https
// address, or an http address of a loopback host such as a test server on 127.0.0.1).
inline constexpr const char* kAnalyticsUrlEnv = "ORVELA_ANALYTICS_URL";

// Reports are cut to this many bytes.
inline constexpr size_t kMaxReportBytes = 2048;

// The analytics endpoint without a trailing slash: the environment's override when it is
// acceptable, else the address built into the program.
std::string analytics_base_url();

// Whether a URL may receive analytics messages: https, or http to 127.0.0.1, localhost or [::1].
bool acceptable_analytics_url(const std::string& url);

// The compact JSON body of a crash report {"error","event":"panic","ts","version"} (keys sorted):
// every occurrence of the home folder in the failure text is replaced by "~", and the text is cut
// (at a character boundary) so that the whole body fits in kMaxReportBytes.
std::string crash_report_body(const std::string& failure_text, const std::string& ts,
                              const std::optional<std::filesystem::path>& home);

// The time-out of the whole crash-report request unless the caller gives another.
inline constexpr std::chrono::milliseconds kCrashReportTimeout{2000};

// One blocking JSON POST with a time-out for the whole request; the answer is not read. TLS
// verification stays on; no proxy for loopback hosts; redirects are not followed.
Status post_json(const std::string& url, const std::string& body,
                 std::chrono::milliseconds timeout);

// The panic hook (installed by run): reads config.json only for analytics_enabled; when that is
// not false, posts the report to "{endpoint}/crash" and waits for the answer or the time-out.
// Every failure is silent.
void report_panic(const std::string& failure_text,
                  std::chrono::milliseconds timeout = kCrashReportTimeout);

}  // namespace orvela::app
