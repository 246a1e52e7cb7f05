#include "app/updater.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/fs.h"
#include "base/json/value.h"
#include "base/text.h"
#include "support/closed_port.h"
#include "support/http_server.h"
#include "support/minisign.h"
#include "support/temp_dir.h"

namespace orvela::app {
namespace {

using orvela::testing::HttpServer;
using orvela::testing::MinisignKey;
using orvela::testing::TempDir;

std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

using orvela::text::starts_with;

// How a release is signed: its version in the trusted comment.
orvela::testing::MinisignSignOptions release(const std::string& version, bool prehashed = true) {
  return {.prehashed = prehashed,
          .trusted_comment = "timestamp:1767225600\tfile:orvela\tversion:" + version};
}

// ---------------------------------------------------------------------------------------------
// Versions and addresses

TEST(VersionNewer, OrdersSemanticVersionsAndNeverCallsAnUnreadableOneNewer) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {
      {"0.1.17", "0.1.16", true},
      {"0.1.16", "0.1.16", false},
      {"0.1.15", "0.1.16", false},
      {"0.2.0", "0.1.99", true},
      {"1.0.0", "0.99.99", true},
      {"0.1.10", "0.1.9", true},  // numerically, not as text
      {"0.10.0", "0.9.0", true},
      {"10.0.0", "9.0.0", true},
      {"0.1.16", "0.1.16-beta", true},  // a release is newer than its pre-release
      {"0.1.16-beta", "0.1.16", false},
      {"0.1.17-beta", "0.1.16", true},
      {"0.1.16-beta.2", "0.1.16-beta.1", true},
      {"0.1.16-beta.10", "0.1.16-beta.9", true},  // numeric identifiers compare numerically
      {"0.1.16-beta.a", "0.1.16-beta.9", true},   // an alphanumeric one sorts after a number
      {"0.1.16-beta.1", "0.1.16-beta", true},     // more identifiers sort after fewer
      {"0.1.16-rc", "0.1.16-beta", true},
      {"0.1.16-alpha", "0.1.16-beta", false},
      {"0.1.16+build.7", "0.1.16", false},  // build metadata plays no part
      {"0.1.17+build.7", "0.1.16", true},
      {"123456789012345678901234567890.0.0", "123456789012345678901234567889.0.0", true},
      // Unreadable on either side: never newer.
      {"v0.1.17", "0.1.16", false},
      {"0.1", "0.0.1", false},
      {"0.1.17.1", "0.1.16", false},
      {"0.01.17", "0.1.16", false},
      {"0.1.17-", "0.1.16", false},
      {"0.1.17-beta..1", "0.1.16", false},
      {"0.1.17-beta.01", "0.1.16", false},
      {"0.1.17-bet@", "0.1.16", false},
      {"0.1.17+", "0.1.16", false},
      {" 0.1.17", "0.1.16", false},
      {"", "0.1.16", false},
      {"0.1.17", "", false},
      {"0.1.17", "garbage", false},
      {"-1.0.0", "0.1.16", false},
  };
  for (const Case& c : cases) EXPECT_EQ(version_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  EXPECT_FALSE(version_newer("1" + std::string(300, '0') + ".0.0", "0.1.16"));
}

TEST(UpdateAddress, OnlyHttpsOrWhenAllowedHttpOn127001) {
  struct Case {
    const char* url;
    bool plain;     // allowed without the loopback flag
    bool loopback;  // allowed with it
  };
  const Case cases[] = {
      {"https://updates.orvela.app/latest.json", true, true},
      {"https://updates.orvela.app:8443/v1/latest.json?x=1", true, true},
      {"http://127.0.0.1:8080/latest.json", false, true},
      {"http://127.0.0.1/latest.json", false, true},
      {"http://127.0.0.1", false, true},
      // An empty port is the default one, as the client reads it; so is the upper-case scheme.
      {"http://127.0.0.1:/latest.json", false, true},
      {"HTTPS://updates.orvela.app/latest.json", true, true},
      {"http://127.1:8080/latest.json", false, true},
      {"http://127.0.0.1:65536/latest.json", false, false},
      {"http://127.0.0.1\\@evil.example/latest.json", false, false},
      {"https://;login@updates.orvela.app/latest.json", false, false},
      {"http://127.0.0.1:80x/latest.json", false, false},
      {"http://127.0.0.1.evil.example/latest.json", false, false},
      {"http://127.0.0.1@evil.example/latest.json", false, false},
      {"http://localhost:8080/latest.json", false, false},
      {"http://updates.orvela.app/latest.json", false, false},
      {"http://[::1]:8080/latest.json", false, false},
      {"HTTP://127.0.0.1:8080/latest.json", false, true},
      {"ftp://updates.orvela.app/latest.json", false, false},
      {"file:///tmp/latest.json", false, false},
      {"https://", false, false},
      {"https:///latest.json", false, false},
      {"https://:443/latest.json", false, false},
      {"https://user:pw@updates.orvela.app/latest.json", false, false},
      {"https://updates.orvela.app/latest json", false, false},
      {"https://updates.orvela.app/latest.json\n", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update_address_allowed(c.url, false), c.plain) << c.url;
    EXPECT_EQ(update_address_allowed(c.url, true), c.loopback) << c.url;
  }
}

// ---------------------------------------------------------------------------------------------
// Signatures

// Replaces the first occurrence of `from` in `s`.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The signature file's lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST(VerifyMinisign, AcceptsOnlyAGoodSignatureAndSaysWhichCheckFailed) {
  const MinisignKey key;
  const MinisignKey other;
  const std::string data = "the new program\n";
  const std::string prehashed = key.sign(data);
  const std::string legacy = key.sign(data, {.prehashed = false});
  // Signed by the other key but carrying this key's id.
  const std::string forged_id = other.sign(data, {.key_id = key.id()});
  // Signed by this key but carrying another id.
  MinisignKey::KeyId wrong_id = key.id();
  wrong_id[0] ^= 1;
  const std::string other_id = key.sign(data, {.key_id = wrong_id});
  const std::vector<std::string> lines = lines_of(prehashed);
  ASSERT_EQ(lines.size(), 4u);

  auto with_line = [&](size_t i, const std::string& text) {
    std::vector<std::string> l = lines;
    l[i] = text;
    return joined(l);
  };
  // A signature file with the algorithm of its signature line changed, all else kept.
  auto with_algorithm = [](const std::string& signature, const std::string& alg) {
    std::vector<std::string> l = lines_of(signature);
    std::string raw(l[1].size(), '\0');
    size_t len = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(),
                                l[1].data(), l[1].size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    raw.resize(len);
    raw.replace(0, 2, alg);
    l[1] = base64_encode(raw);
    return joined(l);
  };

  struct Case {
    std::string name;
    std::string pubkey;
    std::string signature;
    std::string data;
    std::string error;  // empty: verifies; otherwise the start of the error
  };
  const std::string pub = key.public_key_base64();
  const std::vector<Case> cases = {
      {"good prehashed", pub, prehashed, data, ""},
      {"good legacy", pub, legacy, data, ""},
      {"key given as file text", key.public_key_file(), prehashed, data, ""},
      {"key given as its key line",
       lines_of(key.public_key_file())[1], prehashed, data, ""},
      {"CRLF line ends", pub, crlf(prehashed), data, ""},
      {"no final line feed", pub, prehashed.substr(0, prehashed.size() - 1), data, ""},
      {"empty data signed", pub, key.sign(std::string()), "", ""},
      {"tampered data, prehashed", pub, prehashed, "the new program!\n",
       "signature check failed"},
      {"tampered data, legacy", pub, legacy, "the new program!\n", "signature check failed"},
      {"legacy signature marked prehashed", pub, with_algorithm(legacy, "ED"), data,
       "signature check failed"},
      {"prehashed signature marked legacy", pub, with_algorithm(prehashed, "Ed"), data,
       "signature check failed"},
      {"unknown algorithm", pub, with_algorithm(prehashed, "Ex"), data, "malformed signature"},
      {"other key", other.public_key_base64(), prehashed, data, "key id mismatch"},
      {"other key's signature with this key's id", pub, forged_id, data,
       "signature check failed"},
      {"key id mismatch", pub, other_id, data, "key id mismatch"},
      {"tampered trusted comment", pub,
       with_line(2, "trusted comment: timestamp:1767225600\tfile:orvela-evil"), data,
       "trusted comment signature check failed"},
      {"trusted comment dropped", pub, with_line(2, "trusted comment: "), data,
       "trusted comment signature check failed"},
      {"tampered global signature", pub,
       with_line(3, base64_encode(std::string(64, '\x01'))), data,
       "trusted comment signature check failed"},
      {"no trusted comment prefix", pub, with_line(2, "timestamp:1767225600"), data,
       "malformed signature"},
      {"no untrusted comment prefix", pub, with_line(0, "comment: x"), data,
       "malformed signature"},
      {"truncated signature line", pub, with_line(1, lines[1].substr(0, 60)), data,
       "malformed signature"},
      {"signature line too short but valid Base64", pub,
       with_line(1, base64_encode(std::string("ED") + std::string(8 + 63, 'x'))), data,
       "malformed signature"},
      {"garbage signature line", pub, with_line(1, "not*base64!"), data, "malformed signature"},
      {"global signature too long", pub, with_line(3, base64_encode(std::string(65, 'x'))), data,
       "malformed signature"},
      {"global signature missing", pub, joined({lines[0], lines[1], lines[2]}), data,
       "malformed signature"},
      {"trailing text", pub, prehashed + "extra\n", data, "malformed signature"},
      {"empty signature", pub, "", data, "malformed signature"},
      {"trusted comment too long", pub,
       with_line(2, "trusted comment: " + std::string(kMaxTrustedCommentBytes + 1, 'c')), data,
       "malformed signature"},
      {"signature file too large", pub, prehashed + std::string(kMaxSignatureTextBytes, '\n'),
       data, "malformed signature"},
      {"garbage public key", "@@@", prehashed, data, "malformed public key"},
      {"empty public key", "", prehashed, data, "malformed public key"},
      {"truncated public key", pub.substr(0, 100), prehashed, data, "malformed public key"},
      {"public key with a short key line", base64_encode(replaced(
           key.public_key_file(), lines_of(key.public_key_file())[1],
           lines_of(key.public_key_file())[1].substr(0, 52))),
       prehashed, data, "malformed public key"},
  };
  for (const Case& c : cases) {
    const Status s = verify_minisign(c.pubkey, c.signature, bytes_of(c.data));
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error();
    } else {
      EXPECT_FALSE(s.ok()) << c.name;
      EXPECT_TRUE(starts_with(s.error(), c.error)) << c.name << ": " << s.error();
    }
  }
}

TEST(VerifyMinisign, TheEmbeddedKeyFormIs152Characters) {
  const MinisignKey key;
  EXPECT_EQ(key.public_key_base64().size(), 152u);
  EXPECT_TRUE(verify_minisign(key.public_key_base64(), key.sign("x"), bytes_of("x")).ok());
}

TEST(SignedVersion, IsTheOneVersionFieldOfTheTrustedComment) {
  struct Case {
    const char* comment;
    const char* version;  // empty: an error
    const char* error;    // a part of the error
  };
  const Case cases[] = {
      {"timestamp:1767225600\tfile:orvela\tversion:0.1.17", "0.1.17", ""},
      {"timestamp:1767225600\tfile:orvela\thashed\tversion:0.1.17", "0.1.17", ""},
      {"version:1.0.0-rc.1 timestamp:1767225600 file:orvela", "1.0.0-rc.1", ""},
      {"version:0.2.0", "0.2.0", ""},
      {"timestamp:1767225600  version:0.2.0+build.7 ", "0.2.0+build.7", ""},
      {"timestamp:1767225600\tfile:orvela\thashed", "", "holds no \"version:\" field"},
      {"", "", "holds no \"version:\" field"},
      {"timestamp:1\tfile:orvela-version:9.9.9", "", "holds no \"version:\" field"},
      {"timestamp:1\tmyversion:9.9.9", "", "holds no \"version:\" field"},
      {"timestamp:1\tVersion:9.9.9", "", "holds no \"version:\" field"},
      {"version:0.1.17\tversion:9.9.9", "", "more than one \"version:\" field"},
      {"version:0.1.17 version:0.1.17", "", "more than one \"version:\" field"},
      {"version:", "", "version \"\" is not a semantic version"},
      {"version:v0.1.17", "", "version \"v0.1.17\" is not a semantic version"},
      {"version:0.1", "", "is not a semantic version"},
      {"version:0.1.17,file:x", "", "is not a semantic version"},
  };
  for (const Case& c : cases) {
    const Result<std::string> v = signed_version(c.comment);
    if (c.version[0] != '\0') {
      ASSERT_TRUE(v.ok()) << c.comment << ": " << v.error();
      EXPECT_EQ(*v, c.version) << c.comment;
    } else {
      ASSERT_FALSE(v.ok()) << c.comment;
      EXPECT_NE(v.error().find(c.error), std::string::npos) << c.comment << ": " << v.error();
    }
  }
}

TEST(VerifyMinisign, GivesTheTrustedCommentThatWasSigned) {
  const MinisignKey key;
  std::string comment;
  ASSERT_TRUE(
      verify_minisign(key.public_key_base64(), key.sign("x", release("0.1.17")), bytes_of("x"), &comment)
          .ok());
  EXPECT_EQ(comment, "timestamp:1767225600\tfile:orvela\tversion:0.1.17");
}

// ---------------------------------------------------------------------------------------------
// The update server

// A stand-in update server: answers each path with what the test set for it, and counts the
// requests per path.
class UpdateServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string location;  // for redirects
  };

  UpdateServer() {
    // An answer that never ends: the reader must stop at its bound, not read on.
    http_.server().Get("/endless.json", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++requests_["/endless.json"];
      }
      res.set_chunked_content_provider(
          "application/json", [this](size_t, httplib::DataSink& sink) {
            static const std::string piece = "[" + std::string(64 * 1024 - 1, ' ');
            if (endless_sent_ >= kEndlessCap) {
              sink.done();
              return true;
            }
            if (!sink.write(piece.data(), piece.size())) return false;
            endless_sent_ += piece.size();
            return true;
          });
    });
    http_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      ++requests_[req.path];
      const auto it = answers_.find(req.path);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.status;
      if (!it->second.location.empty()) res.set_header("Location", it->second.location);
      res.set_content(it->second.body, "application/octet-stream");
    });
    http_.start();
  }

  void set(const std::string& path, Answer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[path] = std::move(answer);
  }

  int requests(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_[path];
  }
  int total_requests() {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& [path, count] : requests_) n += count;
    return n;
  }

  std::string url(const std::string& path) const { return http_.url() + path; }
  int port() const { return http_.port(); }
  size_t endless_sent() const { return endless_sent_.load(); }

  static constexpr size_t kEndlessCap = 128u << 20;

 private:
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> requests_;
  std::atomic<size_t> endless_sent_{0};
  HttpServer http_;  // last: stopped first, before the state its handlers use
};

// An address on 127.0.0.1 where nothing listens.
std::string closed_address() {
  return "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/latest.json";
}

std::string manifest(const std::string& version, const std::string& url,
                     const std::string& signature, const std::string& notes = "Fixes.") {
  json::Value platform;
  platform.set("url", url);
  platform.set("signature", signature);
  json::Value platforms;
  platforms.set(kUpdatePlatformKey, platform);
  json::Value m;
  m.set("version", version);
  m.set("notes", notes);
  m.set("pub_date", "2026-12-01T10:00:00Z");
  m.set("platforms", platforms);
  return json::to_compact(m);
}

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    package_ = "#!/bin/sh\necho new orvela\n";
    signature_ = base64_encode(key_.sign(package_, release("0.1.17")));
    server_.set("/orvela", {200, package_, ""});
    server_.set("/latest.json", {200, manifest("0.1.17", server_.url("/orvela"), signature_), ""});
  }

  UpdaterOptions options(std::vector<std::string> endpoints) const {
    UpdaterOptions o;
    o.endpoints = std::move(endpoints);
    o.pubkey = key_.public_key_base64();
    o.current_version = "0.1.16";
    o.allow_loopback_http = true;
    o.manifest_timeout = std::chrono::milliseconds(20000);
    o.download_timeout = std::chrono::milliseconds(20000);
    return o;
  }
  Updater updater() const { return Updater(options({server_.url("/latest.json")})); }

  UpdateInfo info(const std::string& version = "0.1.17") const {
    UpdateInfo i;
    i.version = version;
    i.current_version = "0.1.16";
    i.url = server_.url("/orvela");
    i.signature = signature_;
    return i;
  }

  MinisignKey key_;
  UpdateServer server_;
  std::string package_;
  std::string signature_;
};

TEST_F(UpdaterTest, CheckOffersANewerVersionWithItsPackage) {
  const std::string notes(300, 'n');
  server_.set("/latest.json",
              {200, manifest("0.1.17", server_.url("/orvela"), signature_, notes), ""});
  Result<std::optional<UpdateInfo>> r = updater().check();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  const UpdateInfo& info = **r;
  EXPECT_EQ(info.version, "0.1.17");
  EXPECT_EQ(info.current_version, "0.1.16");
  EXPECT_EQ(info.notes, notes);
  EXPECT_EQ(info.pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(info.url, server_.url("/orvela"));
  EXPECT_EQ(info.signature, signature_);
}

TEST_F(UpdaterTest, CheckOffersNothingUnlessTheVersionIsNewer) {
  for (const char* version : {"0.1.16", "0.1.15", "0.0.99", "0.1.16-beta", "0.1.16+rebuild"}) {
    // Without a platform entry too: an update that is not offered needs none.
    server_.set("/latest.json", {200, manifest(version, server_.url("/orvela"), signature_), ""});
    Result<std::optional<UpdateInfo>> r = updater().check();
    ASSERT_TRUE(r.ok()) << version << ": " << r.error();
    EXPECT_FALSE(r->has_value()) << version;
    server_.set("/latest.json",
                {200, std::string(R"({"version":")") + version + R"(","platforms":{}})", ""});
    r = updater().check();
    ASSERT_TRUE(r.ok()) << version << ": " << r.error();
    EXPECT_FALSE(r->has_value()) << version;
  }
}

TEST_F(UpdaterTest, ABadManifestIsAnErrorThatNamesWhatIsWrong) {
  const std::string url = server_.url("/orvela");
  struct Case {
    std::string body;
    std::string error;  // a part of the error
  };
  const std::vector<Case> cases = {
      {"{not json", "the manifest is not valid JSON"},
      {"", "the manifest is not valid JSON"},
      {"[]", "the manifest is not a JSON object"},
      {R"({"platforms":{}})", "the manifest has no \"version\""},
      {R"({"version":17,"platforms":{}})", "the manifest's \"version\" is not a text"},
      {R"({"version":"next","platforms":{}})",
       "the manifest's \"version\" is not a semantic version: \"next\""},
      {R"({"version":"0.1.17"})", "the manifest has no \"platforms\""},
      {R"({"version":"0.1.17","platforms":[]})", "the manifest's \"platforms\" is not an object"},
      {R"({"version":"0.1.17","notes":5,"platforms":{}})",
       "the manifest's \"notes\" is not a text"},
      {R"({"version":"0.1.17","pub_date":[],"platforms":{}})",
       "the manifest's \"pub_date\" is not a text"},
      {R"({"version":"0.1.17","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"c"}}})",
       "the manifest has no \"platforms.linux-x86_64\""},
      {R"({"version":"0.1.17","platforms":{"linux-x86_64":"https://a/b"}})",
       "the manifest's \"platforms.linux-x86_64\" is not an object"},
      {R"({"version":"0.1.17","platforms":{"linux-x86_64":{"signature":"c"}}})",
       "the manifest has no \"platforms.linux-x86_64.url\""},
      {R"({"version":"0.1.17","platforms":{"linux-x86_64":{"url":1,"signature":"c"}}})",
       "the manifest's \"platforms.linux-x86_64.url\" is not a text"},
      {R"({"version":"0.1.17","platforms":{"linux-x86_64":{"url":")" + url + R"("}}})",
       "the manifest has no \"platforms.linux-x86_64.signature\""},
      {R"({"version":"0.1.17","platforms":{"linux-x86_64":{"url":")" + url +
           R"(","signature":""}}})",
       "the manifest's \"platforms.linux-x86_64.signature\" is empty"},
      {manifest("0.1.17", "http://updates.orvela.app/orvela", signature_),
       "the package address \"http://updates.orvela.app/orvela\" is refused"},
      {manifest("0.1.17", "ftp://127.0.0.1/orvela", signature_), "is refused"},
  };
  for (const Case& c : cases) {
    server_.set("/latest.json", {200, c.body, ""});
    Result<std::optional<UpdateInfo>> r = updater().check();
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_TRUE(starts_with(r.error(), "The update check at \"" + server_.url("/latest.json") +
                                           "\" failed: "))
        << r.error();
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.body << "\n" << r.error();
  }
}

TEST_F(UpdaterTest, AnAnswerOtherThan200IsAnErrorAndARedirectIsNotFollowed) {
  server_.set("/moved.json", {302, "", server_.url("/latest.json")});
  Result<std::optional<UpdateInfo>> r = Updater(options({server_.url("/moved.json")})).check();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("the endpoint answered with HTTP status 302"), std::string::npos)
      << r.error();
  EXPECT_EQ(server_.requests("/latest.json"), 0);

  r = Updater(options({server_.url("/missing.json")})).check();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("HTTP status 404"), std::string::npos) << r.error();
}

TEST_F(UpdaterTest, AManifestOverItsBoundIsRefusedWhileItArrives) {
  // Exactly at the bound: read. One byte more: refused.
  std::string at_bound = manifest("0.1.17", server_.url("/orvela"), signature_, "");
  at_bound.insert(at_bound.size() - 1, std::string(kMaxManifestBytes - at_bound.size(), ' '));
  ASSERT_EQ(at_bound.size(), kMaxManifestBytes);
  server_.set("/latest.json", {200, at_bound, ""});
  Result<std::optional<UpdateInfo>> r = updater().check();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->has_value());

  server_.set("/latest.json", {200, at_bound + " ", ""});
  r = updater().check();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("larger than " + std::to_string(kMaxManifestBytes) + " bytes"),
            std::string::npos)
      << r.error();

  // An answer without a length that never ends is cut off at the bound, long before its end.
  r = Updater(options({server_.url("/endless.json")})).check();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("larger than " + std::to_string(kMaxManifestBytes) + " bytes"),
            std::string::npos)
      << r.error();
  EXPECT_LT(server_.endless_sent(), UpdateServer::kEndlessCap / 4);
}

TEST_F(UpdaterTest, PlainHttpIsRefusedUnlessAllowedAndThenOnlyOn127001) {
  UpdaterOptions o = options({server_.url("/latest.json")});
  o.allow_loopback_http = false;
  Result<std::optional<UpdateInfo>> r = Updater(o).check();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The update endpoint \"" + server_.url("/latest.json") +
                           "\" is refused: only https addresses are used");

  const std::string localhost =
      "http://localhost:" + std::to_string(server_.port()) + "/latest.json";
  for (const std::string& endpoint :
       {localhost, std::string("http://updates.orvela.app/latest.json")}) {
    r = Updater(options({endpoint})).check();
    ASSERT_FALSE(r.ok()) << endpoint;
    EXPECT_EQ(r.error(), "The update endpoint \"" + endpoint +
                             "\" is refused: only https addresses and http addresses on "
                             "127.0.0.1 are used");
  }
  EXPECT_EQ(server_.total_requests(), 0);

  // The package address follows the same rule.
  const UpdateInfo i = info();
  Result<DownloadedUpdate> d = Updater(o).download(i);
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().find("is refused"), std::string::npos) << d.error();
  EXPECT_EQ(server_.total_requests(), 0);
}

TEST_F(UpdaterTest, TheFirstEndpointThatAnswersWinsAndOtherwiseTheLastErrorIsGiven) {
  server_.set("/other.json", {200, manifest("0.1.18", server_.url("/orvela"), signature_), ""});
  Result<std::optional<UpdateInfo>> r =
      Updater(options({closed_address(), server_.url("/latest.json"), server_.url("/other.json")}))
          .check();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version, "0.1.17");
  EXPECT_EQ(server_.requests("/other.json"), 0);

  // A bad manifest does not stop the search either.
  server_.set("/bad.json", {200, "{", ""});
  r = Updater(options({server_.url("/bad.json"), server_.url("/other.json")})).check();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)->version, "0.1.18");

  r = Updater(options({server_.url("/other.json"), server_.url("/latest.json")})).check();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)->version, "0.1.18");

  const std::string closed = closed_address();
  r = Updater(options({server_.url("/missing.json"), closed})).check();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error(), "The update check at \"" + closed + "\" failed: "))
      << r.error();

  r = Updater(options({})).check();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No update endpoint is configured");
}

// ---------------------------------------------------------------------------------------------
// Download

TEST_F(UpdaterTest, DownloadKeepsAPackageWhoseSignatureVerifies) {
  for (const bool prehashed : {true, false}) {
    UpdateInfo i = info();
    i.signature = base64_encode(key_.sign(package_, release("0.1.17", prehashed)));
    Result<DownloadedUpdate> d = updater().download(i);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d->package, bytes_of(package_));
    EXPECT_EQ(d->info.version, "0.1.17");
  }
}

TEST_F(UpdaterTest, DownloadRefusesAPackageWhoseSignatureDoesNotVerify) {
  const MinisignKey other;
  server_.set("/tampered", {200, package_ + "rm -rf ~\n", ""});
  struct Case {
    std::string name;
    std::string path;
    std::string signature;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"other key", "/orvela", base64_encode(other.sign(package_)),
       "Update signature does not verify: key id mismatch"},
      {"other key with this key's id", "/orvela",
       base64_encode(other.sign(package_, {.key_id = key_.id()})),
       "Update signature does not verify: signature check failed"},
      {"tampered package", "/tampered", signature_,
       "Update signature does not verify: signature check failed"},
      {"signature not Base64", "/orvela", "%%%",
       "Update signature does not verify: malformed signature"},
      {"signature text not a signature", "/orvela", base64_encode("hello"),
       "Update signature does not verify: malformed signature"},
  };
  for (const Case& c : cases) {
    UpdateInfo i = info();
    i.url = server_.url(c.path);
    i.signature = c.signature;
    Result<DownloadedUpdate> d = updater().download(i);
    ASSERT_FALSE(d.ok()) << c.name;
    EXPECT_TRUE(starts_with(d.error(), c.error)) << c.name << ": " << d.error();
  }
}

// Versions that the signature does not bind to the offer: an older package signed with our key
// offered as a newer version, a signature without a version, and the like.
struct SignedVersionCase {
  std::string name;
  std::string offered;                     // the manifest's version
  orvela::testing::MinisignSignOptions signed_as;
  std::string error;
};

std::vector<SignedVersionCase> signed_version_cases() {
  return {
      {"an old release offered as a newer one", "9.9.9", release("0.1.10"),
       "The update's signed version \"0.1.10\" is not the offered version \"9.9.9\""},
      {"the running release offered as a newer one", "0.1.17", release("0.1.16"),
       "The update's signed version \"0.1.16\" is not the offered version \"0.1.17\""},
      {"a newer release offered as another", "0.1.17", release("0.1.18"),
       "The update's signed version \"0.1.18\" is not the offered version \"0.1.17\""},
      {"signed without a version", "0.1.17", {},
       "The update's signature names no version: its trusted comment holds no \"version:\" field"},
      {"signed with two versions", "0.1.17",
       {.trusted_comment = "version:0.1.17\tversion:0.1.10"},
       "The update's signature names no version: its trusted comment holds more than one"},
      {"signed with a version that is not one", "0.1.17",
       {.trusted_comment = "timestamp:1\tversion:latest"},
       "The update's signature names no version: its trusted comment's version \"latest\""},
  };
}

TEST_F(UpdaterTest, DownloadRefusesAPackageWhoseSignedVersionIsNotTheOfferedNewerOne) {
  for (const SignedVersionCase& c : signed_version_cases()) {
    UpdateInfo i = info(c.offered);
    i.signature = base64_encode(key_.sign(package_, c.signed_as));
    Result<DownloadedUpdate> d = updater().download(i);
    ASSERT_FALSE(d.ok()) << c.name;
    EXPECT_TRUE(starts_with(d.error(), c.error)) << c.name << ": " << d.error();
  }
  // The running release, signed as what it is, is no update.
  UpdateInfo same = info("0.1.16");
  same.signature = base64_encode(key_.sign(package_, release("0.1.16")));
  Result<DownloadedUpdate> refused = updater().download(same);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "The update's signed version \"0.1.16\" is not newer than the running version \"0.1.16\"");
  // Through the check: a manifest that claims 9.9.9 for a package signed as 0.1.10.
  server_.set("/latest.json", {200,
                               manifest("9.9.9", server_.url("/orvela"),
                                        base64_encode(key_.sign(package_, release("0.1.10")))),
                               ""});
  Result<std::optional<UpdateInfo>> offer = updater().check();
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  Result<DownloadedUpdate> d = updater().download(**offer);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "The update's signed version \"0.1.10\" is not the offered version \"9.9.9\"");
}

TEST_F(UpdaterTest, DownloadFailsForAMissingEmptyOrOversizedPackage) {
  server_.set("/empty", {200, "", ""});
  UpdaterOptions o = options({server_.url("/latest.json")});
  o.max_package_bytes = package_.size() - 1;
  struct Case {
    std::string path;
    std::optional<UpdaterOptions> opts;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/missing", std::nullopt,
       "The update download failed: the server answered with HTTP status 404"},
      {"/empty", std::nullopt, "The update download failed: the package is empty"},
      {"/orvela", o,
       "The update download failed: the reply is larger than " +
           std::to_string(package_.size() - 1) + " bytes"},
  };
  for (const Case& c : cases) {
    UpdateInfo i = info();
    i.url = server_.url(c.path);
    const Updater u = c.opts ? Updater(*c.opts) : updater();
    Result<DownloadedUpdate> d = u.download(i);
    ASSERT_FALSE(d.ok()) << c.path;
    EXPECT_EQ(d.error(), c.error);
  }
}

// ---------------------------------------------------------------------------------------------
// Install

class InstallTest : public UpdaterTest {
 protected:
  InstallTest() {
    target_ = dir_ / "orvela";
    EXPECT_TRUE(fs::write_file_atomic(target_, old_).ok());
    std::filesystem::permissions(target_, std::filesystem::perms(0744));
  }
  ~InstallTest() override { set_install_hook_for_tests(nullptr); }

  Updater installer() const {
    UpdaterOptions o = options({server_.url("/latest.json")});
    o.install_target = target_;
    return Updater(o);
  }

  DownloadedUpdate downloaded() const {
    DownloadedUpdate d;
    d.info = info();
    d.package = bytes_of(package_);
    return d;
  }

  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  // The target as it was: same bytes, same mode, nothing else in its folder.
  void expect_untouched() const {
    Result<std::string> now = fs::read_file(target_);
    ASSERT_TRUE(now.ok()) << now.error();
    EXPECT_EQ(*now, old_);
    EXPECT_EQ(mode_of(target_), 0744u);
    EXPECT_EQ(folder(), std::vector<std::string>{"orvela"});
  }

  TempDir dir_;
  std::filesystem::path target_;
  const std::string old_ = "#!/bin/sh\necho old orvela\n";
};

TEST_F(InstallTest, ReplacesTheProgramFileWithTheExecutablePackage) {
  ASSERT_TRUE(installer().install(downloaded()).ok());
  Result<std::string> now = fs::read_file(target_);
  ASSERT_TRUE(now.ok()) << now.error();
  EXPECT_EQ(*now, package_);
  EXPECT_EQ(mode_of(target_), 0755u);
  EXPECT_EQ(folder(), std::vector<std::string>{"orvela"});
}

TEST_F(InstallTest, DownloadThenInstallEndToEnd) {
  const Updater u = installer();
  Result<std::optional<UpdateInfo>> r = u.check();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  Result<DownloadedUpdate> d = u.download(**r);
  ASSERT_TRUE(d.ok()) << d.error();
  ASSERT_TRUE(u.install(*d).ok());
  EXPECT_EQ(fs::read_file(target_).value_or(""), package_);
}

TEST_F(InstallTest, RefusesWhatDoesNotVerifyAndLeavesTheProgramAsItWas) {
  const MinisignKey other;
  struct Case {
    std::string name;
    DownloadedUpdate update;
    std::string error;
  };
  std::vector<Case> cases;
  {
    DownloadedUpdate d = downloaded();
    d.package.push_back('!');
    cases.push_back({"tampered package", d,
                     "Update signature does not verify: signature check failed"});
  }
  {
    DownloadedUpdate d = downloaded();
    d.info.signature = base64_encode(other.sign(package_));
    cases.push_back({"other key", d, "Update signature does not verify: key id mismatch"});
  }
  {
    DownloadedUpdate d = downloaded();
    d.info.signature = "";
    cases.push_back({"no signature", d, "Update signature does not verify: malformed signature"});
  }
  {
    DownloadedUpdate d = downloaded();
    d.info.version = "0.1.16";
    cases.push_back({"not newer", d, "The update \"0.1.16\" is not newer than the running version"});
  }
  {
    DownloadedUpdate d = downloaded();
    d.package.clear();
    cases.push_back({"empty package", d, "The update package is empty"});
  }
  for (const Case& c : cases) {
    const Status s = installer().install(c.update);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_TRUE(starts_with(s.error(), c.error)) << c.name << ": " << s.error();
    expect_untouched();
  }
}

TEST_F(InstallTest, RefusesAPackageWhoseSignedVersionIsNotTheOfferedNewerOne) {
  for (const SignedVersionCase& c : signed_version_cases()) {
    DownloadedUpdate d = downloaded();
    d.info.version = c.offered;
    d.info.signature = base64_encode(key_.sign(package_, c.signed_as));
    const Status s = installer().install(d);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_TRUE(starts_with(s.error(), c.error)) << c.name << ": " << s.error();
    expect_untouched();
  }
}

TEST_F(InstallTest, ReplacesOnlyAnExistingRegularFile) {
  UpdaterOptions o = options({server_.url("/latest.json")});
  o.install_target = dir_ / "missing";
  Status s = Updater(o).install(downloaded());
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("cannot be replaced"), std::string::npos) << s.error();

  std::filesystem::create_symlink(target_, dir_ / "link");
  o.install_target = dir_ / "link";
  s = Updater(o).install(downloaded());
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("it is not a regular file"), std::string::npos) << s.error();
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link"));
  std::filesystem::remove(dir_ / "link");

  o.install_target = "";
  s = Updater(o).install(downloaded());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "No program file to replace is set");
  expect_untouched();
}

// What the install hook saw of the staged file, and what it does to the target.
struct StagedView {
  std::filesystem::path path;
  std::string content;
  unsigned mode = 0;
  std::filesystem::path target;  // replaced by a folder, so that the rename fails
};
StagedView g_staged;

TEST_F(InstallTest, AFailedRenameRemovesTheStagedFile) {
  g_staged = StagedView{};
  g_staged.target = target_;
  set_install_hook_for_tests([](const std::filesystem::path& staged) {
    g_staged.path = staged;
    g_staged.content = fs::read_file(staged).value_or("");
    g_staged.mode = mode_of(staged);
    std::filesystem::remove(g_staged.target);
    std::filesystem::create_directory(g_staged.target);
    fs::write_file_atomic(g_staged.target / "keep", "x").ok();
  });
  const Status s = installer().install(downloaded());
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(starts_with(s.error(), "The program file " + target_.string() +
                                         " could not be replaced: "))
      << s.error();
  // The staged file stood beside the target, whole and executable, before the rename.
  EXPECT_EQ(g_staged.path.parent_path(), dir_.path());
  EXPECT_EQ(g_staged.content, package_);
  EXPECT_EQ(g_staged.mode, 0755u);
  EXPECT_EQ(folder(), std::vector<std::string>{"orvela"});
  EXPECT_TRUE(std::filesystem::is_directory(target_));
}

}  // namespace
}  // namespace orvela::app
