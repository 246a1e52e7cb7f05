// The one HTTP client of the program (libcurl): the local model servers, the analytics endpoint,
// the crash and error reports, the update checks. libcurl is loaded by the first request or address
// check (base/curl_api.h); when it cannot be, every request fails saying why. Every request has a time limit and a cap on the
// reply body it holds; redirects are never followed; requests to loopback addresses never go
// through a proxy, and a request may refuse every proxy. TLS verification is never switched off.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace orvela::http {

struct Request {
  std::string method = "GET";  // "GET", "POST", "DELETE", ...
  std::string url;             // http:// or https:// only
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent for any method when not empty

  // The whole exchange, connection included, ends with a failure after this long.
  std::chrono::milliseconds timeout{10000};
  // The connection alone.
  std::chrono::milliseconds connect_timeout{5000};
  // The reply body held at most; a longer reply fails (the request is cut off as soon as the
  // limit is passed).
  size_t max_body_bytes = 1 << 20;
  // No proxy at all, whatever the environment says (loopback addresses never use one anyway).
  bool no_proxy = false;

  // Streaming: when set, each piece of the reply body is handed here as it arrives instead of
  // being kept (max_body_bytes still bounds the total); answering false cuts the request off,
  // which then fails with "cancelled".
  std::function<bool(std::string_view)> on_body;
};

struct Response {
  long status = 0;   // the HTTP status code
  std::string body;  // empty when streamed
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
};

// Performs the request. Failed when no HTTP reply came (no connection, time-out, TLS failure, a
// reply over the cap, cancelled, libcurl not loadable): the error text says which. Any HTTP status is a reply, 4xx and
// 5xx included: the caller judges it.
Result<Response> send(const Request& request);
// The same, telling through `timed_out` (when given) whether a failure was a time limit running
// out, the connection's or the whole exchange's: a peer that did not answer in time, as opposed
// to one that refused or answered badly.
Result<Response> send(const Request& request, bool* timed_out);

// Shortcuts.
Result<Response> get(std::string url, std::chrono::milliseconds timeout, size_t max_body_bytes);
Result<Response> post_json(std::string url, std::string body, std::chrono::milliseconds timeout,
                           size_t max_body_bytes);

// POSTs a JSON body and reads the answer without keeping it (at most max_answer_bytes of it):
// for reports whose answer's body nobody uses. Gives the answer's HTTP status; failed when no
// HTTP reply came (any status is a reply). The connection's own limit is never longer than the
// whole exchange's.
Result<long> post_json_report(std::string url, std::string body, std::chrono::milliseconds timeout,
                              size_t max_answer_bytes);

}  // namespace orvela::http
