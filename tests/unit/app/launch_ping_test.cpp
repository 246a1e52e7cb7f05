#include <gtest/gtest.h>

#include <chrono>

#include "analytics_server.h"
#include "app_fixture.h"
#include "base/json/value.h"
#include "base/rt.h"

namespace orvela::app {
namespace {

using orvela::testing::AnalyticsServer;

// send_ping as the page sends it: the endpoint is the analytics endpoint of the crash report
// (here the environment's override), the version the application's own.
TEST_F(AppTest, SendPingRepliesNullAndPostsTheLaunchPingToTheAnalyticsEndpoint) {
  AnalyticsServer server;
  system()->set_env(kAnalyticsUrlEnv, server.url() + "/");
  EXPECT_EQ(line("send_ping"), R"({"ok":null})");
  ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/ping");
  EXPECT_EQ(got[0].content_type, "application/json");
  Result<json::Value> config = json::parse(get("config.json"));
  ASSERT_TRUE(config.ok());
  const std::string id = config->find("install_id")->as_string();
  EXPECT_EQ(got[0].body, R"({"event":"launch","install_id":")" + id +
                             R"(","os":"Linux 6.1.0-sim","ram_gb":16,"version":"0.1.16"})");
}

TEST_F(AppTest, SendPingWithAnalyticsOffRepliesNullAndPostsNothing) {
  AnalyticsServer server;
  system()->set_env(kAnalyticsUrlEnv, server.url());
  EXPECT_EQ(line("set_private_mode", json::parse(R"({"enabled":true})").value()), R"({"ok":null})");
  const std::string config = get("config.json");
  EXPECT_EQ(line("send_ping"), R"({"ok":null})");
  ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
  EXPECT_TRUE(server.received().empty());
  EXPECT_EQ(get("config.json"), config);
}

}  // namespace
}  // namespace orvela::app
