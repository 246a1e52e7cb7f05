#include "local_ai/probe.h"

#include <atomic>
#include <memory>

#include "base/http.h"
#include "base/rt.h"

namespace orvela::local_ai {

namespace {

// The most of a listing that is taken in (and dropped) before the answer counts.
constexpr size_t kMaxProbeBody = size_t{4} << 20;

}  // namespace

bool probe_url_blocking(const std::string& url, std::chrono::milliseconds limit) {
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.timeout = limit;
  request.connect_timeout = limit;
  request.max_body_bytes = kMaxProbeBody;
  request.no_proxy = true;
  request.on_body = [](std::string_view) { return true; };  // read, not kept
  const Result<http::Response> r = http::send(request);
  return r.ok() && r->status >= 200 && r->status <= 299;
}

bool probe_url(const std::string& url, std::chrono::milliseconds limit) {
  auto answer = std::make_shared<std::atomic<bool>>(false);
  Result<rt::Thread> thread = rt::Thread::spawn(
      "url-probe", [url, limit, answer] { answer->store(probe_url_blocking(url, limit)); });
  if (!thread.ok()) return false;
  thread->join();
  return answer->load();
}

}  // namespace orvela::local_ai
