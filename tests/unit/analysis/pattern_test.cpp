// The pattern pass: building, comparing with earlier recordings of the task, scoring, storing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis_support.h"
#include "recording/analysis.h"
#include "recording/pattern_build.h"
#include "recording/steps.h"
#include "store/pattern.h"
#include "store/pattern_store.h"

namespace orvela::recording {
namespace {

using store::BehaviorPattern;
using store::BehaviorStep;

// 2025-03-14 09:30:00.123 UTC.
inline constexpr uint64_t kStart = 1741944600123;

BehaviorStep typed_step(const std::string& title, std::optional<std::string> text) {
  BehaviorStep s;
  s.action_type = "type";
  s.window_title = title;
  s.typed_text = std::move(text);
  s.duration_ms = 100;
  return s;
}

BehaviorPattern earlier_pattern(const std::string& id, std::optional<std::string> hint,
                                std::vector<std::string> apps, std::vector<BehaviorStep> steps = {}) {
  BehaviorPattern p;
  p.id = id;
  p.task_hint = std::move(hint);
  p.app_sequence = std::move(apps);
  p.steps = std::move(steps);
  p.confidence = 0.3f;
  p.recording_count = 7;
  p.stability_score = 0.1f;
  return p;
}

class PatternPassTest : public testing::SessionTest {
 protected:
  void store_pattern(const BehaviorPattern& p) {
    ASSERT_TRUE(store::write_pattern_file(*pattern_store_, p).ok());
  }

  // Events in windows of the given applications, one click each, a second apart.
  void record_apps(const std::vector<std::string>& apps) {
    std::vector<std::string> lines;
    uint64_t ts = kStart;
    for (const std::string& app : apps) {
      lines.push_back(R"({"type":"WindowChange","title":"Doc - )" + app + R"(","url":null,"ts":)" +
                      std::to_string(ts) + "}");
      lines.push_back(R"({"type":"Click","x":10.0,"y":10.0,"button":"left","ts":)" + std::to_string(ts + 10) +
                      R"(,"label":null,"window":null})");
      ts += 1000;
    }
    write_events(lines);
  }

  std::optional<BehaviorPattern> built() {
    const std::string text = get("patterns/20250314093000123.json");
    if (text.empty()) return std::nullopt;
    auto p = store::deserialize_pattern(text);
    EXPECT_TRUE(p.ok()) << p.error();
    return p.ok() ? std::optional<BehaviorPattern>(p.value()) : std::nullopt;
  }
};

TEST_F(PatternPassTest, FirstRecordingOfATask) {
  record_apps({"Excel", "Excel", "Outlook", "Excel"});
  build_session_pattern(*pattern_store_, session_, std::string("Monthly report"), kStart);
  auto p = built();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, "20250314093000123");
  EXPECT_EQ(p->task_hint, "Monthly report");
  EXPECT_EQ(p->auto_name, "Monthly report");
  EXPECT_EQ(p->task_type, "Monthly report");
  EXPECT_EQ(p->dominant_app, "Excel");
  EXPECT_EQ(p->recorded_at, "14 Mar 2025, 09:30");
  EXPECT_EQ(p->time_of_day, "Morning");
  EXPECT_EQ(p->app_sequence, (std::vector<std::string>{"Excel", "Outlook", "Excel"}));
  ASSERT_EQ(p->steps.size(), 4u);
  EXPECT_EQ(p->total_duration_ms, 3000u);
  EXPECT_TRUE(p->variables.empty());
  EXPECT_EQ(p->recording_count, 1u);
  EXPECT_EQ(p->confidence, 0.5f);
  EXPECT_EQ(p->stability_score, 1.0f);
}

TEST_F(PatternPassTest, NoStepsNoPattern) {
  write_events({R"({"type":"Other","ts":5})"});
  build_session_pattern(*pattern_store_, session_, std::nullopt, kStart);
  EXPECT_FALSE(has("patterns/20250314093000123.json"));
  build_session_pattern(*pattern_store_, data() / "sessions" / "missing", std::nullopt, kStart);
  EXPECT_FALSE(has("patterns/20250314093000123.json"));
}

TEST_F(PatternPassTest, ThreeEarlierRecordingsOfTheSameHintAndApps) {
  for (const char* id : {"a", "b", "c"}) store_pattern(earlier_pattern(id, "Report", {"Excel", "Outlook"}));
  store_pattern(earlier_pattern("other", "Another task", {"Excel", "Outlook"}));
  record_apps({"Excel", "Outlook"});
  build_session_pattern(*pattern_store_, session_, std::string("Report"), kStart);
  auto p = built();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->recording_count, 4u);
  EXPECT_EQ(p->stability_score, 1.0f);
  EXPECT_EQ(p->confidence, std::min(0.5f + 0.1f * 4.0f, 1.0f));
  EXPECT_FLOAT_EQ(p->confidence, 0.9f);
}

TEST_F(PatternPassTest, PartlySimilarRecording) {
  store_pattern(earlier_pattern("a", "Report", {"Chrome", "Excel"}));
  record_apps({"Chrome", "Word", "Excel"});
  build_session_pattern(*pattern_store_, session_, std::string("Report"), kStart);
  auto p = built();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->recording_count, 2u);
  EXPECT_FLOAT_EQ(p->stability_score, 0.55f);
  EXPECT_EQ(p->confidence, std::min(0.5f + 0.05f * 2.0f, 0.8f));
  EXPECT_FLOAT_EQ(p->confidence, 0.6f);
}

TEST_F(PatternPassTest, EarlierPatternsWithoutApplications) {
  for (int n : {1, 8}) {
    SCOPED_TRACE(n);
    pattern_store_ = std::make_shared<store::PatternStore>();
    std::filesystem::remove_all(data() / "patterns");
    for (int i = 0; i < n; ++i) store_pattern(earlier_pattern("e" + std::to_string(i), "Report", {}));
    record_apps({"Excel"});
    build_session_pattern(*pattern_store_, session_, std::string("Report"), kStart);
    auto p = built();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->stability_score, 0.0f);
    EXPECT_FLOAT_EQ(p->confidence, n == 1 ? 0.4f : 0.1f);
  }
}

TEST_F(PatternPassTest, HintOfBlanksIsNamedLikeNoHintButMatchedByItsHint) {
  clock_->set_wall_ns(1741944600LL * 1000000000LL);  // 09:30
  store_pattern(earlier_pattern("blank", std::string("  "), {"Excel"}));
  BehaviorPattern same_name = earlier_pattern("named", std::nullopt, {"Excel"});
  same_name.task_type = "Morning Data Analysis Session \u00B7 09:30 AM";
  same_name.dominant_app = "Excel";
  store_pattern(same_name);
  record_apps({"Excel"});
  build_session_pattern(*pattern_store_, session_, std::string("  "), kStart);
  auto p = built();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->task_hint, "  ");
  EXPECT_EQ(p->auto_name, "Morning Data Analysis Session \u00B7 09:30 AM");
  EXPECT_EQ(p->recording_count, 2u);  // the blank hint only, not the pattern of the same name

  // Without a hint the same name and application decide: another session of the same start time.
  const std::filesystem::path other_session = data() / "sessions" / "20250314_093000_2";
  std::filesystem::create_directories(other_session);
  std::filesystem::copy_file(session_ / "events.jsonl", other_session / "events.jsonl");
  build_session_pattern(*pattern_store_, other_session, std::nullopt, kStart);
  auto q = store::deserialize_pattern(get("patterns/20250314093000124.json"));
  ASSERT_TRUE(q.ok()) << q.error();
  EXPECT_EQ(q.value().task_hint, std::nullopt);
  // The earlier hint-less pattern and the one just written (same start time, same name).
  EXPECT_EQ(q.value().recording_count, 3u);
}

TEST_F(PatternPassTest, UnreadableEarlierPatternFilesAreSkipped) {
  put("patterns/broken.json", "{not json");
  store_pattern(earlier_pattern("a", "Report", {"Excel"}));
  record_apps({"Excel"});
  build_session_pattern(*pattern_store_, session_, std::string("Report"), kStart);
  auto p = built();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->recording_count, 2u);
}

TEST_F(PatternPassTest, StartTimeBeyondTheClockTakesTheCurrentTime) {
  record_apps({"Excel"});
  build_session_pattern(*pattern_store_, session_, std::nullopt, UINT64_MAX);
  EXPECT_TRUE(has("patterns/20250314093000000.json"));
}

TEST_F(PatternPassTest, AnIdAlreadyTakenGivesTheNextFreeMillisecond) {
  record_apps({"Excel"});
  // An imported pattern already holds the millisecond after the start.
  store_pattern(earlier_pattern("20250314093000124", "Other", {"Word"}));
  build_session_pattern(*pattern_store_, session_, std::string("Report"), kStart);
  // Another session started in the same millisecond.
  const std::filesystem::path other_session = data() / "sessions" / "20250314_093000_2";
  std::filesystem::create_directories(other_session);
  std::filesystem::copy_file(session_ / "events.jsonl", other_session / "events.jsonl");
  build_session_pattern(*pattern_store_, other_session, std::string("Report"), kStart);
  for (const char* id : {"20250314093000123", "20250314093000124", "20250314093000125"}) {
    EXPECT_TRUE(has(std::string("patterns/") + id + ".json")) << id;
  }
  const std::string text = get("patterns/20250314093000125.json");
  auto second = store::deserialize_pattern(text);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value().id, "20250314093000125");
  EXPECT_EQ(second.value().recording_count, 2u) << "the first one is still there to compare with";
  auto other = store::deserialize_pattern(get("patterns/20250314093000124.json"));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other.value().task_hint, std::optional<std::string>("Other"));
}

TEST_F(PatternPassTest, ASessionAnalysedAgainReplacesItsOwnPattern) {
  store_pattern(earlier_pattern("a", "Report", {"Excel"}));
  record_apps({"Excel"});
  build_session_pattern(*pattern_store_, session_, std::string("Report"), kStart);
  build_session_pattern(*pattern_store_, session_, std::string("Report"), kStart);  // an analysis run again
  EXPECT_FALSE(has("patterns/20250314093000124.json"));
  auto p = built();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->recording_count, 2u) << "its own earlier pattern is not another recording";
}

TEST(SameTaskFilter, HintOrNameAndApplication) {
  BehaviorPattern p;
  p.task_hint = "Report";
  p.task_type = "T";
  p.dominant_app = "Excel";
  struct Case {
    const char* name;
    std::optional<std::string> hint;
    std::string type;
    std::string app;
    bool match;
  };
  const Case cases[] = {
      {"same hint", "Report", "x", "y", true},
      {"hint differs in case", "report", "T", "Excel", false},
      {"hint with a blank", "Report ", "T", "Excel", false},
      {"no hint, same type and app", std::nullopt, "T", "Excel", true},
      {"empty hint counts as none", "", "T", "Excel", true},
      {"no hint, other app", std::nullopt, "T", "Word", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_task_filter(c.hint, c.type, c.app, p), c.match);
  }
  BehaviorPattern no_hint = p;
  no_hint.task_hint.reset();
  EXPECT_FALSE(same_task_filter(std::string("Report"), "T", "Excel", no_hint));
}

TEST(PatternScore, SimilarityOfApplicationSequences) {
  using V = std::vector<std::string>;
  EXPECT_FLOAT_EQ(sequence_similarity(V{"Chrome", "Excel"}, V{"Chrome", "Word", "Excel"}), 0.55f);
  EXPECT_EQ(sequence_similarity(V{"A", "B"}, V{"A", "B"}), 1.0f);
  EXPECT_EQ(sequence_similarity(V{}, V{"A"}), 0.0f);
  EXPECT_EQ(sequence_similarity(V{"A"}, V{}), 0.0f);
  // Positions differ, applications are the same: only the overlap counts.
  EXPECT_FLOAT_EQ(sequence_similarity(V{"A", "B"}, V{"B", "A"}), 0.3f);
}

TEST(PatternScore, ConfidenceRows) {
  struct Case {
    float mean;
    uint32_t n;
    float confidence;
  };
  const Case cases[] = {
      {1.0f, 4, 0.5f + 0.1f * 4.0f},  {0.71f, 9, 1.0f},
      {0.7f, 2, 0.5f + 0.05f * 2.0f}, {0.7f, 9, 0.8f},
      {0.55f, 2, 0.5f + 0.05f * 2.0f}, {0.4f, 2, 0.5f - 0.05f * 2.0f},
      {0.0f, 2, 0.5f - 0.05f * 2.0f}, {0.0f, 9, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mean) + " n=" + std::to_string(c.n));
    EXPECT_EQ(pattern_confidence(c.mean, c.n), c.confidence);
  }
}

TEST(PatternVariables, TypedTextPairsAndSearchPages) {
  const std::vector<BehaviorStep> now = {typed_step("Find - Google Search - Chrome", "bob")};
  const BehaviorPattern typed = earlier_pattern(
      "a", "h", {}, {typed_step("x - App", "alice"), typed_step("x - App", "x"), typed_step("x - App", ""),
                     typed_step("x - App", "bob"), typed_step("x - App", std::nullopt)});
  EXPECT_EQ(pattern_variables({&typed}, now),
            (std::vector<std::string>{"input: 'alice' \u2192 'bob'", "input: 'x' \u2192 'bob'"}));

  const BehaviorPattern searched =
      earlier_pattern("b", "h", {}, {typed_step("cats - Google Search - Chrome", std::nullopt),
                                     typed_step("dogs - Google Search - Chrome", std::nullopt)});
  const BehaviorPattern other_sites =
      earlier_pattern("c", "h", {}, {typed_step("cats - Bing - Edge", std::nullopt),
                                     typed_step("cats - DuckDuckGo - Firefox", std::nullopt)});
  const BehaviorPattern same_search =
      earlier_pattern("d", "h", {}, {typed_step("Find - Google Search - Chrome", std::nullopt)});

  EXPECT_EQ(pattern_variables({&searched}, now), (std::vector<std::string>{"search_query"}));
  EXPECT_TRUE(pattern_variables({&other_sites}, now).empty());
  EXPECT_TRUE(pattern_variables({&same_search}, now).empty());
  // Back to back it stays once; with another variable between, twice.
  EXPECT_EQ(pattern_variables({&searched, &searched}, now), (std::vector<std::string>{"search_query"}));
  EXPECT_EQ(pattern_variables({&searched, &typed, &searched}, now),
            (std::vector<std::string>{"search_query", "input: 'alice' \u2192 'bob'", "input: 'x' \u2192 'bob'",
                                      "search_query"}));
}

TEST(PatternVariables, RunsOfEqualEntriesCollapse) {
  const std::vector<BehaviorStep> now = {typed_step("a", "new"), typed_step("a", "new")};
  const BehaviorPattern p = earlier_pattern("a", "h", {}, {typed_step("a", "old")});
  EXPECT_EQ(pattern_variables({&p, &p}, now), (std::vector<std::string>{"input: 'old' \u2192 'new'"}));
  EXPECT_EQ(collapse_runs({"Excel", "Excel", "Outlook", "Excel"}),
            (std::vector<std::string>{"Excel", "Outlook", "Excel"}));
}

}  // namespace
}  // namespace orvela::recording

namespace orvela::recording {
namespace {

// Where the task ended: the application in front at the stop when the task used it, "" when
// nothing was in front (its last window closed), unknown otherwise.
TEST(EndApp, IsTheApplicationInFrontAtTheStopWhenTheTaskUsedIt) {
  const std::vector<BehaviorStep> steps = {typed_step("Untitled 1 - Mousepad", "notes"),
                                           typed_step("Save As", "notes.txt")};
  struct Case {
    const char* what;
    std::optional<RecordedEnd> end;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no end line (an older log)", std::nullopt, std::nullopt},
      {"a window of the task", RecordedEnd{std::string("notes.txt - Mousepad"), {}}, std::string("Mousepad")},
      {"the task's last window closed", RecordedEnd{std::nullopt, {}}, std::string()},
      {"another program", RecordedEnd{std::string("Inbox - Mail"), {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(end_app_of(steps, c.end), c.expected);
  }
}

// The window the task ended in is kept beside an application it ended in: neither when the task
// ended with no window, in another program, or with an End line of an older version (no kind).
TEST(EndWindow, IsKeptWithTheApplicationTheTaskEndedIn) {
  struct Case {
    const char* what;
    std::optional<std::string> end_app;
    std::optional<RecordedEnd> end;
    std::optional<std::string> kind;
    std::optional<std::string> title;
  };
  const std::vector<Case> cases = {
      {"a dialog of the task", std::string("Mousepad"),
       RecordedEnd{std::string("Save As"), {}, std::string("dialog")}, std::string("dialog"), std::string("Save As")},
      {"a window of the task", std::string("Mousepad"),
       RecordedEnd{std::string("notes.txt - Mousepad"), {}, std::string("normal")}, std::string("normal"),
       std::string("notes.txt - Mousepad")},
      {"an older End line", std::string("Mousepad"), RecordedEnd{std::string("notes.txt - Mousepad"), {}},
       std::nullopt, std::nullopt},
      {"the task's last window closed", std::string(), RecordedEnd{std::nullopt, {}}, std::nullopt, std::nullopt},
      {"another program", std::nullopt, RecordedEnd{std::string("Inbox - Mail"), {}, std::string("normal")},
       std::nullopt, std::nullopt},
      {"no End line", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store::BehaviorPattern p;
    p.end_app = c.end_app;
    p.end_kind = "stale";
    p.end_title = "stale";
    set_end_window(p, c.end);
    EXPECT_EQ(p.end_kind, c.kind);
    EXPECT_EQ(p.end_title, c.title);
    // The fields are in the file only when known, and read back as they were.
    const std::string text = store::serialize_pattern(p);
    EXPECT_EQ(text.find("end_kind") != std::string::npos, c.kind.has_value()) << text;
    Result<store::BehaviorPattern> back = store::deserialize_pattern(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->end_kind, c.kind);
    EXPECT_EQ(back->end_title, c.title);
  }
}

}  // namespace
}  // namespace orvela::recording
