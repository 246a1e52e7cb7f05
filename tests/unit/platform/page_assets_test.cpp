// Serving the embedded pages: files by path, the page policy with its hashes and nonce, and the
// answers for missing and damaged files.
#include "platform/page_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

namespace orvela::platform {
namespace {

std::string brotli(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

AppContext context() {
  AppContext c;
  c.csp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'";
  c.script_hashes = {"'sha256-A'", "'sha256-B'"};
  c.inline_script_hashes["/index.html"] = {"'sha256-I'"};
  c.assets["/index.html"] = {"text/html", brotli("<style nonce=\"__ORVELA_NONCE__\"></style>"
                                                 "<style nonce=\"__ORVELA_NONCE__\"></style>")};
  c.assets["/app.js"] = {"text/javascript", brotli("let x = 1;")};
  c.assets["/broken.js"] = {"text/javascript", "not brotli"};
  return c;
}

std::string header(const ServedAsset& a, const std::string& name) {
  for (const auto& [k, v] : a.headers) {
    if (k == name) return v;
  }
  return "";
}

TEST(PageAssets, ServesFilesByPath) {
  const AppContext c = context();
  struct Case {
    const char* path;
    int status;
    const char* mime;
  };
  for (const Case& k : {Case{"/app.js", 200, "text/javascript"},
                        Case{"/app.js?v=1#x", 200, "text/javascript"},
                        Case{"/", 200, "text/html"}, Case{"", 200, "text/html"},
                        Case{"/missing.js", 404, "text/plain"},
                        Case{"/broken.js", 500, "text/plain"}}) {
    SCOPED_TRACE(k.path);
    const ServedAsset a = serve_asset(c, k.path);
    EXPECT_EQ(a.status, k.status);
    EXPECT_EQ(a.mime, k.mime);
    EXPECT_EQ(header(a, "X-Content-Type-Options"), "nosniff");
  }
  EXPECT_EQ(serve_asset(c, "/app.js").body, "let x = 1;");
  EXPECT_EQ(header(serve_asset(c, "/app.js"), "Content-Security-Policy"), "");
}

TEST(PageAssets, APageGetsItsPolicyAndOneFreshNonce) {
  const AppContext c = context();
  const ServedAsset a = serve_asset(c, "/index.html");
  const ServedAsset b = serve_asset(c, "/index.html");
  const std::string policy = header(a, "Content-Security-Policy");
  const size_t at = a.body.find("nonce=\"") + 7;
  const std::string nonce = a.body.substr(at, a.body.find('"', at) - at);
  EXPECT_EQ(nonce.size(), 24u);
  EXPECT_EQ(a.body, "<style nonce=\"" + nonce + "\"></style><style nonce=\"" + nonce + "\"></style>");
  EXPECT_EQ(policy, "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-I'; "
                    "style-src 'self' 'unsafe-inline' 'nonce-" + nonce + "'; img-src 'self'");
  EXPECT_NE(a.body, b.body);
  EXPECT_EQ(page_csp(c, "/other.html", "N"),
            "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; "
            "style-src 'self' 'unsafe-inline' 'nonce-N'; img-src 'self'");
}

}  // namespace
}  // namespace orvela::platform
