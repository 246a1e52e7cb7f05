// Web addresses read by libcurl's own parser, so that what a check looks at is what the HTTP client
// then connects to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvela::url {

// The longest address that is parsed at all.
inline constexpr size_t kMaxUrlBytes = 8 * 1024;

struct Url {
  std::string scheme;            // lower case: "http", "https", ...
  std::string host;              // as the client resolves it: IPv6 in brackets, IPv4 normalised
                                 // ("127.1" is "127.0.0.1"), a name lower-cased as written
  std::optional<uint16_t> port;  // when the address names one
  bool credentials = false;      // a user name, password or login options before the host
};

// The parts of an absolute address "scheme://host..." with a scheme libcurl knows and a host (a
// "file:" address has none and fails). Fails with libcurl's description for anything it would not
// request, and also for an empty address, one longer than kMaxUrlBytes, one with white space or
// control characters anywhere, and one without exactly two slashes after the scheme (which libcurl
// would take). Fails, refusing every address, when libcurl cannot be loaded.
Result<Url> parse(std::string_view text);

// Whether the address parses with the scheme "http" or "https".
bool is_web_address(std::string_view text);

// Whether a parsed host is this machine's loopback address: 127.0.0.1, "localhost" in any case,
// or [::1].
bool is_loopback_host(std::string_view host);

}  // namespace orvela::url
