#include "base/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvela::url {
namespace {

struct ParseCase {
  std::string text;
  bool ok;
  const char* scheme = "";
  const char* host = "";
  std::optional<uint16_t> port = std::nullopt;
  bool credentials = false;
};

const ParseCase kParseCases[] = {
    {"https://updates.example.com/latest.json", true, "https", "updates.example.com"},
    {"HTTPS://Updates.Example.com/", true, "https", "Updates.Example.com"},
    {"HTTP://127.0.0.1:8080/x", true, "http", "127.0.0.1", 8080},
    // The user name hides the real host.
    {"http://127.0.0.1@evil.example/", true, "http", "evil.example", std::nullopt, true},
    {"http://127.0.0.1\\@evil.example/", true, "http", "evil.example", std::nullopt, true},
    {"https://user:pw@a.example/", true, "https", "a.example", std::nullopt, true},
    {"https://;options@a.example/", true, "https", "a.example", std::nullopt, true},
    {"https://@a.example/", true, "https", "a.example", std::nullopt, true},
    // A "@" after the fragment mark is no user name.
    {"https://a.example#@evil.example/", true, "https", "a.example"},
    {"http://[::1]:9/", true, "http", "[::1]", 9},
    {"http://[0:0:0:0:0:0:0:1]/", true, "http", "[::1]"},
    // Short and hexadecimal IPv4 forms are the address the client connects to.
    {"http://127.1/", true, "http", "127.0.0.1"},
    {"http://0x7f.1/", true, "http", "127.0.0.1"},
    {"http://127.0.0.1.evil.example/", true, "http", "127.0.0.1.evil.example"},
    {"http://127.0.0.1:/x", true, "http", "127.0.0.1"},  // an empty port is the default one
    {"https://a.example:0/", true, "https", "a.example", 0},
    {"ftp://127.0.0.1", true, "ftp", "127.0.0.1"},
    {"", false},
    {"127.0.0.1", false},
    {"not a url", false},
    {"http://", false},
    {"https://:443/x", false},
    {"file:///etc/passwd", false},
    {"https:///latest.json", false},
    {"http:/127.0.0.1/", false},
    {"http:127.0.0.1", false},
    {"http://127.0.0.1:80x/", false},
    {"https://a.example:65536/", false},
    {"https://a.example/latest json", false},
    {" https://a.example/", false},
    {"https://a.example/\n", false},
    {"https://a.example/\r", false},
    {"https://a.example/\t", false},
    {"https://a.example/\x7f", false},
    {"http://127.0.0.1%40evil/", false},
    {"https://a.example/" + std::string(kMaxUrlBytes, 'a'), false},
};

TEST(Url, ParsesAsTheHttpClientDoes) {
  for (const ParseCase& c : kParseCases) {
    const std::string shown = c.text.substr(0, 80);
    const Result<Url> u = parse(c.text);
    ASSERT_EQ(u.ok(), c.ok) << shown << (u.ok() ? "" : ": " + u.error());
    if (!c.ok) {
      EXPECT_FALSE(u.error().empty()) << shown;
      continue;
    }
    EXPECT_EQ(u->scheme, c.scheme) << shown;
    EXPECT_EQ(u->host, c.host) << shown;
    EXPECT_EQ(u->port, c.port) << shown;
    EXPECT_EQ(u->credentials, c.credentials) << shown;
  }
  // Just inside the length bound.
  const std::string prefix = "https://a.example/";
  EXPECT_TRUE(parse(prefix + std::string(kMaxUrlBytes - prefix.size(), 'a')).ok());
  EXPECT_EQ(parse(prefix + std::string(kMaxUrlBytes, 'a')).error(),
            "the address is longer than 8192 bytes");
}

TEST(Url, WebAddressesAndLoopbackHosts) {
  EXPECT_TRUE(is_web_address("http://a.example"));
  EXPECT_TRUE(is_web_address("HTTPS://a.example/x"));
  EXPECT_FALSE(is_web_address("ftp://a.example"));
  EXPECT_FALSE(is_web_address("file:///etc/passwd"));
  EXPECT_FALSE(is_web_address("gopher://x"));
  EXPECT_FALSE(is_web_address("127.0.0.1"));
  for (const char* host : {"127.0.0.1", "localhost", "LocalHost", "[::1]"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const char* host : {"127.0.0.2", "localhost.", "127.0.0.1.", "[::2]", "::1", "", "localhos"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

}  // namespace
}  // namespace orvela::url
