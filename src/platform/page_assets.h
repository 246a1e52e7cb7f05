// Serving the embedded pages: the same answer for the desktop program's custom scheme and for the
// test host's loopback bridge. Files are stored Brotli-compressed and decompressed per request; an
// HTML page gets a fresh nonce in place of its inline styles' placeholder and its content security
// policy: the context's policy with the script sources extended by the hashes of the embedded
// scripts and of the page's own inline scripts, and the style sources by the nonce.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace orvela::platform {

// What an inline style element of a built page carries as its nonce attribute.
inline constexpr const char* kNoncePlaceholder = "__ORVELA_NONCE__";
// Largest file the embedded assets may hold once decompressed.
inline constexpr size_t kMaxAssetBytes = 32 * 1024 * 1024;

struct ServedAsset {
  int status = 200;  // 200, or 404 for a path that is not embedded, 500 for a damaged file
  std::string mime;
  std::string body;
  // Headers besides the content type: the policy of an HTML page, no caching, no sniffing.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The file at the path ("/" is "/index.html"; a query or fragment is ignored).
ServedAsset serve_asset(const AppContext& context, std::string_view path);

// The policy of one page for one response: the context's policy with the hashes of the scripts
// and of that page's inline scripts added to script-src and the nonce to style-src.
std::string page_csp(const AppContext& context, std::string_view page_path, std::string_view nonce);

// A fresh nonce: 16 random bytes in Base64.
std::string make_nonce();

}  // namespace orvela::platform
