// Brain rules: rebuild counts, click outcomes, brain.json reading and writing, build_brain.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "own_services.h"
#include "base/ipc/command.h"
#include "patterns/brain_vision.h"
#include "patterns/commands.h"
#include "store/pattern.h"
#include "support/data_folder.h"
#include "support/helpers.h"

namespace orvela::patterns {
namespace {

using store::BehaviorPattern;
using store::BehaviorStep;

BehaviorStep step(std::string title, std::string action, std::vector<std::string> labels,
                  std::optional<std::string> typed = std::nullopt) {
  BehaviorStep s;
  s.window_title = std::move(title);
  s.action_type = std::move(action);
  s.click_labels = std::move(labels);
  s.typed_text = std::move(typed);
  return s;
}

BehaviorPattern pattern(std::string id, float confidence, std::vector<BehaviorStep> steps) {
  BehaviorPattern p;
  p.id = std::move(id);
  p.auto_name = "Task " + p.id;
  p.recorded_at = "14 Mar 2025, 09:30";
  p.time_of_day = "Morning";
  p.steps = std::move(steps);
  p.confidence = confidence;
  p.task_type = "note_taking";
  return p;
}

BrainRule rule(std::string app, std::string action, std::optional<std::string> target,
               uint32_t success, uint32_t fail, float confidence) {
  BrainRule r;
  r.trigger_app = std::move(app);
  r.action_type = std::move(action);
  if (target) r.trigger_labels = {*target};
  r.action_target = std::move(target);
  r.success_count = success;
  r.fail_count = fail;
  r.confidence = confidence;
  return r;
}

using testing::aside_files;

class BrainTest : public testing::DataFolderTest {
 protected:
  void add(const BehaviorPattern& p) { ASSERT_TRUE(store::write_pattern_file(*pattern_store_, p).ok()); }

  void add_notepad_save(float confidence = 0.8f) {
    add(pattern("20250314093000000", confidence, {step("Untitled - Notepad", "click", {"Save"})}));
  }

  ipc::Reply call(const std::string& cmd, json::Value args = json::Object{}) {
    ipc::CommandTable table;
    register_brain_and_group_commands(table, own_services(pattern_store_));
    EXPECT_NE(table.find(cmd), nullptr) << cmd;
    return testing::call_command(table, cmd, std::move(args));
  }
};

TEST_F(BrainTest, RebuildWithNothingWritesTheEmptyBrainWithTheTime) {
  const ipc::Reply reply = call("build_brain");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, R"({"last_updated":"14 Mar 2025, 09:30","rules_count":0})");
  EXPECT_EQ(get("brain.json"),
            "{\n  \"rules\": [],\n  \"total_replays\": 0,\n  \"last_updated\": \"14 Mar 2025, "
            "09:30\"\n}");
}

TEST_F(BrainTest, ARebuildThatCannotBeSavedIsAFailureNotARuleCount) {
  add_notepad_save();
  ASSERT_TRUE(fs::create_dirs(data() / "brain.json").ok());  // a folder in the way
  const Result<BrainKnowledge> rebuilt = rebuild_brain_rules(*pattern_store_);
  ASSERT_FALSE(rebuilt.ok());
  EXPECT_EQ(rebuilt.error(), "Failed to write brain.json: Is a directory (os error 21)");
  const ipc::Reply reply = call("build_brain");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Failed to write brain.json: Is a directory (os error 21)");
}

TEST_F(BrainTest, RebuildCountsEveryStepAgainAndClickOutcomesDropThePatternFactor) {
  add_notepad_save(0.8f);

  BrainKnowledge b = rebuild_brain_rules(*pattern_store_).value();
  ASSERT_EQ(b.rules.size(), 1u);
  EXPECT_EQ(get("brain.json"),
            "{\n"
            "  \"rules\": [\n"
            "    {\n"
            "      \"trigger_app\": \"Notepad\",\n"
            "      \"trigger_labels\": [\n"
            "        \"Save\"\n"
            "      ],\n"
            "      \"action_type\": \"click\",\n"
            "      \"action_target\": \"Save\",\n"
            "      \"typed_text\": null,\n"
            "      \"success_count\": 1,\n"
            "      \"fail_count\": 0,\n"
            "      \"confidence\": 0.4\n"
            "    }\n"
            "  ],\n"
            "  \"total_replays\": 0,\n"
            "  \"last_updated\": \"14 Mar 2025, 09:30\"\n"
            "}");

  clock_->advance(std::chrono::minutes(5));
  b = rebuild_brain_rules(*pattern_store_).value();
  EXPECT_EQ(b.last_updated, "14 Mar 2025, 09:35");
  EXPECT_EQ(b.rules[0].success_count, 2u);
  EXPECT_EQ(b.rules[0].fail_count, 0u);
  EXPECT_EQ(b.rules[0].confidence, 0.8f);

  record_click_failure("Notepad", "Save");
  b = load_brain();
  EXPECT_EQ(b.rules[0].fail_count, 1u);
  EXPECT_EQ(b.rules[0].confidence, 2.0f / 3.0f);
  EXPECT_EQ(b.last_updated, "14 Mar 2025, 09:35");  // outcomes do not stamp the time

  b = rebuild_brain_rules(*pattern_store_).value();
  EXPECT_EQ(b.rules[0].success_count, 3u);
  EXPECT_EQ(b.rules[0].confidence, 0.6f);
  EXPECT_NE(get("brain.json").find("\"confidence\": 0.6\n"), std::string::npos);

  record_click_success("Notepad", "Save");
  b = load_brain();
  EXPECT_EQ(b.rules[0].success_count, 4u);
  EXPECT_EQ(b.rules[0].confidence, 0.8f);  // 4 / 5

  const ipc::Reply reply = call("build_brain");
  EXPECT_EQ(reply.body, R"({"last_updated":"14 Mar 2025, 09:35","rules_count":1})");
}

TEST_F(BrainTest, DesktopAndOwnWindowsMakeNoRulesButOtherCasingDoes) {
  struct Case {
    const char* title;
    bool makes_rule;
  };
  const Case cases[] = {
      {"Program Manager", false},      {"Settings - Orvela", false}, {"Orvela", false},
      {"program manager", true},       {"Settings - orvela", true},  {"ORVELA", true},
      {"Orvela Notes - Editor", true}, {"  Orvela  ", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(brain_path());
    std::filesystem::remove_all(data() / "patterns");
    add(pattern("1", 1.0f, {step(c.title, "click", {"OK"})}));
    EXPECT_EQ(rebuild_brain_rules(*pattern_store_).value().rules.size(), c.makes_rule ? 1u : 0u) << c.title;
  }
}

TEST_F(BrainTest, TargetsMatchOnlyTheirOwnKind) {
  // A step without labels has no target and matches only a rule without one; a labelled step
  // never matches such a rule. Action types and applications must agree byte for byte.
  add(pattern("1", 1.0f,
              {step("a - Word", "scroll", {}), step("b - Word", "scroll", {"Page"}),
               step("c - Word", "scroll", {}), step("d - Word", "click", {"Page"}),
               step("e - word", "scroll", {})}));
  const BrainKnowledge b = rebuild_brain_rules(*pattern_store_).value();
  ASSERT_EQ(b.rules.size(), 4u);
  EXPECT_EQ(b.rules[0].trigger_app, "Word");
  EXPECT_EQ(b.rules[0].action_type, "scroll");
  EXPECT_EQ(b.rules[0].action_target, std::nullopt);
  EXPECT_EQ(b.rules[0].success_count, 2u);
  EXPECT_EQ(b.rules[0].confidence, 1.0f);
  EXPECT_EQ(b.rules[1].action_target, "Page");
  EXPECT_EQ(b.rules[1].action_type, "scroll");
  EXPECT_EQ(b.rules[2].action_type, "click");
  EXPECT_EQ(b.rules[3].trigger_app, "word");
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(b.rules[i].confidence, 0.5f) << i;
}

TEST_F(BrainTest, NewRuleKeepsAllLabelsAndFirstTypedTextIsCopiedOnce) {
  add(pattern("1", 0.6f,
              {step("x - Excel", "type", {"Cell", "Sheet"}),
               step("y - Excel", "type", {"Cell", "Other"}, "42"),
               step("z - Excel", "type", {"Cell"}, "43")}));
  const BrainKnowledge b = rebuild_brain_rules(*pattern_store_).value();
  ASSERT_EQ(b.rules.size(), 1u);
  const BrainRule& r = b.rules[0];
  EXPECT_EQ(r.trigger_labels, (std::vector<std::string>{"Cell", "Sheet"}));
  EXPECT_EQ(r.action_target, "Cell");
  EXPECT_EQ(r.typed_text, "42");
  EXPECT_EQ(r.success_count, 3u);
  EXPECT_EQ(r.confidence, 0.6f);
}

TEST_F(BrainTest, RuleMatchedByManyPatternsEndsWithTheLastPatternsFactor) {
  add(pattern("1", 0.9f, {step("a - Word", "click", {"Bold"})}));
  add(pattern("2", 0.3f, {step("b - Word", "click", {"Bold"})}));
  const BrainKnowledge b = rebuild_brain_rules(*pattern_store_).value();
  ASSERT_EQ(b.rules.size(), 1u);
  EXPECT_EQ(b.rules[0].success_count, 2u);
  EXPECT_EQ(b.rules[0].confidence, 0.3f);
}

TEST_F(BrainTest, RebuildSortsByConfidenceStablyAndKeepsTotalReplays) {
  BrainKnowledge stored;
  stored.total_replays = 17;
  stored.rules = {rule("A", "click", "a", 1, 0, 0.5f), rule("B", "click", "b", 1, 0, 0.9f),
                  rule("C", "click", "c", 1, 0, 0.5f), rule("D", "click", "d", 1, 0, 0.2f)};
  save_brain(stored);
  // New rules of confidence 0.5 follow the stored ones of that confidence, in creation order.
  add(pattern("1", 1.0f, {step("e - E", "click", {"e"}), step("f - F", "click", {"f"})}));
  BrainKnowledge b = rebuild_brain_rules(*pattern_store_).value();
  std::vector<std::string> apps;
  for (const BrainRule& r : b.rules) apps.push_back(r.trigger_app);
  EXPECT_EQ(apps, (std::vector<std::string>{"B", "A", "C", "E", "F", "D"}));
  EXPECT_EQ(b.total_replays, 17u);
  // And again: equal confidences keep their order across rebuilds.
  std::filesystem::remove_all(data() / "patterns");
  b = rebuild_brain_rules(*pattern_store_).value();
  apps.clear();
  for (const BrainRule& r : b.rules) apps.push_back(r.trigger_app);
  EXPECT_EQ(apps, (std::vector<std::string>{"B", "A", "C", "E", "F", "D"}));
  record_click_success("D", "d");
  record_click_failure("A", "a");
  b = load_brain();
  EXPECT_EQ(b.total_replays, 17u);
  // Outcomes change confidences in place without sorting.
  EXPECT_EQ(b.rules.back().trigger_app, "D");
  EXPECT_EQ(b.rules.back().confidence, 1.0f);
  EXPECT_EQ(b.rules[1].confidence, 0.5f);
}

TEST_F(BrainTest, RebuildUpdatesTheFirstOfDuplicateRules) {
  BrainKnowledge stored;
  stored.rules = {rule("Word", "click", "x", 1, 0, 0.1f), rule("Word", "click", "Save", 1, 0, 0.3f),
                  rule("Word", "click", "Save", 1, 0, 0.2f)};
  save_brain(stored);
  add(pattern("1", 1.0f, {step("a - Word", "click", {"Save"})}));
  const BrainKnowledge b = rebuild_brain_rules(*pattern_store_).value();
  ASSERT_EQ(b.rules.size(), 3u);
  EXPECT_EQ(b.rules[0].success_count, 2u);
  EXPECT_EQ(b.rules[0].confidence, 1.0f);
  EXPECT_EQ(b.rules[1].success_count, 1u);
  EXPECT_EQ(b.rules[1].confidence, 0.2f);
  EXPECT_EQ(b.rules[2].action_target, "x");
}

TEST_F(BrainTest, LongRuleListsSortStably) {
  BrainKnowledge stored;
  std::vector<std::string> high;
  std::vector<std::string> low;
  for (int i = 0; i < 60; ++i) {
    const std::string app = "App" + std::to_string(i);
    const float c = (i * 7) % 3 == 0 ? 0.4f : 0.5f;
    stored.rules.push_back(rule(app, "click", "x", 1, 0, c));
    (c == 0.5f ? high : low).push_back(app);
  }
  save_brain(stored);
  const BrainKnowledge b = rebuild_brain_rules(*pattern_store_).value();
  std::vector<std::string> apps;
  for (const BrainRule& r : b.rules) apps.push_back(r.trigger_app);
  high.insert(high.end(), low.begin(), low.end());
  EXPECT_EQ(apps, high);
}

TEST_F(BrainTest, ClickOutcomesChangeOnlyTheFirstMatchingClickRule) {
  struct Case {
    const char* name;
    const char* app;
    const char* label;
    bool success;
    // Expected counts of the three rules afterwards.
    uint32_t s0, f0, s1, f1, s2, f2;
    float c0;
  };
  // rules: [0] Word/click/Save 3-1, [1] Word/click/Save 5-0 (a duplicate), [2] Word/type/Save
  const Case cases[] = {
      {"failure", "Word", "Save", false, 3, 2, 5, 0, 0, 0, 0.6f},
      {"success", "Word", "Save", true, 4, 1, 5, 0, 0, 0, 0.8f},
      {"other app", "Excel", "Save", false, 3, 1, 5, 0, 0, 0, 0.25f},
      {"other label", "Word", "save", true, 3, 1, 5, 0, 0, 0, 0.25f},
  };
  for (const Case& c : cases) {
    BrainKnowledge stored;
    stored.rules = {rule("Word", "click", "Save", 3, 1, 0.25f),
                    rule("Word", "click", "Save", 5, 0, 0.1f),
                    rule("Word", "type", "Save", 0, 0, 0.7f)};
    save_brain(stored);
    if (c.success) {
      record_click_success(c.app, c.label);
    } else {
      record_click_failure(c.app, c.label);
    }
    const BrainKnowledge b = load_brain();
    ASSERT_EQ(b.rules.size(), 3u) << c.name;
    EXPECT_EQ(b.rules[0].success_count, c.s0) << c.name;
    EXPECT_EQ(b.rules[0].fail_count, c.f0) << c.name;
    EXPECT_EQ(b.rules[0].confidence, c.c0) << c.name;
    EXPECT_EQ(b.rules[1].success_count, c.s1) << c.name;
    EXPECT_EQ(b.rules[1].fail_count, c.f1) << c.name;
    EXPECT_EQ(b.rules[1].confidence, 0.1f) << c.name;
    EXPECT_EQ(b.rules[2].success_count, c.s2) << c.name;
    EXPECT_EQ(b.rules[2].fail_count, c.f2) << c.name;
  }
}

TEST_F(BrainTest, ClickRuleWithoutTargetNeverMatchesAClickOutcome) {
  BrainKnowledge stored;
  stored.rules = {rule("Word", "click", std::nullopt, 1, 0, 0.5f)};
  save_brain(stored);
  record_click_failure("Word", "");
  EXPECT_EQ(load_brain().rules[0].fail_count, 0u);
}

TEST_F(BrainTest, FailureOnARuleWithoutSuccessesGivesZero) {
  BrainKnowledge stored;
  stored.rules = {rule("Word", "click", "Save", 0, 0, 0.9f)};
  save_brain(stored);
  record_click_failure("Word", "Save");
  const BrainKnowledge b = load_brain();
  EXPECT_EQ(b.rules[0].fail_count, 1u);
  EXPECT_EQ(b.rules[0].confidence, 0.0f);
}

TEST_F(BrainTest, ClickOutcomeWithoutARuleStillWritesTheFile) {
  record_click_success("Word", "Save");
  EXPECT_EQ(get("brain.json"),
            "{\n  \"rules\": [],\n  \"total_replays\": 0,\n  \"last_updated\": \"\"\n}");
  put("brain.json", R"({"rules":[],"total_replays":4,"last_updated":"x"})");
  record_click_failure("Word", "Save");
  EXPECT_EQ(get("brain.json"),
            "{\n  \"rules\": [],\n  \"total_replays\": 4,\n  \"last_updated\": \"x\"\n}");
}

TEST_F(BrainTest, CountersWrapAt32Bits) {
  BrainKnowledge stored;
  stored.rules = {rule("Word", "click", "Save", 0xFFFFFFFFu, 1, 0.5f)};
  save_brain(stored);
  add(pattern("1", 1.0f, {step("a - Word", "click", {"Save"})}));
  const BrainKnowledge b = rebuild_brain_rules(*pattern_store_).value();
  EXPECT_EQ(b.rules[0].success_count, 0u);
  EXPECT_EQ(b.rules[0].confidence, 0.0f);  // 0 / max(0 + 1, 1)
}

TEST_F(BrainTest, RebuildDividesByTheWrappedSumOfTheCounters) {
  struct Case {
    uint32_t success;  // stored; the rebuild adds one
    uint32_t fail;
    float expected;
  };
  const Case cases[] = {
      // 0xFFFFFFFF + 1 wraps to 0, so the divisor is max(0, 1) = 1.
      {0xFFFFFFFEu, 1, static_cast<float>(0xFFFFFFFFu) * 0.5f},
      // 6 + 0xFFFFFFFB wraps to 1.
      {5, 0xFFFFFFFBu, 6.0f * 0.5f},
      {1, 2, 2.0f / 4.0f * 0.5f},
  };
  for (const Case& c : cases) {
    BrainKnowledge stored;
    stored.rules = {rule("Word", "click", "Save", c.success, c.fail, 0.1f)};
    save_brain(stored);
    add(pattern("1", 0.5f, {step("a - Word", "click", {"Save"})}));
    const BrainKnowledge b = rebuild_brain_rules(*pattern_store_).value();
    ASSERT_EQ(b.rules.size(), 1u);
    EXPECT_EQ(b.rules[0].success_count, c.success + 1);
    EXPECT_EQ(b.rules[0].fail_count, c.fail);
    EXPECT_EQ(b.rules[0].confidence, c.expected) << c.success << " " << c.fail;
  }
}

TEST_F(BrainTest, LoadBrainForms) {
  struct Case {
    const char* doc;
    size_t rules;
    uint32_t total;
  };
  const Case cases[] = {
      {R"({"rules":[{"trigger_app":"W","trigger_labels":[],"action_type":"click","success_count":1,"fail_count":0,"confidence":1,"x":{"y":[1]}}],"total_replays":2,"last_updated":""})",
       1, 2},
      {R"([[["W",["S"],"click","S",null,2,1,0.5]],3,"d"])", 1, 3},
      {R"({"rules":[],"total_replays":5,"last_updated":""}   )", 0, 5},
      {R"({"rules":[],"total_replays":5,"last_updated":""} x)", 0, 0},
      {R"({"rules":[],"total_replays":5})", 0, 0},
      {R"({"rules":[],"total_replays":5,"total_replays":5,"last_updated":""})", 0, 0},
      {R"([[["W",["S"],"click","S",null,2,1]],3,"d"])", 0, 0},
      {R"({"rules":[{"trigger_app":"W","trigger_labels":[],"action_type":"click","action_target":null,"typed_text":null,"success_count":1,"fail_count":0,"confidence":null}],"total_replays":2,"last_updated":""})",
       0, 0},
      {"", 0, 0},
      {"\xEF\xBB\xBF{\"rules\":[],\"total_replays\":5,\"last_updated\":\"\"}", 0, 0},
  };
  for (const Case& c : cases) {
    put("brain.json", c.doc);
    const BrainKnowledge b = load_brain();
    EXPECT_EQ(b.rules.size(), c.rules) << c.doc;
    EXPECT_EQ(b.total_replays, c.total) << c.doc;
  }
  put("brain.json", cases[0].doc);
  const BrainKnowledge b = load_brain();
  EXPECT_EQ(b.rules[0].action_target, std::nullopt);
  EXPECT_EQ(b.rules[0].confidence, 1.0f);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(BrainTest, UnreadableBrainIsSetAsideBeforeItIsReplaced) {
  put("brain.json", R"({"rules": [broken)");
  add_notepad_save(0.8f);
  const BrainKnowledge b = rebuild_brain_rules(*pattern_store_).value();
  EXPECT_EQ(b.rules.size(), 1u);
  EXPECT_EQ(b.rules[0].success_count, 1u);
  const auto aside = aside_files(data(), "brain.json");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0], "brain.json.unreadable-1741944600000");
  EXPECT_EQ(get(aside[0]), R"({"rules": [broken)");
  EXPECT_EQ(log_lines().size(), 1u);

  // The same for a click outcome.
  clock_->advance(std::chrono::milliseconds(1));
  put("brain.json", "nope");
  record_click_failure("Notepad", "Save");
  EXPECT_EQ(aside_files(data(), "brain.json").size(), 2u);
  EXPECT_TRUE(load_brain().rules.empty());
}

TEST_F(BrainTest, ConfidenceStaysFiniteSoTheFileReadsBack) {
  // A pattern confidence beyond the 32-bit range reads as infinity; the rule keeps the largest
  // finite value instead of being written as null.
  put("patterns/1.json",
      store::serialize_pattern(pattern("1", 0.5f, {step("a - Word", "click", {"Go"})})));
  std::string text = get("patterns/1.json");
  const size_t at = text.find("\"confidence\": 0.5");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, std::string("\"confidence\": 0.5").size(), "\"confidence\": 1e39");
  put("patterns/1.json", text);
  ASSERT_TRUE(std::isinf(store::load_all_patterns(*pattern_store_).at(0).confidence));

  BrainKnowledge b = rebuild_brain_rules(*pattern_store_).value();
  ASSERT_EQ(b.rules.size(), 1u);
  EXPECT_EQ(b.rules[0].confidence, std::numeric_limits<float>::max());
  b = load_brain();
  ASSERT_EQ(b.rules.size(), 1u);
  EXPECT_EQ(b.rules[0].confidence, std::numeric_limits<float>::max());

  // A second rebuild: ratio 1 times infinity is clamped again.
  b = rebuild_brain_rules(*pattern_store_).value();
  EXPECT_EQ(b.rules[0].success_count, 2u);
  EXPECT_EQ(load_brain().rules.size(), 1u);

  // A stored rule with an out-of-range confidence, and save_brain with non-finite values.
  BrainKnowledge odd;
  odd.rules = {rule("A", "click", "a", 1, 0, std::numeric_limits<float>::infinity()),
               rule("B", "click", "b", 1, 0, -std::numeric_limits<float>::infinity()),
               rule("C", "click", "c", 1, 0, std::numeric_limits<float>::quiet_NaN())};
  save_brain(odd);
  b = load_brain();
  ASSERT_EQ(b.rules.size(), 3u);
  EXPECT_EQ(b.rules[0].confidence, std::numeric_limits<float>::max());
  EXPECT_EQ(b.rules[1].confidence, -std::numeric_limits<float>::max());
  EXPECT_EQ(b.rules[2].confidence, 0.0f);
}

TEST_F(BrainTest, ConcurrentClickOutcomesAreAllCounted) {
  BrainKnowledge stored;
  stored.rules = {rule("Word", "click", "Save", 0, 0, 0.0f)};
  save_brain(stored);
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        if (t % 2 == 0) {
          record_click_success("Word", "Save");
        } else {
          record_click_failure("Word", "Save");
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  const BrainKnowledge b = load_brain();
  EXPECT_EQ(b.rules[0].success_count, 50u);
  EXPECT_EQ(b.rules[0].fail_count, 50u);
  EXPECT_EQ(b.rules[0].confidence, 0.5f);
}

}  // namespace
}  // namespace orvela::patterns
