#include "base/time.h"
#include "replay/diagnostics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/ipc/command.h"
#include "store/data_dir.h"
#include "store/replay_memory.h"
#include "support/data_folder.h"
#include "support/helpers.h"

namespace orvela::replay {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFreshReport =
    R"({"actions":["Retry","Skip","Disable"],"app":{"last_shutdown_clean":true,"status":"healthy"},)"
    R"("replay":{"last_run":"","risk_level":"Standard","run_count":0,"total_failures":0,)"
    R"("total_successes":0}})";

class DiagnosticsTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    register_diagnostic_commands(table_, running_, [this] { return shutdown_clean_; });
  }

  ipc::Reply call(const std::string& cmd, json::Object args) {
    return testing::call_command(table_, cmd, json::Value(std::move(args)));
  }
  ipc::Reply report(const std::string& id) { return call("get_diagnostic_report", {{"patternId", id}}); }
  ipc::Reply act(const std::string& id, const std::string& action, uint64_t step) {
    return call("apply_diagnostic_action",
                {{"patternId", id}, {"action", action}, {"stepIndex", step}});
  }

  // A stored memory with two failures of step 2, one of step 5 and two successes.
  void store_memory(const std::string& id) {
    store::ReplayMemory m = store::fresh_replay_memory(id);
    m.run_count = 4;
    m.last_run = "20250313_170000";
    m.successes = {0, 1};
    m.last_incomplete_step = 3;
    m.failures = {{2, "click", std::string("Save"), "click_failed", 1000, 1},
                  {5, "click", std::nullopt, "not_found", 1001, 0},
                  {2, "click", std::string("Save"), "click_failed", 1002, 2}};
    ASSERT_TRUE(store::save_replay_memory(id, m).ok());
  }

  static std::string memory_file(const std::string& id) {
    return "brain1/replay_memory/" + id + ".json";
  }

  std::optional<bool> shutdown_clean_;
  std::shared_ptr<store::RunningReplays> running_ = std::make_shared<store::RunningReplays>();
  ipc::CommandTable table_;
};

TEST_F(DiagnosticsTest, TheReportSummarisesTheStoredMemoryWithSortedKeys) {
  store_memory("p1");
  shutdown_clean_ = false;
  const ipc::Reply r = report("p1");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body,
            R"({"actions":["Retry","Skip","Disable"],)"
            R"("app":{"last_shutdown_clean":false,"status":"healthy"},)"
            R"("replay":{"last_run":"20250313_170000","risk_level":"Standard","run_count":4,)"
            R"("total_failures":3,"total_successes":2}})");
}

TEST_F(DiagnosticsTest, TheShutdownFlagIsTrueUntilTheStartUpCheckHasSaidOtherwise) {
  const std::pair<std::optional<bool>, const char*> cases[] = {
      {std::nullopt, "true"}, {true, "true"}, {false, "false"}};
  for (const auto& [flag, text] : cases) {
    shutdown_clean_ = flag;
    const ipc::Reply r = report("p1");
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.body.find(std::string(R"("last_shutdown_clean":)") + text), std::string::npos)
        << r.body;
  }
  // Without any source of the flag too.
  ipc::CommandTable bare;
  register_diagnostic_commands(bare, running_);
  EXPECT_EQ(testing::call_command(bare, "get_diagnostic_report", json::Object{{"patternId", ""}}).body,
            kFreshReport);
}

TEST_F(DiagnosticsTest, MissingOrBrokenMemoryReportsTheFreshRecordAndWritesNothing) {
  EXPECT_EQ(report("p1").body, kFreshReport);
  put(memory_file("p2"), "{broken");
  EXPECT_EQ(report("p2").body, kFreshReport);
  EXPECT_FALSE(has(memory_file("p1")));
  EXPECT_EQ(get(memory_file("p2")), "{broken");
  EXPECT_EQ(testing::aside_files(data() / "brain1/replay_memory", "p2.json").size(), 0u);
}

TEST_F(DiagnosticsTest, TheEmptyIdReportsTheFreshRecordWithoutReadingAnyFile) {
  // A file named ".json" is not read: the empty id names no file.
  put(memory_file(""), R"({"pattern_id":"","run_count":9,"failures":[],"successes":[],)"
                       R"("last_run":"x","risk_level":"Wild","last_incomplete_step":null})");
  const ipc::Reply r = report("");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, kFreshReport);

  // Every other command rejects it.
  const ipc::Reply a = act("", "Disable", 0);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, "Invalid id: ");
  // Only the file put above is there.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(data() / "brain1/replay_memory")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(DiagnosticsTest, IdsThatCannotBeFileNamesAreRejectedByBothCommands) {
  const std::vector<std::string> ids = {"../p1", ".p1", "a/b", "a\\b", std::string(129, 'x'),
                                       "p 1"};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    ipc::Reply r = report(id);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "Invalid id: " + id);
    for (const char* action : {"Retry", "Skip", "Disable"}) {
      r = act(id, action, 1);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.body, "Invalid id: " + id);
    }
  }
  EXPECT_FALSE(has("brain1/replay_memory"));
  EXPECT_FALSE(has("brain1/p1.json"));
}

TEST_F(DiagnosticsTest, EachActionChangesOnlyItsPartAndConfirms) {
  struct Case {
    const char* action;
    uint64_t step;
    const char* reply;
    std::vector<uint64_t> failure_steps;  // the steps of the failures afterwards, in order
    const char* risk;
  };
  const Case cases[] = {
      {"Retry", 2, "\"Step failure cleared — will retry next run\"", {5}, "Standard"},
      {"Retry", 7, "\"Step failure cleared — will retry next run\"", {2, 5, 2}, "Standard"},
      {"Skip", 5, "\"Step will be skipped in future replays\"", {2, 5, 2, 5, 5, 5}, "Standard"},
      // A step beyond the pattern's last one is taken as given.
      {"Skip", 9999, "\"Step will be skipped in future replays\"", {2, 5, 2, 9999, 9999, 9999},
       "Standard"},
      {"Disable", 42, "\"Pattern set to Conservative mode — safer replay\"", {2, 5, 2},
       "Conservative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + std::to_string(c.step));
    store_memory("p1");
    clock_->advance(5ms);
    const uint64_t now = now_ms();
    const ipc::Reply r = act("p1", c.action, c.step);
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body, c.reply);

    const store::ReplayMemory m = store::load_replay_memory("p1");
    std::vector<uint64_t> steps;
    for (const auto& f : m.failures) steps.push_back(f.step_index);
    EXPECT_EQ(steps, c.failure_steps);
    EXPECT_EQ(m.risk_level, c.risk);
    EXPECT_EQ(m.run_count, 4u);
    EXPECT_EQ(m.successes, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(m.last_run, "20250313_170000");
    EXPECT_EQ(m.last_incomplete_step, std::optional<uint64_t>(3));
    // The entries of a skip: fixed fields, the time of the action.
    for (size_t i = 3; i < m.failures.size(); ++i) {
      const store::StepFailure& f = m.failures[i];
      EXPECT_EQ(f.step_index, c.step);
      EXPECT_EQ(f.action_type, "skip");
      EXPECT_EQ(f.label, std::nullopt);
      EXPECT_EQ(f.error, "user_skipped");
      EXPECT_EQ(f.ts, now);
      EXPECT_EQ(f.retry_count, 3u);
    }
  }
}

TEST_F(DiagnosticsTest, SkipTwiceThenRetryClearsAllOfThatStep) {
  store_memory("p1");
  ASSERT_TRUE(act("p1", "Skip", 4).ok);
  ASSERT_TRUE(act("p1", "Skip", 4).ok);
  EXPECT_NE(report("p1").body.find(R"("total_failures":9)"), std::string::npos);
  ASSERT_TRUE(act("p1", "Retry", 4).ok);
  EXPECT_NE(report("p1").body.find(R"("total_failures":3)"), std::string::npos);
}

TEST_F(DiagnosticsTest, AnActionOnAPatternWithoutMemoryWritesTheFreshRecordWithTheChange) {
  struct Case {
    const char* action;
    size_t failures;
    const char* risk;
  };
  for (const Case& c : {Case{"Retry", 0, "Standard"}, Case{"Skip", 3, "Standard"},
                        Case{"Disable", 0, "Conservative"}}) {
    SCOPED_TRACE(c.action);
    const std::string id = std::string("new-") + c.action;
    ASSERT_TRUE(act(id, c.action, 1).ok);
    ASSERT_TRUE(has(memory_file(id)));
    const store::ReplayMemory m = store::load_replay_memory(id);
    EXPECT_EQ(m.pattern_id, id);
    EXPECT_EQ(m.failures.size(), c.failures);
    EXPECT_EQ(m.risk_level, c.risk);
    EXPECT_EQ(m.run_count, 0u);
  }
  // Disable on a pattern already conservative says the same again.
  const ipc::Reply again = act("new-Disable", "Disable", 0);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.body, "\"Pattern set to Conservative mode — safer replay\"");
}

TEST_F(DiagnosticsTest, UnknownActionsAreRejectedWithoutTouchingTheMemory) {
  store_memory("p1");
  const std::string stored = get(memory_file("p1"));
  for (const std::string action :
       {"retry", "SKIP", "disable", "", " Skip", "Skip ", "Retry\n", "Reset", "Ｓkip"}) {
    SCOPED_TRACE(action);
    for (const std::string id : {"p1", "never-replayed"}) {
      const ipc::Reply r = act(id, action, 2);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.body, "Unknown action: " + action);
    }
  }
  EXPECT_EQ(get(memory_file("p1")), stored);
  EXPECT_FALSE(has(memory_file("never-replayed")));
}

TEST_F(DiagnosticsTest, ActionsAreRefusedWhileThePatternIsReplayed) {
  store_memory("p1");
  const std::string stored = get(memory_file("p1"));
  {
    const auto running = running_->mark("p1");
    for (const char* action : {"Retry", "Skip", "Disable"}) {
      const ipc::Reply r = act("p1", action, 2);
      EXPECT_FALSE(r.ok) << action;
      EXPECT_EQ(r.body, "A replay of this task is running") << action;
    }
    EXPECT_EQ(get(memory_file("p1")), stored);
    // The report is still answered, and other patterns are not held up.
    EXPECT_TRUE(report("p1").ok);
    EXPECT_TRUE(act("p2", "Disable", 0).ok);
  }
  EXPECT_TRUE(act("p1", "Disable", 0).ok);
  EXPECT_EQ(store::load_replay_memory("p1").risk_level, "Conservative");
}

TEST_F(DiagnosticsTest, AMemoryThatCannotBeSavedIsRejected) {
  // A folder in the way of the file.
  ASSERT_TRUE(fs::create_dirs(data() / memory_file("p1")).ok());
  const ipc::Reply r = act("p1", "Skip", 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Failed to write replay_memory/p1.json: Is a directory (os error 21)");
}

TEST_F(DiagnosticsTest, ArgumentErrorsAreTheDispatchersBeforeAnythingIsRead) {
  struct Case {
    const char* cmd;
    json::Object args;
    const char* error;
  };
  const Case cases[] = {
      {"get_diagnostic_report", {}, "invalid args `patternId` for command `get_diagnostic_report`"},
      {"get_diagnostic_report", {{"patternId", 3}}, "invalid args `patternId`"},
      {"apply_diagnostic_action", {{"action", "Skip"}, {"stepIndex", 1}},
       "invalid args `patternId` for command `apply_diagnostic_action`"},
      {"apply_diagnostic_action", {{"patternId", "p1"}, {"stepIndex", 1}},
       "invalid args `action`"},
      {"apply_diagnostic_action", {{"patternId", "p1"}, {"action", "Skip"}},
       "invalid args `stepIndex`"},
      {"apply_diagnostic_action", {{"patternId", "p1"}, {"action", "Skip"}, {"stepIndex", -1}},
       "invalid args `stepIndex`"},
      {"apply_diagnostic_action", {{"patternId", "p1"}, {"action", "Skip"}, {"stepIndex", "1"}},
       "invalid args `stepIndex`"},
      {"apply_diagnostic_action", {{"patternId", "p1"}, {"action", "Skip"}, {"stepIndex", 1.5}},
       "invalid args `stepIndex`"},
  };
  for (const Case& c : cases) {
    const ipc::Reply r = call(c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd;
    EXPECT_EQ(r.body.rfind(c.error, 0), 0u) << r.body;
  }
  EXPECT_FALSE(has("brain1/replay_memory"));
}

}  // namespace
}  // namespace orvela::replay
