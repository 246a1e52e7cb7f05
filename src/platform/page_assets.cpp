#include "platform/page_assets.h"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

#include "base/base64.h"
#include "base/random.h"
#include "base/rt.h"

namespace orvela::platform {

namespace {

// Decompresses a stored file; nothing when its bytes are not a whole Brotli stream or when it
// would grow beyond kMaxAssetBytes.
std::optional<std::string> decompress(const std::string& brotli) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  size_t avail_in = brotli.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(brotli.data());
  uint8_t buffer[64 * 1024];
  for (;;) {
    size_t avail_out = sizeof buffer;
    uint8_t* next_out = buffer;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(
        state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    const size_t produced = sizeof buffer - avail_out;
    if (out.size() + produced > kMaxAssetBytes) return std::nullopt;
    out.append(reinterpret_cast<const char*>(buffer), produced);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the file is not what was stored.
        if (avail_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream stops short
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

// The asset path of a request path: without query and fragment, "/" for the root page, and a
// leading "/" added when missing. Nothing for a path that tries to leave the assets (a ".."
// segment) or uses backslashes.
std::optional<std::string> asset_path(std::string_view path) {
  const size_t cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  std::string p(path);
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  if (p == "/") p = "/index.html";
  if (p.find('\\') != std::string::npos) return std::nullopt;
  size_t start = 1;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    if (p.compare(start, end - start, "..") == 0 && end - start == 2) return std::nullopt;
    start = end + 1;
  }
  return p;
}

ServedAsset failure(int status, const char* text) {
  ServedAsset a;
  a.status = status;
  a.mime = "text/plain";
  a.body = text;
  return a;
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  size_t pos = 0;
  while ((pos = s.find(what, pos)) != std::string::npos) {
    s.replace(pos, what.size(), with);
    pos += with.size();
  }
}

}  // namespace

ServedAsset serve_asset(const AppContext& context, std::string_view path) {
  ServedAsset served;
  const std::optional<std::string> p = asset_path(path);
  auto it = p ? context.assets.find(*p) : context.assets.end();
  if (it == context.assets.end()) {
    served = failure(404, "Not Found");
  } else if (std::optional<std::string> body = decompress(it->second.brotli); !body) {
    served = failure(500, "Internal Server Error");
  } else {
    served.mime = it->second.mime;
    served.body = std::move(*body);
    if (served.mime == "text/html") {
      const std::string nonce = make_nonce();
      replace_all(served.body, kNoncePlaceholder, nonce);
      served.headers.emplace_back("Content-Security-Policy", page_csp(context, *p, nonce));
    }
  }
  served.headers.emplace_back("X-Content-Type-Options", "nosniff");
  served.headers.emplace_back("Cache-Control", "no-store");
  return served;
}

std::string page_csp(const AppContext& context, std::string_view page_path,
                     std::string_view nonce) {
  std::string scripts;
  for (const std::string& h : context.script_hashes) scripts += " " + h;
  if (auto it = context.inline_script_hashes.find(std::string(page_path));
      it != context.inline_script_hashes.end()) {
    for (const std::string& h : it->second) scripts += " " + h;
  }
  const std::string styles = " 'nonce-" + std::string(nonce) + "'";

  // The directives are separated by ";"; each begins with its name. The additions go at the end
  // of the named directive's sources, before its ";".
  std::string out;
  std::string_view rest = context.csp;
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    std::string_view directive = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    size_t name_start = directive.find_first_not_of(" \t");
    std::string_view body = name_start == std::string_view::npos ? std::string_view()
                                                                 : directive.substr(name_start);
    const std::string_view name = body.substr(0, body.find_first_of(" \t"));
    out += directive;
    if (name == "script-src") out += scripts;
    if (name == "style-src") out += styles;
    if (semi != std::string_view::npos) out += ';';
  }
  return out;
}

std::string make_nonce() {
  uint8_t bytes[16];
  rt::check(random_bytes(bytes), "the system's random source failed");
  return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace orvela::platform
