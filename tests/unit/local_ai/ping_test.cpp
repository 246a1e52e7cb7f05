#include "local_ai/ping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "base/rt.h"
#include "support/data_folder.h"
#include "support/helpers.h"
#include "support/post_endpoint.h"

namespace orvela::local_ai {
namespace {

using namespace std::chrono_literals;

using Endpoint = testing::PostEndpoint;

bool is_new_install_id(const std::string& id) {
  static const std::regex form("qx-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  return std::regex_match(id, form);
}

TEST(InstallId, IsAVersionFourUuidInLowerHexWithoutHyphens) {
  struct Case {
    uint8_t fill;
    const char* id;
  };
  for (const Case& c : {Case{0x00, "qx-00000000000040008000000000000000"},
                        Case{0xff, "qx-ffffffffffff4fffbfffffffffffffff"},
                        Case{0xa5, "qx-a5a5a5a5a5a545a5a5a5a5a5a5a5a5a5"}}) {
    std::array<uint8_t, 16> bytes{};
    bytes.fill(c.fill);
    EXPECT_EQ(install_id_from_bytes(bytes), c.id);
  }
  std::array<uint8_t, 16> counting{};
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i * 17);
  EXPECT_EQ(install_id_from_bytes(counting), "qx-00112233445546778899aabbccddeeff");

  std::set<std::string> made;
  for (int i = 0; i < 20; ++i) {
    const std::string id = new_install_id();
    EXPECT_EQ(id.size(), 35u);
    EXPECT_TRUE(is_new_install_id(id)) << id;
    made.insert(id);
  }
  EXPECT_EQ(made.size(), 20u);
}

TEST(LaunchPing, TheBodyIsCompactWithSortedKeysAndAnIntegerRamFigure) {
  EXPECT_EQ(launch_ping_body("qx-0123", "Linux 6.1.0-18-amd64", 15, "0.1.16"),
            R"({"event":"launch","install_id":"qx-0123","os":"Linux 6.1.0-18-amd64",)"
            R"("ram_gb":15,"version":"0.1.16"})");
  EXPECT_EQ(launch_ping_body("", "", 0, "0.1.16"),
            R"({"event":"launch","install_id":"","os":"","ram_gb":0,"version":"0.1.16"})");
}

TEST(LaunchPing, RamIsCountedInWholeGibibytes) {
  const std::pair<std::optional<uint64_t>, uint64_t> cases[] = {
      {std::nullopt, 0},
      {0, 0},
      {(uint64_t{1} << 30) - 1, 0},
      {uint64_t{1} << 30, 1},
      {(uint64_t{16} << 30) - 4096, 15},
      {(uint64_t{64} << 30) + 5, 64},
  };
  for (const auto& [bytes, gb] : cases) EXPECT_EQ(ram_gb(bytes), gb);
}

class SendPingTest : public testing::DataFolderTest {
 protected:
  // The post runs inline unless a test asks for the detached default.
  PingServices services(const Endpoint& endpoint, bool inline_post = true) {
    PingServices s;
    s.analytics_url = [url = endpoint.url()] { return url; };
    s.version = "0.1.16";
    if (inline_post) s.spawn = [](std::function<void()> task) { task(); };
    return s;
  }

  std::optional<std::string> stored_install_id() {
    Result<json::Value> v = json::parse(get("config.json"));
    if (!v.ok() || !v->find("install_id") || !v->find("install_id")->is_string()) return std::nullopt;
    return v->find("install_id")->as_string();
  }

  static std::string body_for(const std::string& id) {
    return R"({"event":"launch","install_id":")" + id +
           R"(","os":"Linux 6.1.0-sim","ram_gb":16,"version":"0.1.16"})";
  }
};

TEST_F(SendPingTest, AnalyticsSwitchedOffSendsNothingAndWritesNothing) {
  const std::string config = R"({"worker_url":"w","worker_secret":"s","analytics_enabled":false})";
  put("config.json", config);
  Endpoint endpoint;
  send_ping(platform_, services(endpoint));
  EXPECT_TRUE(endpoint.posts().empty());
  EXPECT_EQ(get("config.json"), config);
}

TEST_F(SendPingTest, WithoutAConfigTheIdIsCreatedStoredAndSent) {
  Endpoint endpoint;
  send_ping(platform_, services(endpoint));
  const std::optional<std::string> id = stored_install_id();
  ASSERT_TRUE(id.has_value()) << get("config.json");
  EXPECT_TRUE(is_new_install_id(*id)) << *id;
  EXPECT_EQ(get("config.json"), "{\n  \"worker_url\": \"\",\n  \"worker_secret\": \"\",\n"
                                "  \"install_id\": \"" + *id + "\",\n  \"analytics_enabled\": null,\n"
                                "  \"ai_connections\": null,\n  \"setup_complete\": null\n}");
  const auto posts = endpoint.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/ping");
  EXPECT_EQ(posts[0].content_type, "application/json");
  EXPECT_EQ(posts[0].body, body_for(*id));

  // The next start sends the same id and leaves the file as it is.
  const std::string written = get("config.json");
  send_ping(platform_, services(endpoint));
  ASSERT_EQ(endpoint.posts().size(), 2u);
  EXPECT_EQ(endpoint.posts()[1].body, body_for(*id));
  EXPECT_EQ(get("config.json"), written);
}

TEST_F(SendPingTest, AStoredIdIsSentAsStoredAndTheFileIsNotWritten) {
  struct Case {
    const char* config;
    const char* id;
  };
  const Case cases[] = {
      {R"({"worker_url":"w","worker_secret":"s","install_id":"qx-abc","analytics_enabled":true})",
       "qx-abc"},
      {R"({"worker_url":"","worker_secret":"","install_id":"","analytics_enabled":null})", ""},
      {R"({"worker_url":"","worker_secret":"","install_id":"any form \"at all\""})",
       "any form \\\"at all\\\""},
  };
  for (const Case& c : cases) {
    put("config.json", c.config);
    Endpoint endpoint;
    send_ping(platform_, services(endpoint));
    EXPECT_EQ(get("config.json"), c.config);
    const auto posts = endpoint.posts();
    ASSERT_EQ(posts.size(), 1u) << c.config;
    EXPECT_EQ(posts[0].body, body_for(c.id));
  }
}

TEST_F(SendPingTest, AnAbsentIdIsAddedAndEveryOtherFieldKept) {
  put("config.json",
      R"({"worker_url":"https://w.example","worker_secret":"sec","analytics_enabled":true,)"
      R"("ai_connections":[{"id":"a","name":"n","provider":"p","model":"m","api_key":null,"enabled":true}],)"
      R"("setup_complete":true})");
  Endpoint endpoint;
  send_ping(platform_, services(endpoint));
  Result<json::Value> v = json::parse(get("config.json"));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->find("worker_url")->as_string(), "https://w.example");
  EXPECT_EQ(v->find("worker_secret")->as_string(), "sec");
  EXPECT_EQ(v->find("analytics_enabled")->as_bool(), true);
  EXPECT_EQ(v->find("setup_complete")->as_bool(), true);
  EXPECT_EQ(v->find("ai_connections")->as_array().size(), 1u);
  const std::optional<std::string> id = stored_install_id();
  ASSERT_TRUE(id && is_new_install_id(*id));
  ASSERT_EQ(endpoint.posts().size(), 1u);
  EXPECT_EQ(endpoint.posts()[0].body, body_for(*id));
}

TEST_F(SendPingTest, AnUnreadableConfigIsSetAsideAndReplacedWithTheNewId) {
  put("config.json", "{not json");
  Endpoint endpoint;
  send_ping(platform_, services(endpoint));
  EXPECT_EQ(testing::aside_files(data(), "config.json").size(), 1u);
  const std::optional<std::string> id = stored_install_id();
  ASSERT_TRUE(id && is_new_install_id(*id));
  ASSERT_EQ(endpoint.posts().size(), 1u);
  EXPECT_EQ(endpoint.posts()[0].body, body_for(*id));
}

TEST_F(SendPingTest, AFailedWriteStillSendsTheNewId) {
  ASSERT_TRUE(fs::create_dirs(data() / "config.json" / "x").ok());  // a folder in the way
  Endpoint endpoint;
  send_ping(platform_, services(endpoint));
  EXPECT_TRUE(std::filesystem::is_directory(data() / "config.json"));
  const auto posts = endpoint.posts();
  ASSERT_EQ(posts.size(), 1u);
  Result<json::Value> v = json::parse(posts[0].body);
  ASSERT_TRUE(v.ok());
  const std::string id = v->find("install_id")->as_string();
  EXPECT_TRUE(is_new_install_id(id)) << id;
  EXPECT_EQ(posts[0].body, body_for(id));
}

TEST_F(SendPingTest, TheMachineFactsComeFromTheSystemFacility) {
  put("config.json", R"({"worker_url":"","worker_secret":"","install_id":"qx-1"})");
  auto sys = platform::sim::sim_system(platform_);
  sys->set_total_memory_bytes((uint64_t{8} << 30) - 1);
  sys->set_os_text("Linux 5.10.0-28-amd64");
  Endpoint endpoint;
  send_ping(platform_, services(endpoint));
  ASSERT_EQ(endpoint.posts().size(), 1u);
  EXPECT_EQ(endpoint.posts()[0].body,
            R"({"event":"launch","install_id":"qx-1","os":"Linux 5.10.0-28-amd64","ram_gb":7,)"
            R"("version":"0.1.16"})");
}

TEST_F(SendPingTest, ThePostRunsDetachedAndASilentEndpointEndsItAtTheTimeOut) {
  put("config.json", R"({"worker_url":"","worker_secret":"","install_id":"qx-1"})");
  Endpoint endpoint(200, /*hold=*/true);
  PingServices s = services(endpoint, /*inline_post=*/false);
  s.timeout = 1s;  // long enough for the request to arrive under a sanitizer
  send_ping(platform_, s);
  // Returned before the endpoint answered (it never does while held): the post still runs.
  EXPECT_GE(rt::background_work().in_progress(), 1u);
  ASSERT_TRUE(rt::background_work().wait_idle(10s));
  ASSERT_EQ(endpoint.posts().size(), 1u);
  EXPECT_EQ(endpoint.posts()[0].body, body_for("qx-1"));
}

TEST_F(SendPingTest, AnUnreachableEndpointIsSilent) {
  put("config.json", R"({"worker_url":"","worker_secret":"","install_id":"qx-1"})");
  PingServices s;
  s.analytics_url = [] { return std::string("http://127.0.0.1:9"); };
  s.version = "0.1.16";
  send_ping(platform_, s);
  ASSERT_TRUE(rt::background_work().wait_idle(10s));
  EXPECT_TRUE(log_lines().empty());
}

}  // namespace
}  // namespace orvela::local_ai
