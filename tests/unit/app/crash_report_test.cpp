#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "analytics_server.h"
#include "app/crash_report.h"
#include "app_fixture.h"
#include "base/fs.h"

namespace orvela::app {
namespace {

using orvela::testing::AnalyticsServer;

TEST(CrashReportBody, IsACompactSortedMapWithStandardEscapes) {
  EXPECT_EQ(crash_report_body("panicked at src/a.cpp:10:5:\nboom \"q\" \\ \t", "20250314T093000",
                              std::nullopt),
            R"({"error":"panicked at src/a.cpp:10:5:\nboom \"q\" \\ \t","event":"panic",)"
            R"("ts":"20250314T093000","version":"0.1.16"})");
}

TEST(CrashReportBody, ReplacesTheHomeFolder) {
  const std::string text = "panicked at /home/alice/src/a.cpp:1:1:\nno file /home/alice/Orvela/x";
  EXPECT_EQ(crash_report_body(text, "t", std::filesystem::path("/home/alice/")),
            R"({"error":"panicked at ~/src/a.cpp:1:1:\nno file ~/Orvela/x","event":"panic",)"
            R"("ts":"t","version":"0.1.16"})");
  EXPECT_NE(crash_report_body(text, "t", std::filesystem::path("/")).find("/home/alice"),
            std::string::npos);
}

TEST(CrashReportBody, ReplacesTheHomeFolderOnlyWhereItNamesThatFolder) {
  struct Case {
    const char* home;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"/home/al", "/home/alice/a.cpp and /home/al/b.cpp", "/home/alice/a.cpp and ~/b.cpp"},
      {"/home/al", "in /home/al: gone", "in ~: gone"},
      {"/home/al", "/home/al", "~"},
      {"/home/al", "/home/al.old/x /home/al_2 /home/al-b /home/al\xc3\xa9",
       "/home/al.old/x /home/al_2 /home/al-b /home/al\xc3\xa9"},
      {"/home/al", "'/home/al'\n/home/al\\x", "'~'\n~\\x"},
  };
  for (const Case& c : cases) {
    const std::string body = crash_report_body(c.text, "t", std::filesystem::path(c.home));
    Result<json::Value> v = json::parse(body);
    ASSERT_TRUE(v.ok()) << body;
    EXPECT_EQ(v->find("error")->as_string(), c.error) << c.text;
  }
}

TEST(CrashReportBody, IsCappedAtTwoKibibytesOnACharacterBoundary) {
  std::string text = "panicked at a.cpp:1:1:\n";
  for (int i = 0; i < 3000; ++i) text += "\xc3\xa9";  // é
  const std::string body = crash_report_body(text, "20250314T093000", std::nullopt);
  EXPECT_LE(body.size(), kMaxReportBytes);
  EXPECT_GE(body.size(), kMaxReportBytes - 2);
  EXPECT_TRUE(fs::is_utf8(body));
  Result<json::Value> v = json::parse(body);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->find("error")->as_string().rfind("panicked at a.cpp:1:1:\n\xc3\xa9", 0), 0u);
  EXPECT_EQ(v->find("version")->as_string(), "0.1.16");

  std::string escapes(3000, '\n');
  EXPECT_LE(crash_report_body(escapes, "t", std::nullopt).size(), kMaxReportBytes);
}

TEST(AnalyticsUrl, OnlyHttpsOrLoopbackHttpIsAccepted) {
  const std::pair<const char*, bool> cases[] = {
      {"https://analytics.example.com", true},
      {"https://a.example.com/base/", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost:1/x", true},
      {"http://[::1]:9", true},
      // Loopback as the HTTP client reads the address.
      {"HTTP://LocalHost:8/x", true},
      {"http://127.1:8", true},
      {"http://[0:0:0:0:0:0:0:1]:8", true},
      {"http://example.com", false},
      {"http://127.0.0.1\\@evil.com", false},
      {"http://localhost#@evil.com", true},
      {"https://:443", false},
      {"https://a b", false},
      {"https://a.example/\n", false},
      {"https:///x", false},
      {"http://127.0.0.1.evil.com", false},
      {"http://127.0.0.1@evil.com", false},
      {"ftp://127.0.0.1", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(acceptable_analytics_url(url), ok) << url;
}

class CrashReportTest : public AppTest {};

TEST_F(CrashReportTest, TheEndpointComesFromTheEnvironmentOnlyWhenAcceptable) {
  system()->set_env(kAnalyticsUrlEnv, "http://127.0.0.1:4000/");
  EXPECT_EQ(analytics_base_url(), "http://127.0.0.1:4000");
  system()->set_env(kAnalyticsUrlEnv, "http://collector.example.com");
  EXPECT_EQ(analytics_base_url().rfind("https://", 0), 0u);
  system()->unset_env(kAnalyticsUrlEnv);
  EXPECT_EQ(analytics_base_url().rfind("https://", 0), 0u);
}

TEST_F(CrashReportTest, IsPostedUnlessAnalyticsIsSwitchedOff) {
  struct Case {
    const char* config;  // nullptr: no config.json
    bool sent;
  };
  const Case cases[] = {
      {nullptr, true},
      {R"({"worker_url":"","worker_secret":"","analytics_enabled":false})", false},
      {R"({"worker_url":"","worker_secret":"","analytics_enabled":true})", true},
      {R"({"worker_url":"","worker_secret":"","analytics_enabled":null})", true},
      {R"({"worker_url":"","analytics_enabled":false})", true},  // unreadable: counts as on
  };
  for (const Case& c : cases) {
    AnalyticsServer server;
    system()->set_env(kAnalyticsUrlEnv, server.url());
    std::error_code ec;
    std::filesystem::remove(data() / "config.json", ec);
    if (c.config) put("config.json", c.config);
    report_panic("panicked at " + home().string() + "/src/a.cpp:10:5:\nboom");
    const auto got = server.received();
    ASSERT_EQ(got.size(), c.sent ? 1u : 0u) << (c.config ? c.config : "no config");
    if (!c.sent) continue;
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].path, "/crash");
    EXPECT_EQ(got[0].content_type, "application/json");
    EXPECT_EQ(got[0].body,
              R"({"error":"panicked at ~/src/a.cpp:10:5:\nboom","event":"panic",)"
              R"("ts":"20250314T093000","version":"0.1.16"})");
  }
}

TEST_F(CrashReportTest, GivesUpAfterTheTimeOut) {
  AnalyticsServer server(/*hold_answers=*/true);
  system()->set_env(kAnalyticsUrlEnv, server.url());
  const auto start = std::chrono::steady_clock::now();
  report_panic("panicked at a.cpp:1:1", std::chrono::milliseconds(150));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(server.received().size(), 1u);
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_GE(took, std::chrono::milliseconds(100));
}

TEST_F(CrashReportTest, AnUnreachableEndpointIsSilent) {
  system()->set_env(kAnalyticsUrlEnv, "http://127.0.0.1:9");
  report_panic("panicked at a.cpp:1:1");
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(CrashReportTest, APanicPrintsItsLinesPostsTheReportAndEndsTheProcess) {
  // The child process runs this test again up to the panic, with a server of its own; the hook
  // checks that the report arrived there before the process ends with 101.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AnalyticsServer server;
  system()->set_env(kAnalyticsUrlEnv, server.url());
  EXPECT_EXIT(
      {
        set_log_sink({});
        rt::set_panic_hook([&server](const std::string& text) {
          report_panic(text);
          const auto got = server.received();
          const std::string tail =
              R"(:\nboom","event":"panic","ts":"20250314T093000","version":"0.1.16"})";
          if (got.size() != 1 || got[0].path != "/crash" ||
              got[0].body.find(tail) == std::string::npos) {
            ::_exit(55);
          }
        });
        rt::panic("boom");
      },
      ::testing::ExitedWithCode(101),
      "^PANIC: panicked at .*crash_report_test.cpp:[0-9]+:[0-9]+:\nboom\n$");
}

TEST_F(CrashReportTest, APanicWithoutAMessageHasOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  set_log_sink({});
  EXPECT_EXIT(
      {
        rt::set_panic_hook([](const std::string&) {});
        rt::panic("");
      },
      ::testing::ExitedWithCode(101), "^PANIC: panicked at .*crash_report_test.cpp:[0-9]+:[0-9]+\n$");
}

}  // namespace
}  // namespace orvela::app
