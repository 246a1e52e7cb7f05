// Whether a URL answers: the check of the local model servers' listings.
#pragma once

#include <chrono>
#include <string>

namespace orvela::local_ai {

// One GET of the URL, bounded as a whole by `limit` (the servers' probe time limit, 2 s), never
// through a proxy and never following a redirect; the body is not kept. True only for an answer
// with a status from 200 to 299; no answer, another status, a URL that is not one: false. Logs
// nothing.
bool probe_url_blocking(const std::string& url, std::chrono::milliseconds limit);

// probe_url_blocking on a short-lived thread of its own, which the caller waits for; false when
// that thread cannot be started.
bool probe_url(const std::string& url, std::chrono::milliseconds limit);

}  // namespace orvela::local_ai
