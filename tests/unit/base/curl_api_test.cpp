#include "base/curl_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/http.h"
#include "base/url.h"

namespace orvela::curl_api {
namespace {

using namespace std::chrono_literals;

// Puts libcurl back for the tests that follow, whatever a test loaded in its place.
struct RealLibraryAfterwards {
  ~RealLibraryAfterwards() { load_for_test(kLibrary); }
};

TEST(CurlApi, LoadsLibcurlWhenFirstNeeded) {
  const Result<const Api*> api = get();
  ASSERT_TRUE(api.ok()) << api.error();
  EXPECT_NE((*api)->easy_perform, nullptr);
  EXPECT_TRUE(url::parse("http://127.0.0.1:9/").ok());
}

// A library that does not load, or one without libcurl's functions: every address check refuses
// the address and every request fails, each saying which library and why.
TEST(CurlApi, ALibraryThatCannotBeLoadedFailsEveryRequestAndAddressCheck) {
  struct Case {
    const char* library;
    const char* reason;  // a part of the loader's reason
  };
  const Case cases[] = {
      {"libdoesnotexist.so", "cannot open shared object file"},
      {"libz.so.1", "undefined symbol: curl_"},
  };
  RealLibraryAfterwards restore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    load_for_test(c.library);
    const std::string prefix =
        std::string("the HTTP library ") + c.library + " could not be loaded: ";

    const Result<const Api*> api = get();
    ASSERT_FALSE(api.ok());
    EXPECT_EQ(api.error().rfind(prefix, 0), 0u) << api.error();
    EXPECT_NE(api.error().find(c.reason), std::string::npos) << api.error();

    const Result<url::Url> parsed = url::parse("http://127.0.0.1:9/");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), api.error());
    EXPECT_FALSE(url::is_web_address("https://example.com/"));

    const Result<http::Response> sent = http::get("http://127.0.0.1:9/", 1s, 1024);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), api.error());
    const Result<long> report = http::post_json_report("http://127.0.0.1:9/", "{}", 1s, 1024);
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error(), api.error());
  }
  load_for_test(kLibrary);
  EXPECT_TRUE(get().ok());
  EXPECT_TRUE(url::parse("http://127.0.0.1:9/").ok());
}

}  // namespace
}  // namespace orvela::curl_api
