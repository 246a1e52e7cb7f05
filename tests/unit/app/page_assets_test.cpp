// Serving the embedded pages: decompression, the nonce per response, the page's policy, the
// headers, and the refusals (a path outside the assets, a damaged file).
#include "platform/page_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/context.h"

namespace orvela::platform {
namespace {

std::string brotli(const std::string& data, int quality = 11) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  const bool ok = BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                        data.size(), reinterpret_cast<const uint8_t*>(data.data()),
                                        &size, reinterpret_cast<uint8_t*>(out.data()));
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

std::optional<std::string> header(const ServedAsset& a, const std::string& name) {
  for (const auto& [k, v] : a.headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

const std::string kPage =
    "<!doctype html><html><head><style nonce=\"__ORVELA_NONCE__\">a{}</style>"
    "<script>theme()</script></head><body><style nonce=\"__ORVELA_NONCE__\">b{}</style></body>"
    "</html>";
const std::string kScript = "console.log('a');";

class PageAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.csp = app::kContentSecurityPolicy;
    context_.assets["/index.html"] = Asset{"text/html", brotli(kPage)};
    context_.assets["/splash.html"] = Asset{"text/html", brotli("<html>splash</html>")};
    context_.assets["/assets/a.js"] = Asset{"text/javascript", brotli(kScript)};
    context_.assets["/mark.png"] = Asset{"image/png", brotli(std::string("\x89PNG\0\1", 6))};
    context_.assets["/garbage.js"] = Asset{"text/javascript", "this is not a Brotli stream"};
    const std::string whole = brotli(std::string(5000, 'x') + kScript);
    context_.assets["/cut.js"] = Asset{"text/javascript", whole.substr(0, whole.size() / 2)};
    context_.assets["/trailing.js"] = Asset{"text/javascript", brotli(kScript) + "extra"};
    context_.script_hashes = {"'sha256-A'", "'sha256-B'"};
    context_.inline_script_hashes["/index.html"] = {"'sha256-C'"};
    context_.inline_script_hashes["/splash.html"] = {};
  }

  AppContext context_;
};

TEST_F(PageAssetsTest, APageGetsOneFreshNonceAndItsPolicy) {
  const ServedAsset a = serve_asset(context_, "/index.html");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.mime, "text/html");
  EXPECT_EQ(a.body.find(kNoncePlaceholder), std::string::npos);
  // Both style elements carry the same nonce, the one the policy names.
  const std::string attr = "nonce=\"";
  const size_t first = a.body.find(attr);
  ASSERT_NE(first, std::string::npos);
  const std::string nonce = a.body.substr(first + attr.size(), a.body.find('"', first + attr.size()) -
                                                                   first - attr.size());
  EXPECT_EQ(nonce.size(), 24u);
  const size_t second = a.body.find(attr + nonce + "\"", first + 1);
  EXPECT_NE(second, std::string::npos);
  std::string expected_body = kPage;
  for (size_t p; (p = expected_body.find(kNoncePlaceholder)) != std::string::npos;) {
    expected_body.replace(p, std::string(kNoncePlaceholder).size(), nonce);
  }
  EXPECT_EQ(a.body, expected_body);

  EXPECT_EQ(header(a, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-C'; "
            "style-src 'self' 'unsafe-inline' 'nonce-" + nonce + "'; img-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost; font-src 'self'; object-src 'none'; "
            "base-uri 'self'; frame-ancestors 'none'");
  EXPECT_EQ(header(a, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(header(a, "Cache-Control"), "no-store");

  // Every response has a nonce of its own.
  std::set<std::string> policies;
  for (int i = 0; i < 20; ++i) policies.insert(*header(serve_asset(context_, "/index.html"), "Content-Security-Policy"));
  EXPECT_EQ(policies.size(), 20u);
}

TEST_F(PageAssetsTest, APageWithoutInlineScriptsGetsOnlyTheFileHashes) {
  const ServedAsset a = serve_asset(context_, "/splash.html");
  ASSERT_EQ(a.status, 200);
  const std::string csp = *header(a, "Content-Security-Policy");
  EXPECT_NE(csp.find("script-src 'self' 'sha256-A' 'sha256-B';"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("sha256-C"), std::string::npos) << csp;
}

TEST_F(PageAssetsTest, PathsThatNameThePageOrAFile) {
  struct Case {
    const char* path;
    const char* served;  // the asset path, or nullptr for 404
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html?token=1", "/index.html"},
      {"/index.html#token=abc", "/index.html"},
      {"/?a=b#c", "/index.html"},
      {"index.html", "/index.html"},
      {"/assets/a.js", "/assets/a.js"},
      {"/assets/a.js?v=2", "/assets/a.js"},
      {"/mark.png", "/mark.png"},
      {"/missing.js", nullptr},
      {"/assets/", nullptr},
      {"/assets/../index.html", nullptr},
      {"/../index.html", nullptr},
      {"/assets/..", nullptr},
      {"/assets\\a.js", nullptr},
      {"\\index.html", nullptr},
      {"/ASSETS/a.js", nullptr},
      {"/index.html/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ServedAsset a = serve_asset(context_, c.path);
    if (!c.served) {
      EXPECT_EQ(a.status, 404);
      EXPECT_FALSE(header(a, "Content-Security-Policy"));
    } else {
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.mime, context_.assets.at(c.served).mime);
    }
    EXPECT_EQ(header(a, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(a, "Cache-Control"), "no-store");
  }
}

TEST_F(PageAssetsTest, FilesAreServedDecompressedWithTheirTypeAndNoPolicy) {
  const ServedAsset js = serve_asset(context_, "/assets/a.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.mime, "text/javascript");
  EXPECT_EQ(js.body, kScript);
  EXPECT_FALSE(header(js, "Content-Security-Policy"));
  const ServedAsset png = serve_asset(context_, "/mark.png");
  EXPECT_EQ(png.mime, "image/png");
  EXPECT_EQ(png.body, std::string("\x89PNG\0\1", 6));
}

TEST_F(PageAssetsTest, ADamagedFileIsAServerError) {
  for (const char* path : {"/garbage.js", "/cut.js", "/trailing.js"}) {
    SCOPED_TRACE(path);
    const ServedAsset a = serve_asset(context_, path);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body.find("console"), std::string::npos) << "no part of the file is served";
    EXPECT_EQ(header(a, "X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(PageAssetsTest, AFileThatWouldGrowBeyondTheLimitIsAServerError) {
  context_.assets["/big.js"] = Asset{"text/javascript", brotli(std::string(kMaxAssetBytes + 1, ' '), 1)};
  context_.assets["/limit.js"] = Asset{"text/javascript", brotli(std::string(kMaxAssetBytes, ' '), 1)};
  EXPECT_EQ(serve_asset(context_, "/big.js").status, 500);
  const ServedAsset at_limit = serve_asset(context_, "/limit.js");
  EXPECT_EQ(at_limit.status, 200);
  EXPECT_EQ(at_limit.body.size(), kMaxAssetBytes);
}

TEST(PageCsp, AddsToTheScriptAndStyleSourcesOnly) {
  AppContext c;
  c.csp = "default-src 'self'; script-src 'self'; style-src 'self'";
  c.script_hashes = {"'sha256-X'"};
  c.inline_script_hashes["/p.html"] = {"'sha256-Y'", "'sha256-Z'"};
  EXPECT_EQ(page_csp(c, "/p.html", "N1"),
            "default-src 'self'; script-src 'self' 'sha256-X' 'sha256-Y' 'sha256-Z'; style-src "
            "'self' 'nonce-N1'");
  EXPECT_EQ(page_csp(c, "/other.html", "N2"),
            "default-src 'self'; script-src 'self' 'sha256-X'; style-src 'self' 'nonce-N2'");
  // A directive whose name only begins like another is left alone.
  c.csp = "script-src-elem 'self'; script-src 'none'";
  EXPECT_EQ(page_csp(c, "/x.html", "N"), "script-src-elem 'self'; script-src 'none' 'sha256-X'");
}

TEST(PageCsp, ThePackagedPagesCarryEveryScriptHash) {
  const AppContext c = app::PackagedContext().build_context();
  const ServedAsset a = serve_asset(c, "/");
  ASSERT_EQ(a.status, 200);
  const std::string csp = *header(a, "Content-Security-Policy");
  ASSERT_FALSE(c.script_hashes.empty());
  for (const std::string& h : c.script_hashes) EXPECT_NE(csp.find(h), std::string::npos) << h;
  EXPECT_NE(csp.find("'nonce-"), std::string::npos);
}

TEST(MakeNonce, SixteenRandomBytesInBase64) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string n = make_nonce();
    EXPECT_EQ(n.size(), 24u);
    EXPECT_TRUE(n.ends_with("=="));
    EXPECT_EQ(n.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace orvela::platform
