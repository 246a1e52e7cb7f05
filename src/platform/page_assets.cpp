#include "platform/page_assets.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/base64.h"

namespace orvela::platform {

namespace {

// The file's bytes, or none when the stored data is not a whole Brotli stream within the limit.
std::optional<std::string> decompress(const std::string& stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  size_t available_in = stored.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(stored.data());
  uint8_t chunk[64 * 1024];
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = sizeof chunk;
    uint8_t* next_out = chunk;
    r = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out,
                                      nullptr);
    const size_t produced = sizeof chunk - available_out;
    if (out.size() + produced > kMaxAssetBytes) {
      r = BROTLI_DECODER_RESULT_ERROR;
      break;
    }
    out.append(reinterpret_cast<const char*>(chunk), produced);
  }
  BrotliDecoderDestroyInstance(state);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

bool is_html(std::string_view mime) { return mime.substr(0, 9) == "text/html"; }

// Inserts the sources after the directive's name and its first source.
void extend_directive(std::string& policy, std::string_view directive, std::string_view extra) {
  if (extra.empty()) return;
  size_t at = 0;
  while ((at = policy.find(directive, at)) != std::string::npos) {
    const bool starts = at == 0 || policy[at - 1] == ' ' || policy[at - 1] == ';';
    const size_t after = at + directive.size();
    if (starts && after < policy.size() && policy[after] == ' ') {
      const size_t end = policy.find(';', after);
      policy.insert(end == std::string::npos ? policy.size() : end, extra);
      return;
    }
    at = after;
  }
}

}  // namespace

ServedAsset serve_asset(const AppContext& context, std::string_view path) {
  std::string_view p = path.substr(0, path.find_first_of("?#"));
  const std::string file = (p.empty() || p == "/") ? std::string("/index.html") : std::string(p);
  ServedAsset out;
  out.headers = {{"Cache-Control", "no-cache"}, {"X-Content-Type-Options", "nosniff"}};
  auto it = context.assets.find(file);
  if (it == context.assets.end()) {
    out.status = 404;
    out.mime = "text/plain";
    out.body = "not found";
    return out;
  }
  std::optional<std::string> body = decompress(it->second.brotli);
  if (!body) {
    out.status = 500;
    out.mime = "text/plain";
    out.body = "damaged file";
    return out;
  }
  out.mime = it->second.mime;
  if (is_html(out.mime)) {
    const std::string nonce = make_nonce();
    const std::string_view placeholder = kNoncePlaceholder;
    for (size_t at = 0; (at = body->find(placeholder, at)) != std::string::npos;
         at += nonce.size()) {
      body->replace(at, placeholder.size(), nonce);
    }
    out.headers.emplace_back("Content-Security-Policy", page_csp(context, file, nonce));
  }
  out.body = std::move(*body);
  return out;
}

std::string page_csp(const AppContext& context, std::string_view page_path,
                     std::string_view nonce) {
  std::string policy = context.csp;
  std::string scripts;
  for (const std::string& h : context.script_hashes) scripts += " " + h;
  if (auto it = context.inline_script_hashes.find(std::string(page_path));
      it != context.inline_script_hashes.end()) {
    for (const std::string& h : it->second) scripts += " " + h;
  }
  extend_directive(policy, "script-src", scripts);
  if (!nonce.empty()) extend_directive(policy, "style-src", " 'nonce-" + std::string(nonce) + "'");
  return policy;
}

std::string make_nonce() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), got));
}

}  // namespace orvela::platform
