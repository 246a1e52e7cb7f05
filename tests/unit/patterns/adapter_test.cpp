// Adapter status, risk level and replay-memory summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "own_services.h"
#include "base/fs.h"
#include "base/ipc/command.h"
#include "patterns/adapter_commands.h"
#include "patterns/commands.h"
#include "store/replay_memory.h"
#include "support/data_folder.h"
#include "support/helpers.h"
#include "support/open_watch.h"

namespace orvela::patterns {
namespace {

class AdapterCommandsTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    register_adapter_commands(table_, services_);
  }

  ipc::Reply call(const std::string& cmd, json::Object args = {}) {
    return testing::call_command(table_, cmd, json::Value(std::move(args)));
  }

  std::string ok_body(const std::string& cmd, json::Object args = {}) {
    ipc::Reply r = call(cmd, std::move(args));
    EXPECT_TRUE(r.ok) << cmd << " rejected: " << r.body;
    return r.body;
  }

  static constexpr const char* kMeta = "brain1/adapter/adapter_meta.json";
  Services services_ = own_services();
  ipc::CommandTable table_;
};

TEST_F(AdapterCommandsTest, AdapterStatusBeforeAnyCheckpoint) {
  EXPECT_EQ(ok_body("get_adapter_status"), R"({"exists":false})");
}

TEST_F(AdapterCommandsTest, AdapterStatusCopiesTheCheckpointValues) {
  struct Case {
    std::string content;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {R"({"step": 100, "status": "checkpoint", "saved_at": "20250314_093000", "loss": 0.4})",
       R"({"exists":true,"saved_at":"20250314_093000","status":"checkpoint","step":100})"},
      {R"({"step": 20, "saved_at": "20250314_093000"})",
       R"({"exists":true,"saved_at":"20250314_093000","status":null,"step":20})"},
      {R"({"step": [1, {"a": 2.5}], "status": false, "saved_at": null})",
       R"({"exists":true,"saved_at":null,"status":false,"step":[1,{"a":2.5}]})"},
      {"{not json", R"({"exists":true,"saved_at":null,"status":null,"step":null})"},
      {R"(["checkpoint", 100])", R"({"exists":true,"saved_at":null,"status":null,"step":null})"},
      {"", R"({"exists":true,"saved_at":null,"status":null,"step":null})"},
      {"{\"status\": \"\xff\"}", R"({"exists":true,"saved_at":null,"status":null,"step":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    put(kMeta, c.content);
    EXPECT_EQ(ok_body("get_adapter_status"), c.reply);
  }
}

TEST_F(AdapterCommandsTest, AdapterStatusOfAFolderInPlaceOfTheFile) {
  std::filesystem::create_directories(data() / kMeta);
  EXPECT_EQ(ok_body("get_adapter_status"),
            R"({"exists":true,"saved_at":null,"status":null,"step":null})");
}

TEST_F(AdapterCommandsTest, AdapterStatusOfALinkInPlaceOfTheFile) {
  const std::filesystem::path outside = home() / "adapter_meta.json";
  ASSERT_TRUE(fs::write_file_atomic(outside, R"({"saved_at":"x","status":"y","step":19})").ok());
  std::filesystem::create_directories((data() / kMeta).parent_path());
  std::filesystem::create_symlink(outside, data() / kMeta);
  const testing::OpenWatch watch(outside);
  EXPECT_EQ(ok_body("get_adapter_status"),
            R"({"exists":true,"saved_at":null,"status":null,"step":null})");
  EXPECT_FALSE(watch.touched());
}

TEST_F(AdapterCommandsTest, RiskLevelStoresOneOfTheThreeLevels) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Wild", "Wild"},         {"Conservative", "Conservative"},
      {"Standard", "Standard"}, {"wild", "Standard"},
      {"", "Standard"},         {"Wild ", "Standard"},
      {"WILD", "Standard"},     {"Aggressive", "Standard"},
  };
  for (const auto& [risk, stored] : cases) {
    SCOPED_TRACE(risk);
    // Start from another level, so that the stored one is really written.
    auto before = store::fresh_replay_memory("p1");
    before.risk_level = stored == "Wild" ? "Conservative" : "Wild";
    before.run_count = 3;
    before.successes = {0, 2};
    ASSERT_TRUE(store::save_replay_memory("p1", before).ok());
    EXPECT_EQ(ok_body("set_risk_level", {{"patternId", "p1"}, {"risk", risk}}), "null");
    const auto m = store::load_replay_memory("p1");
    EXPECT_EQ(m.risk_level, stored);
    EXPECT_EQ(m.run_count, 3u);  // the rest is kept
    EXPECT_EQ(m.successes, (std::vector<uint64_t>{0, 2}));
  }
}

TEST_F(AdapterCommandsTest, RiskLevelForANeverReplayedPatternCreatesItsFile) {
  EXPECT_EQ(ok_body("set_risk_level", {{"patternId", "20250314093000123"}, {"risk", "Wild"}}),
            "null");
  EXPECT_EQ(get("brain1/replay_memory/20250314093000123.json"),
            "{\n"
            "  \"pattern_id\": \"20250314093000123\",\n"
            "  \"run_count\": 0,\n"
            "  \"failures\": [],\n"
            "  \"successes\": [],\n"
            "  \"last_run\": \"\",\n"
            "  \"risk_level\": \"Wild\",\n"
            "  \"last_incomplete_step\": null\n"
            "}");
}

TEST_F(AdapterCommandsTest, RiskLevelKeepsAnUnreadableMemoryAside) {
  put("brain1/replay_memory/p1.json", "{broken");
  EXPECT_EQ(ok_body("set_risk_level", {{"patternId", "p1"}, {"risk", "Wild"}}), "null");
  EXPECT_EQ(store::load_replay_memory("p1").risk_level, "Wild");
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(data() / "brain1/replay_memory")) {
    if (e.path().filename().string().starts_with("p1.json.unreadable-")) ++aside;
  }
  EXPECT_EQ(aside, 1);
}

TEST_F(AdapterCommandsTest, RiskLevelThatCannotBeSavedIsRejected) {
  // A folder in the way of the file.
  ASSERT_TRUE(fs::create_dirs(data() / "brain1/replay_memory/p1.json").ok());
  const ipc::Reply r = call("set_risk_level", {{"patternId", "p1"}, {"risk", "Wild"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Failed to write replay_memory/p1.json: Is a directory (os error 21)");
  EXPECT_EQ(store::load_replay_memory("p1").risk_level, "Standard");
}

TEST_F(AdapterCommandsTest, RiskLevelIsRefusedWhileThePatternIsReplayed) {
  auto before = store::fresh_replay_memory("p1");
  before.risk_level = "Conservative";
  ASSERT_TRUE(store::save_replay_memory("p1", before).ok());
  const std::string stored = get("brain1/replay_memory/p1.json");
  {
    const auto running = services_.running_replays->mark("p1");
    const ipc::Reply r = call("set_risk_level", {{"patternId", "p1"}, {"risk", "Wild"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "A replay of this task is running");
    EXPECT_EQ(get("brain1/replay_memory/p1.json"), stored);
    // Another pattern is not held up.
    EXPECT_EQ(ok_body("set_risk_level", {{"patternId", "p2"}, {"risk", "Wild"}}), "null");
    EXPECT_FALSE(call("set_risk_level", {{"patternId", "../p1"}, {"risk", "Wild"}}).ok);
  }
  EXPECT_EQ(ok_body("set_risk_level", {{"patternId", "p1"}, {"risk", "Wild"}}), "null");
  EXPECT_EQ(store::load_replay_memory("p1").risk_level, "Wild");
}

TEST_F(AdapterCommandsTest, ReplayMemoryOfAPatternWithoutAFile) {
  EXPECT_EQ(ok_body("get_replay_memory", {{"patternId", "p1"}}),
            R"({"failures":[],"last_run":"","risk_level":"Standard","run_count":0,"successes":0})");
  EXPECT_FALSE(has("brain1/replay_memory/p1.json"));
}

TEST_F(AdapterCommandsTest, ReplayMemorySummaryListsTheFailureRecords) {
  put("brain1/replay_memory/p1.json", R"({
    "pattern_id": "stored-elsewhere",
    "run_count": 4,
    "failures": [
      {"step_index": 2, "action_type": "click", "label": "Save", "error": "click_failed",
       "ts": 1741944600000, "retry_count": 1},
      {"step_index": 2, "action_type": "skip", "error": "user_skipped", "ts": 1741944600001,
       "retry_count": 0}
    ],
    "successes": [0, 1, 3],
    "last_run": "20250314_093000",
    "risk_level": "Wild"
  })");
  EXPECT_EQ(ok_body("get_replay_memory", {{"patternId", "p1"}}),
            R"({"failures":[)"
            R"({"step_index":2,"action_type":"click","label":"Save","error":"click_failed",)"
            R"("ts":1741944600000,"retry_count":1},)"
            R"({"step_index":2,"action_type":"skip","label":null,"error":"user_skipped",)"
            R"("ts":1741944600001,"retry_count":0}],)"
            R"("last_run":"20250314_093000","risk_level":"Wild","run_count":4,"successes":3})");
}

TEST_F(AdapterCommandsTest, ReplayMemoryOfAnInvalidFileIsTheFreshSummary) {
  put("brain1/replay_memory/p1.json",
      R"({"pattern_id":"p1","run_count":1,"failures":[],"successes":[],"last_run":""})");
  EXPECT_EQ(ok_body("get_replay_memory", {{"patternId", "p1"}}),
            R"({"failures":[],"last_run":"","risk_level":"Standard","run_count":0,"successes":0})");
}

TEST_F(AdapterCommandsTest, IdsThatCannotBeFileNamesAreRejected) {
  for (const std::string id : {"../p1", "", ".p1", "a/b", "a\\b"}) {
    SCOPED_TRACE(id);
    ipc::Reply r = call("set_risk_level", {{"patternId", id}, {"risk", "Wild"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "Invalid id: " + id);
    r = call("get_replay_memory", {{"patternId", id}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "Invalid id: " + id);
  }
  EXPECT_FALSE(has("brain1/p1.json"));
  EXPECT_FALSE(has("brain1/replay_memory"));
}

}  // namespace
}  // namespace orvela::patterns
