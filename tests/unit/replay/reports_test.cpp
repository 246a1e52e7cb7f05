#include "replay/reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "base/rt.h"
#include "support/data_folder.h"
#include "support/helpers.h"
#include "support/post_endpoint.h"

namespace orvela::replay {
namespace {

using namespace std::chrono_literals;

using Endpoint = testing::PostEndpoint;

constexpr const char* kWithId =
    R"({"worker_url":"w","worker_secret":"s","install_id":"qx-abc","analytics_enabled":true})";

class ReplayReportsTest : public testing::DataFolderTest {
 protected:
  void TearDown() override {
    reporter_->wait_idle();
    DataFolderTest::TearDown();
  }

  Services services(const Endpoint& endpoint) {
    Services s{.reports = reporter_};
    s.analytics_url = [url = endpoint.url()] { return url; };
    s.version = "0.1.16";
    return s;
  }

  // The error report of a failed click on a step labelled "Save" in Excel.
  void report_save_error(const Services& s) {
    report_replay_error(s, "click_refused_unknown", "Save", "Excel", "EXCEL.EXE");
  }

  std::vector<std::string> ping_lines() {
    std::vector<std::string> out;
    for (const std::string& l : log_lines()) {
      if (l.rfind(kPingResultPrefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

  std::shared_ptr<Reporter> reporter_ = std::make_shared<Reporter>();
};

TEST_F(ReplayReportsTest, BothMessagesArePostedAsCompactJsonWithSortedKeys) {
  put("config.json", kWithId);
  Endpoint endpoint;
  report_replay_event(services(endpoint), kEventSuccess);
  report_save_error(services(endpoint));
  reporter_->wait_idle();

  auto posts = endpoint.posts();
  ASSERT_EQ(posts.size(), 2u);
  std::sort(posts.begin(), posts.end(),
            [](const Endpoint::Post& a, const Endpoint::Post& b) { return a.path > b.path; });
  EXPECT_EQ(posts[0].path, "/ping");
  EXPECT_EQ(posts[0].content_type, "application/json");
  EXPECT_EQ(posts[0].body, R"({"event":"replay_success","install_id":"qx-abc","version":"0.1.16"})");
  EXPECT_EQ(posts[1].path, "/crash");
  EXPECT_EQ(posts[1].content_type, "application/json");
  EXPECT_EQ(posts[1].body,
            R"({"app":"EXCEL.EXE","app_len":5,"error":"click_refused_unknown",)"
            R"("event":"replay_error","install_id":"qx-abc","step_len":4,"step_present":true,)"
            R"("ts":"20250314T093000","version":"0.1.16"})");
  // Only the ping prints its outcome.
  EXPECT_EQ(ping_lines(), std::vector<std::string>{"📊 replay outcome ping result: Ok(200)"});
  EXPECT_EQ(get("config.json"), kWithId);
}

TEST_F(ReplayReportsTest, EachEventIsSentAsGiven) {
  put("config.json", kWithId);
  Endpoint endpoint;
  for (const char* event : {kEventSuccess, kEventFailed, kEventCancelled}) {
    report_replay_event(services(endpoint), event);
    reporter_->wait_idle();
    ASSERT_FALSE(endpoint.posts().empty());
    EXPECT_EQ(endpoint.posts().back().body, std::string(R"({"event":")") + event +
                                                R"(","install_id":"qx-abc","version":"0.1.16"})");
  }
  EXPECT_EQ(endpoint.posts().size(), 3u);
}

TEST_F(ReplayReportsTest, AnalyticsSwitchedOffSendsNothingAndStartsNoSender) {
  struct Case {
    const char* config;
    bool sent;
  };
  const Case cases[] = {
      {R"({"worker_url":"","worker_secret":"","analytics_enabled":false})", false},
      {R"({"worker_url":"","worker_secret":"","analytics_enabled":true})", true},
      {R"({"worker_url":"","worker_secret":"","analytics_enabled":null})", true},
      {R"({"worker_url":"","worker_secret":""})", true},
  };
  for (const Case& c : cases) {
    put("config.json", c.config);
    Endpoint endpoint(200, /*hold=*/true);
    report_replay_event(services(endpoint), kEventFailed);
    report_save_error(services(endpoint));
    // A sender blocked on the held answer still counts as background work.
    EXPECT_EQ(rt::background_work().in_progress(), c.sent ? 2u : 0u) << c.config;
    if (c.sent) {
      EXPECT_TRUE(testing::eventually([&] { return endpoint.posts().size() == 2; }));
    }
    endpoint.release();
    reporter_->wait_idle();
    EXPECT_EQ(rt::background_work().in_progress(), 0u);
    EXPECT_EQ(endpoint.posts().size(), c.sent ? 2u : 0u) << c.config;
    EXPECT_EQ(ping_lines().empty(), !c.sent) << c.config;
    EXPECT_EQ(get("config.json"), c.config);
  }
}

TEST_F(ReplayReportsTest, WithoutAStoredInstallIdTheIdIsUnknownAndNothingIsWritten) {
  const char* cases[] = {
      nullptr,  // no config.json at all
      R"({"worker_url":"","worker_secret":"","install_id":null})",
      R"({"worker_url":"","worker_secret":""})",
      "not json",
  };
  for (const char* config : cases) {
    if (config) put("config.json", config);
    Endpoint endpoint;
    report_replay_event(services(endpoint), kEventCancelled);
    report_save_error(services(endpoint));
    reporter_->wait_idle();
    const auto posts = endpoint.posts();
    ASSERT_EQ(posts.size(), 2u);
    for (const auto& post : posts) {
      EXPECT_NE(post.body.find(R"("install_id":"unknown")"), std::string::npos) << post.body;
    }
    if (config) {
      EXPECT_EQ(get("config.json"), config);
    } else {
      EXPECT_FALSE(has("config.json"));
    }
  }
}

TEST_F(ReplayReportsTest, AnErrorStatusIsPrintedAndNotRetried) {
  Endpoint endpoint(500);
  report_replay_event(services(endpoint), kEventSuccess);
  report_save_error(services(endpoint));
  reporter_->wait_idle();
  EXPECT_EQ(endpoint.posts().size(), 2u);
  EXPECT_EQ(ping_lines(), std::vector<std::string>{"📊 replay outcome ping result: Ok(500)"});
}

TEST_F(ReplayReportsTest, AnEndpointThatDoesNotAnswerEndsInAnErrLineAfterTheTimeOut) {
  reporter_ = std::make_shared<Reporter>(ReporterOptions{.timeout = 200ms});
  Endpoint endpoint(200, /*hold=*/true);
  const auto start = std::chrono::steady_clock::now();
  report_replay_event(services(endpoint), kEventSuccess);
  report_save_error(services(endpoint));
  reporter_->wait_idle();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  const auto lines = ping_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("📊 replay outcome ping result: Err(\"", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "\")");
}

// A reporter drains its own senders: one whose post is held is not idle until the post ends.
TEST_F(ReplayReportsTest, AReporterDrainsItsOwnSendersOnly) {
  reporter_ = std::make_shared<Reporter>(ReporterOptions{.timeout = 200ms});
  Endpoint endpoint(200, /*hold=*/true);
  report_replay_event(services(endpoint), kEventSuccess);
  Reporter other;
  EXPECT_TRUE(other.drain(0ms));
  EXPECT_FALSE(reporter_->drain(0ms));
  EXPECT_TRUE(reporter_->drain(4s));
  EXPECT_EQ(ping_lines().size(), 1u);
}

TEST_F(ReplayReportsTest, AnUnreachableEndpointEndsInAnErrLine) {
  Services s{.reports = reporter_};
  s.analytics_url = [] { return std::string("not a url"); };
  s.version = "0.1.16";
  report_replay_event(s, kEventSuccess);
  reporter_->wait_idle();
  EXPECT_EQ(ping_lines(),
            std::vector<std::string>{
                "📊 replay outcome ping result: Err(\"only http:// and https:// addresses can be "
                "requested\")"});
}

TEST(ReplayReportBodies, CountsAreInCharactersAndPresenceIgnoresWhiteSpace) {
  struct Case {
    const char* label;
    const char* app;
    const char* process;
    const char* expected;  // the body's keys before "error"
    const char* step;      // its keys from "step_len" to "step_present"
  };
  const Case cases[] = {
      {"unknown", "Excel", "", R"("app":"","app_len":5)", R"("step_len":7,"step_present":true)"},
      {"   ", "Word", "WINWORD.EXE", R"("app":"WINWORD.EXE","app_len":4)",
       R"("step_len":3,"step_present":false)"},
      {"", "", "", R"("app":"","app_len":0)", R"("step_len":0,"step_present":false)"},
      {"Öffnen", "Bücher – Übersicht", "app.exe", R"("app":"app.exe","app_len":18)",
       R"("step_len":6,"step_present":true)"},
      // No-break and ideographic spaces are white space too.
      {"\u00a0\u3000\t", "日本", "日本.exe", R"("app":"日本.exe","app_len":2)",
       R"("step_len":3,"step_present":false)"},
  };
  for (const Case& c : cases) {
    const std::string body =
        replay_error_body("click_input_failed", c.label, c.app, c.process, "id", "T", "0.1.16",
                          std::filesystem::path("/home/alice"));
    EXPECT_EQ(body, std::string("{") + c.expected +
                        R"(,"error":"click_input_failed","event":"replay_error",)"
                        R"("install_id":"id",)" +
                        c.step + R"(,"ts":"T","version":"0.1.16"})")
        << c.label;
  }
}

TEST(ReplayReportBodies, TheHomeFolderIsWrittenAsTildeAndTheBodyIsCapped) {
  EXPECT_EQ(replay_error_body("click_input_failed", "Save", "App", "/home/alice/bin/tool",
                              "/home/alice", "T", "0.1.16", std::filesystem::path("/home/alice/")),
            R"({"app":"~/bin/tool","app_len":3,"error":"click_input_failed",)"
            R"("event":"replay_error","install_id":"~","step_len":4,"step_present":true,)"
            R"("ts":"T","version":"0.1.16"})");
  // Another user's folder that merely begins with the home folder's path stays.
  EXPECT_NE(replay_error_body("k", "", "", "/home/alicia/x", "i", "T", "v",
                              std::filesystem::path("/home/alice"))
                .find("/home/alicia/x"),
            std::string::npos);

  const std::string long_name(5000, 'n');
  const std::string long_id = std::string(3000, 'i') + "é\"";
  const std::string body = replay_error_body("click_input_failed", std::string(4000, 'l'), "App",
                                             long_name, long_id, "T", "0.1.16", std::nullopt);
  EXPECT_LE(body.size(), kMaxReplayErrorBytes);
  EXPECT_GT(body.size(), kMaxReplayErrorBytes - 8);
  EXPECT_TRUE(json::parse(body).ok()) << body;
  const json::Value v = json::parse(body).value();
  // The counts still describe what was given.
  EXPECT_EQ(v.find("step_len")->as_u64(), 4000u);
  EXPECT_EQ(v.find("error")->as_string(), "click_input_failed");
}

TEST(ReplayReportBodies, ThePingResultLineQuotesTheErrorText) {
  EXPECT_EQ(ping_result_line(Result<long>(204)), "📊 replay outcome ping result: Ok(204)");
  EXPECT_EQ(ping_result_line(Result<long>(err("a \"b\" \\ c\nd\x01"))),
            "📊 replay outcome ping result: Err(\"a \\\"b\\\" \\\\ c\\nd\\u{1}\")");
}

}  // namespace
}  // namespace orvela::replay
