#include "base/url.h"

#include <memory>

#include "base/curl_api.h"

namespace orvela::url {
namespace {

struct UrlDeleter {
  const curl_api::Api* api;
  void operator()(CURLU* h) const { api->url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  const curl_api::Api& api;
  char* text = nullptr;
  ~CurlText() { api.free(text); }
};

// A part of the parsed address; nothing when the address has none.
std::optional<std::string> part(const curl_api::Api& api, CURLU* h, CURLUPart which) {
  CurlText t{api};
  if (api.url_get(h, which, &t.text, 0) != CURLUE_OK || t.text == nullptr) return std::nullopt;
  return std::string(t.text);
}

}  // namespace

Result<Url> parse(std::string_view text) {
  if (text.empty()) return err("the address is empty");
  if (text.size() > kMaxUrlBytes) {
    return err("the address is longer than " + std::to_string(kMaxUrlBytes) + " bytes");
  }
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return err("the address holds white space or a control character");
  }
  // libcurl also takes one or three slashes after the scheme ("http:/a", "http:///a"); such an
  // address is refused here, so that the host is always the one written after "//".
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//" ||
      text.substr(colon + 3, 1) == "/") {
    return err("the address has no \"//\" and host after its scheme");
  }
  Result<const curl_api::Api*> loaded = curl_api::get();
  if (!loaded.ok()) return err(loaded.error());
  const curl_api::Api& api = **loaded;
  UrlHandle h(api.url(), UrlDeleter{&api});
  if (!h) return err("out of memory");
  const std::string owned(text);
  const CURLUcode rc = api.url_set(h.get(), CURLUPART_URL, owned.c_str(), 0);
  if (rc != CURLUE_OK) return err(api.url_strerror(rc));
  Url u;
  u.scheme = part(api, h.get(), CURLUPART_SCHEME).value_or("");
  u.host = part(api, h.get(), CURLUPART_HOST).value_or("");
  if (u.host.empty()) return err(api.url_strerror(CURLUE_NO_HOST));
  if (std::optional<std::string> port = part(api, h.get(), CURLUPART_PORT)) {
    // libcurl has checked the number: 0 to 65535.
    u.port = static_cast<uint16_t>(std::stoul(*port));
  }
  u.credentials = part(api, h.get(), CURLUPART_USER) || part(api, h.get(), CURLUPART_PASSWORD) ||
                  part(api, h.get(), CURLUPART_OPTIONS);
  return u;
}

bool is_web_address(std::string_view text) {
  const Result<Url> u = parse(text);
  return u.ok() && (u->scheme == "http" || u->scheme == "https");
}

bool is_loopback_host(std::string_view host) {
  if (host == "127.0.0.1" || host == "[::1]") return true;
  constexpr std::string_view kName = "localhost";
  if (host.size() != kName.size()) return false;
  for (size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace orvela::url
