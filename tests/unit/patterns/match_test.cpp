// Pattern commands: listing, matching, insight, file variables, export and import, the
// foreground window, and the background match.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "own_services.h"
#include "base/ipc/command.h"
#include "base/json/record.h"
#include "desktop/foreground.h"
#include "patterns/commands.h"
#include "patterns/commands_patterns.h"
#include "platform/sim/sim_desktop.h"
#include "store/pattern.h"
#include "support/data_folder.h"
#include "support/helpers.h"

namespace orvela::patterns {
namespace {

using store::BehaviorPattern;
using store::BehaviorStep;
using Patterns = std::vector<BehaviorPattern>;

struct StepSpec {
  std::string title;
  std::optional<std::string> typed;
};

BehaviorStep step(const StepSpec& s) {
  BehaviorStep st;
  st.ts = 1741944600000;
  st.duration_ms = 1200;
  st.window_title = s.title;
  st.action_type = s.typed ? "type" : "click";
  st.typed_text = s.typed;
  return st;
}

BehaviorPattern pattern(std::string id, float confidence, std::vector<StepSpec> steps,
                        std::string task_type = "Spreadsheet Work") {
  BehaviorPattern p;
  p.id = std::move(id);
  p.auto_name = "Task " + p.id;
  p.recorded_at = "14 Mar 2025, 09:30";
  p.time_of_day = "Morning";
  for (const StepSpec& s : steps) p.steps.push_back(step(s));
  p.variables = {"typed text"};
  p.total_duration_ms = 1200 * p.steps.size();
  p.confidence = confidence;
  p.app_sequence = {"Excel"};
  p.dominant_app = "Excel";
  p.task_type = std::move(task_type);
  p.recording_count = 1;
  p.stability_score = 0.7f;
  return p;
}

class PatternCommandsTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    Services services = own_services(pattern_store_);
    services.last_match = last_match_;
    services.platform = [] { return platform::current(); };
    services.desktop_memory = memory_;
    register_pattern_commands(table_, services);
    desktop_ = std::dynamic_pointer_cast<platform::sim::SimDesktop>(platform_.windows);
    ASSERT_TRUE(desktop_);
  }

  void save(const BehaviorPattern& p) { ASSERT_TRUE(store::write_pattern_file(*pattern_store_, p).ok()); }

  ipc::Reply call(const std::string& cmd, json::Object args = {}) {
    return testing::call_command(table_, cmd, json::Value(std::move(args)));
  }

  std::string ok_body(const std::string& cmd, json::Object args = {}) {
    ipc::Reply r = call(cmd, std::move(args));
    EXPECT_TRUE(r.ok) << cmd << " rejected: " << r.body;
    return r.body;
  }

  std::vector<std::string> pattern_files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(store::patterns_dir())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ipc::CommandTable table_;
  LastMatchSlot last_match_ = make_shared_guarded<std::optional<LastPatternMatch>>();
  // The window taken for the one in front, remembered for this test alone.
  std::shared_ptr<desktop::DesktopMemory> memory_ = std::make_shared<desktop::DesktopMemory>();
  std::shared_ptr<platform::sim::SimDesktop> desktop_;
};

// ---- Registration and arguments -------------------------------------------------------------

TEST_F(PatternCommandsTest, RegistersExactlyTheCommandsWithTheirArgumentKeys) {
  EXPECT_EQ(table_.names(),
            (std::vector<std::string>{"export_patterns", "get_active_window", "get_adapter_status",
                                      "get_file_variables", "get_pattern_insight", "get_patterns",
                                      "get_replay_memory", "import_patterns", "match_pattern",
                                      "set_risk_level"}));
  for (const auto& name : table_.names()) EXPECT_EQ(table_.find(name)->run, ipc::Run::Sync);

  struct Case {
    std::string cmd;
    json::Object args;
    std::string rejection;
  };
  const std::vector<Case> cases = {
      {"match_pattern",
       {},
       "invalid args `windowTitle` for command `match_pattern`: command "
       "match_pattern missing required key windowTitle"},
      {"match_pattern",
       {{"windowTitle", "x"}},
       "invalid args `typedText` for command `match_pattern`: command match_pattern missing "
       "required key typedText"},
      {"get_pattern_insight",
       {},
       "invalid args `taskType` for command `get_pattern_insight`: "
       "command get_pattern_insight missing required key taskType"},
      {"import_patterns",
       {},
       "invalid args `data` for command `import_patterns`: command "
       "import_patterns missing required key data"},
      {"get_file_variables",
       {},
       "invalid args `patternId` for command `get_file_variables`: "
       "command get_file_variables missing required key patternId"},
      {"set_risk_level",
       {{"patternId", "p1"}},
       "invalid args `risk` for command "
       "`set_risk_level`: command set_risk_level "
       "missing required key risk"},
      {"get_replay_memory",
       {},
       "invalid args `patternId` for command `get_replay_memory`: "
       "command get_replay_memory missing required key patternId"},
  };
  for (const Case& c : cases) {
    ipc::Reply r = call(c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd;
    EXPECT_EQ(r.body, c.rejection);
  }
  // A mistyped first argument is the one reported, and nothing runs.
  ipc::Reply r = call("match_pattern", {{"windowTitle", 5}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.body.starts_with("invalid args `windowTitle` for command `match_pattern`: "))
      << r.body;
}

// ---- Empty data folder ----------------------------------------------------------------------

TEST_F(PatternCommandsTest, NoPatternFilesGivesEmptyReplies) {
  EXPECT_EQ(ok_body("get_patterns"), "[]");
  EXPECT_EQ(ok_body("match_pattern", {{"windowTitle", ""}, {"typedText", ""}}), "null");
  EXPECT_EQ(ok_body("get_pattern_insight", {{"taskType", "Spreadsheet Work"}}),
            R"({"status":"no_data"})");
  EXPECT_EQ(ok_body("export_patterns"), R"("[]")");
  EXPECT_EQ(ok_body("get_file_variables", {{"patternId", "1"}}), "[]");
}

// ---- The matcher ----------------------------------------------------------------------------

struct ScoreCase {
  const char* name;
  float confidence;
  std::vector<StepSpec> steps;
  std::string title;
  std::string typed;
  double score;  // the 32-bit score, widened
  bool matched;
};

TEST(BestPatternMatch, ScoresAtTheirThresholds) {
  const std::vector<ScoreCase> cases = {
      {"confidence below 0.3 takes no part",
       0.29f,
       {{"Book1 - Excel", "x"}},
       "Book1 - Excel",
       "x",
       0.0,
       false},
      {"confidence 0.3, title only: exactly 0.15 is not enough",
       0.3f,
       {{"Book1 - Excel"}, {"Book1 - Excel"}},
       "Book1 - Excel",
       "",
       0.15000000596046448,
       false},
      {"confidence 0.3 with typed text passes",
       0.3f,
       {{"Book1 - Excel", "total"}},
       "Book1 - Excel",
       "total",
       0.24000000953674316,
       true},
      {"a pattern without steps scores 0", 1.0f, {}, "", "", 0.0, false},
      {"empty title is contained in every step title",
       0.8f,
       {{"Book1 - Excel"}},
       "",
       "",
       0.4000000059604645,
       true},
      {"empty step title is contained in every title",
       0.8f,
       {{""}},
       "Anything",
       "",
       0.4000000059604645,
       true},
      {"step title inside the given title",
       0.8f,
       {{"Excel"}},
       "Book1 - Excel",
       "",
       0.4000000059604645,
       true},
      {"case counts", 0.8f, {{"Book1 - Excel"}}, "book1 - excel", "", 0.0, false},
      {"empty typed text earns no typed points", 0.8f, {{"Other", "abc"}}, "Mail", "", 0.0, false},
      {"typed text must be inside the step's", 0.8f, {{"Other", "ab"}}, "Mail", "abc", 0.0, false},
      {"typed points alone", 0.8f, {{"Other", "xabcx"}}, "Mail", "abc", 0.24000000953674316, true},
      {"32-bit arithmetic: 1.3 / 2 * 0.75",
       0.75f,
       {{"Book1", "sum"}, {"Book1"}},
       "Book1",
       "sum",
       0.48749998211860657,
       true},
      {"32-bit arithmetic: 1.0 / 3 * 0.9",
       0.9f,
       {{"A"}, {"A"}, {"B"}},
       "A",
       "",
       0.30000001192092896,
       true},
      {"repeated texts: points added step by step in order",
       0.7f,
       {{"Mail", "re"}, {"Other", "re"}, {"Mail"}, {"Mail", "re"}, {"Other", "x"}, {"Mail", "re"}},
       "Mail",
       "re",
       0.37333330512046814,
       true},
  };
  for (const ScoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BehaviorPattern p = pattern("1", c.confidence, c.steps);
    if (c.confidence >= kMinPatternConfidence) {
      EXPECT_EQ(static_cast<double>(pattern_match_score(c.title, c.typed, p)), c.score);
    }
    // Held patterns are scored from their packed texts: to the same bit.
    const std::vector<uint32_t> packed = store::StepTexts::pack(p);
    EXPECT_EQ(pattern_match_score(c.title, c.typed, store::StepTexts(packed.data())),
              pattern_match_score(c.title, c.typed, p));
    auto best = best_pattern_match(c.title, c.typed, Patterns{p});
    ASSERT_EQ(best.has_value(), c.matched);
    if (best) {
      EXPECT_EQ(static_cast<double>(best->second), c.score);
      EXPECT_EQ(best->first.id, "1");
    }
  }
}

TEST(BestPatternMatch, EarlierPatternWinsATieAndHigherScoreWins) {
  const auto a = pattern("a", 0.8f, {{"Mail"}});
  const auto b = pattern("b", 0.8f, {{"Mail"}});
  const auto c = pattern("c", 0.9f, {{"Mail"}});
  const auto low = pattern("low", 0.29f, {{"Mail", "x"}});
  EXPECT_EQ(best_pattern_match("Mail", "", Patterns{a, b})->first.id, "a");
  EXPECT_EQ(best_pattern_match("Mail", "", Patterns{b, a})->first.id, "b");
  EXPECT_EQ(best_pattern_match("Mail", "", Patterns{a, c, b})->first.id, "c");
  EXPECT_EQ(best_pattern_match("Mail", "x", Patterns{low, a})->first.id, "a");
}

TEST(BestPatternMatch, ChosenPatternIsAFullCopy) {
  auto p = pattern("1", 0.9f, {{"Mail", "hello"}});
  p.steps[0].click_x = 10.5;
  p.steps[0].drag_path = {{1.0, 2.0}};
  p.steps[0].typed_keys = {"Enter"};
  p.task_hint = "hint";
  auto best = best_pattern_match("Mail", "", Patterns{p});
  ASSERT_TRUE(best);
  EXPECT_EQ(json::to_compact(best->first), json::to_compact(p));
  EXPECT_EQ(json::to_compact(clone_steps(p.steps)), json::to_compact(p.steps));
}

TEST_F(PatternCommandsTest, MatchPatternRepliesTheWinnerWithWidenedFloats) {
  auto p = pattern("20250314093000123", 0.6f, {{"Inbox - Mail"}}, "Email");
  p.auto_name = "Send report";
  p.variables = {"a", "b"};
  save(p);
  save(pattern("20250314093000999", 0.29f, {{"Inbox - Mail", "hi"}}));
  EXPECT_EQ(ok_body("match_pattern", {{"windowTitle", "Inbox - Mail"}, {"typedText", "hi"}}),
            R"({"confidence":0.30000001192092896,"pattern_id":"20250314093000123",)"
            R"("stability":0.699999988079071,"task":"Send report","task_type":"Email",)"
            R"("variables":["a","b"]})");
  EXPECT_EQ(ok_body("match_pattern", {{"windowTitle", "Calendar"}, {"typedText", "x"}}), "null");
}

// ---- Background match -----------------------------------------------------------------------

TEST_F(PatternCommandsTest, BackgroundMatchFillsTheSlotOnlyAboveThreshold) {
  // Title points alone reach half the confidence: 0.6 gives exactly 0.3, which is not above it.
  save(pattern("1", 0.6f, {{"Inbox - Mail", "typed"}}));
  last_match_->set(LastPatternMatch{"earlier", 0.5f});
  background_pattern_match(*pattern_store_, "Inbox - Mail", last_match_);
  ASSERT_TRUE(last_match_->get());
  EXPECT_EQ(last_match_->get()->task, "earlier");

  // Typed points never count in the background.
  save(pattern("2", 0.62f, {{"Other", "Inbox - Mail"}}));
  background_pattern_match(*pattern_store_, "Inbox - Mail", last_match_);
  EXPECT_EQ(last_match_->get()->task, "earlier");

  save(pattern("3", 0.62f, {{"Inbox - Mail"}}));
  background_pattern_match(*pattern_store_, "Inbox - Mail", last_match_);
  ASSERT_TRUE(last_match_->get());
  EXPECT_EQ(last_match_->get()->task, "Task 3");
  EXPECT_EQ(last_match_->get()->confidence, 0.5f * 0.62f);

  // No winner leaves the slot as it is.
  background_pattern_match(*pattern_store_, "Calendar", last_match_);
  EXPECT_EQ(last_match_->get()->task, "Task 3");
}

// ---- Listing --------------------------------------------------------------------------------

TEST_F(PatternCommandsTest, GetPatternsListsReadableFilesInNameOrderAsRecords) {
  auto a = pattern("b2", 0.85f, {{"Mail", "hi"}});
  save(a);
  save(pattern("a1", 0.5f, {}));
  put("patterns/broken.json", "{");
  put("patterns/notes.txt", "x");
  const std::string body = ok_body("get_patterns");
  auto list = json::read<std::vector<BehaviorPattern>>(body);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "a1");
  EXPECT_EQ((*list)[1].id, "b2");
  // Compact records: keys in declaration order, 32-bit floats in their shortest form.
  EXPECT_TRUE(body.starts_with(R"([{"id":"a1","task_hint":null,"auto_name":"Task a1",)")) << body;
  EXPECT_NE(body.find(R"("confidence":0.85,)"), std::string::npos) << body;
  EXPECT_EQ(body.find('\n'), std::string::npos);
}

// ---- Insight --------------------------------------------------------------------------------

struct InsightCase {
  float confidence;
  uint32_t recording_count;
  std::string status;
  std::string message;
};

TEST_F(PatternCommandsTest, InsightStatusFollowsThe32BitThresholds) {
  const std::string learning = "Still learning. Record ";
  const std::vector<InsightCase> cases = {
      {0.9f, 1, "ready_to_automate",
       "Algorithm fully learned this task. Ready to replay automatically."},
      {1.0f, 1, "ready_to_automate",
       "Algorithm fully learned this task. Ready to replay automatically."},
      {0.89999f, 0, "learning", learning + "10 more times to improve."},
      {0.6f, 0, "learning", learning + "10 more times to improve."},
      {0.6f, 3, "learning", learning + "7 more times to improve."},
      {0.6f, 9, "learning", learning + "1 more times to improve."},
      {0.6f, 10, "learning", learning + "1 more times to improve."},
      {0.6f, 25, "learning", learning + "1 more times to improve."},
      {0.59f, 1, "needs_more_data",
       "Record this task a few more times to help the algorithm learn."},
      {0.21f, 1, "needs_more_data",
       "Record this task a few more times to help the algorithm learn."},
      {0.2f, 1, "too_unpredictable",
       "This task is different every time. Cannot be automated reliably."},
      {0.0f, 1, "too_unpredictable",
       "This task is different every time. Cannot be automated reliably."},
  };
  for (const InsightCase& c : cases) {
    SCOPED_TRACE(c.confidence);
    auto p = pattern("1", c.confidence, {{"Mail"}}, "Email");
    p.recording_count = c.recording_count;
    // Through the file, as the command reads it: the confidence is written in its shortest
    // 32-bit form and read back as that float.
    save(p);
    auto v = json::parse(ok_body("get_pattern_insight", {{"taskType", "Email"}}));
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->find("status")->as_string(), c.status);
    EXPECT_EQ(v->find("message")->as_string(), c.message);
    EXPECT_EQ(v->find("recording_count")->as_u64(), c.recording_count);
  }
}

TEST_F(PatternCommandsTest, InsightDecidesOnTheLastPatternOfTheTypeAndRepliesAllKeys) {
  auto later = pattern("20250314093000200", 0.7f, {{"Mail"}}, "Email");
  later.recording_count = 4;
  later.stability_score = 0.3f;
  later.app_sequence = {"Mail", "Excel"};
  later.variables = {};
  save(pattern("20250314093000100", 0.95f, {{"Mail"}}, "Email"));
  save(later);
  save(pattern("20250314093000300", 0.95f, {{"Mail"}}, "Email "));
  EXPECT_EQ(ok_body("get_pattern_insight", {{"taskType", "Email"}}),
            R"({"app_sequence":["Mail","Excel"],"auto_name":"Task 20250314093000200",)"
            R"("confidence":0.699999988079071,"dominant_app":"Excel",)"
            R"("message":"Still learning. Record 6 more times to improve.",)"
            R"("recording_count":4,"stability":0.30000001192092896,"status":"learning",)"
            R"("task_type":"Email","time_of_day":"Morning","variables":[]})");
  EXPECT_EQ(ok_body("get_pattern_insight", {{"taskType", "email"}}), R"({"status":"no_data"})");
}

// ---- File variables -------------------------------------------------------------------------

TEST_F(PatternCommandsTest, FileVariablesKeepTrimmedFileLikeTextsOnce) {
  const std::string long_name(396, 'a');  // + ".pdf" = 400 bytes
  const std::string just_fits(395, 'a');  // + ".pdf" = 399 bytes
  struct Typed {
    std::optional<std::string> typed;
    bool kept;
    std::string as;
  };
  const std::vector<Typed> typed = {
      {"C:\\a", true, "C:\\a"},
      {"C:\\", false, ""},
      {"D:/reports/q1", true, "D:/reports/q1"},
      {"?:\\x", true, "?:\\x"},  // the first character is not examined
      {"C:x\\y", false, ""},
      {"  \\\\server\\share  ", true, "\\\\server\\share"},
      {"\\\\", true, "\\\\"},
      {"\\x", false, ""},
      {"Budget.XLSX", true, "Budget.XLSX"},
      {"\u00a0notes.TxT\u2003", true, "notes.TxT"},
      {"report.pdf.bak", false, ""},
      {"hello world", false, ""},
      {std::nullopt, false, ""},
      {"C:\\a", false, ""},     // a repeat
      {"  C:\\a ", false, ""},  // equal after trimming
      {long_name + ".pdf", false, ""},
      {just_fits + ".pdf", true, just_fits + ".pdf"},
      {"photo.jpeg", true, "photo.jpeg"},
      {"data.json", true, "data.json"},
  };
  std::vector<StepSpec> steps;
  std::string expected = "[";
  for (const Typed& t : typed) {
    steps.push_back({"Explorer", t.typed});
    if (t.kept) {
      if (expected.size() > 1) expected += ",";
      expected += json::to_compact(json::Value(t.as));
    }
  }
  expected += "]";
  save(pattern("p1", 0.9f, steps));
  // A later file with the same id is not the one taken.
  auto other = pattern("p1", 0.9f, {{"Explorer", "E:\\other"}});
  put("patterns/p1b.json", store::serialize_pattern(other));
  EXPECT_EQ(ok_body("get_file_variables", {{"patternId", "p1"}}), expected);
  EXPECT_EQ(ok_body("get_file_variables", {{"patternId", "P1"}}), "[]");
}

// ---- Export and import ----------------------------------------------------------------------

std::string indented(const std::string& text) {
  std::string out = "  ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

TEST_F(PatternCommandsTest, ExportWritesOnePrettyArrayAsAString) {
  auto a = pattern("1", 0.85f, {{"Mail", "hi"}});
  a.steps[0].drag_path = {{1.0, 2.5}};
  const auto b = pattern("2", 0.5f, {});
  save(a);
  save(b);
  const std::string expected = "[\n" + indented(store::serialize_pattern(a)) + ",\n" +
                               indented(store::serialize_pattern(b)) + "\n]";
  EXPECT_EQ(export_patterns_text(store::load_all_patterns(*pattern_store_)), expected);
  EXPECT_EQ(ok_body("export_patterns"), json::to_compact(json::Value(expected)));
}

TEST_F(PatternCommandsTest, ImportOfOwnExportWritesNothing) {
  save(pattern("1", 0.85f, {{"Mail", "hi"}}));
  save(pattern("2", 0.5f, {}));
  const std::string exported = export_patterns_text(store::load_all_patterns(*pattern_store_));
  const std::string before = get("patterns/1.json");
  EXPECT_EQ(ok_body("import_patterns", {{"data", exported}}), "0");
  EXPECT_EQ(get("patterns/1.json"), before);
  EXPECT_EQ(pattern_files(), (std::vector<std::string>{"1.json", "2.json"}));
}

TEST_F(PatternCommandsTest, ImportWritesNewIdsOnceAndNeverOverwrites) {
  put("patterns/taken.json", "not a pattern");
  std::filesystem::create_directories(store::patterns_dir() / "folder.json");
  auto first = pattern("new", 0.9f, {{"Mail"}});
  auto second = pattern("new", 0.1f, {});
  const std::vector<BehaviorPattern> records = {first, second, pattern("taken", 0.9f, {}),
                                                pattern("folder", 0.9f, {}),
                                                pattern("other", 0.4f, {})};
  EXPECT_EQ(ok_body("import_patterns", {{"data", export_patterns_text(records)}}), "2");
  EXPECT_EQ(get("patterns/new.json"), store::serialize_pattern(first));
  EXPECT_EQ(get("patterns/taken.json"), "not a pattern");
  EXPECT_TRUE(std::filesystem::is_directory(store::patterns_dir() / "folder.json"));
  EXPECT_EQ(get("patterns/other.json"), store::serialize_pattern(records[4]));
}

TEST_F(PatternCommandsTest, ImportSkipsIdsThatCannotBeFileNames) {
  const std::vector<std::string> ids = {"../escape",          "", ".hidden", "a/b", "a\\b", "con:x",
                                        std::string(129, 'a')};
  std::vector<BehaviorPattern> records;
  for (const auto& id : ids) records.push_back(pattern(id, 0.9f, {}));
  records.push_back(pattern("fine-1.2_x", 0.9f, {}));
  EXPECT_EQ(ok_body("import_patterns", {{"data", export_patterns_text(records)}}), "1");
  EXPECT_EQ(pattern_files(), (std::vector<std::string>{"fine-1.2_x.json"}));
  EXPECT_FALSE(std::filesystem::exists(data() / "escape.json"));
  // Every file written is named after the id it holds.
  for (const store::LoadedPattern& l : store::load_all_pattern_files(*pattern_store_)) {
    EXPECT_TRUE(store::is_pattern_file_name_of(l.file.filename().string(), l.pattern.id))
        << l.file;
  }
}

TEST_F(PatternCommandsTest, InvalidImportRejectsWithTheReaderTextAndWritesNothing) {
  const std::string valid = store::serialize_pattern(pattern("1", 0.9f, {}));
  struct Case {
    std::string data;
    std::string rejection;
  };
  const std::vector<Case> cases = {
      {"{}", "Invalid file: invalid type: map, expected a sequence at line 1 column 0"},
      {"[" + valid + R"(,{"id":"2"}])",
       "Invalid file: missing field `auto_name` at line 20 column 12"},
      {"[] x", "Invalid file: trailing characters at line 1 column 4"},
      {"", "Invalid file: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    ipc::Reply r = call("import_patterns", {{"data", c.data}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, c.rejection);
  }
  EXPECT_TRUE(pattern_files().empty());
}

TEST_F(PatternCommandsTest, ImportWriteFailureRejectsWithTheBareSystemText) {
  // A file where the patterns folder should be: no pattern file can be written.
  std::filesystem::remove_all(data() / "patterns");
  put("patterns", "x");
  ipc::Reply r =
      call("import_patterns", {{"data", export_patterns_text(Patterns{pattern("1", 0.9f, {})})}});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.body.starts_with("Invalid file")) << r.body;
  EXPECT_NE(r.body.find("os error"), std::string::npos) << r.body;
}

TEST_F(PatternCommandsTest, ImportedPatternsAreSeenByTheNextCommand) {
  EXPECT_EQ(ok_body("import_patterns",
                    {{"data", export_patterns_text(Patterns{pattern("7", 0.9f, {{"Mail"}})})}}),
            "1");
  auto v = json::parse(ok_body("match_pattern", {{"windowTitle", "Mail"}, {"typedText", ""}}));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->find("pattern_id")->as_string(), "7");
}

// ---- The foreground window ------------------------------------------------------------------

platform::WindowInfo window(std::string title, uint32_t pid, bool visible = true) {
  platform::WindowInfo w;
  w.title = std::move(title);
  w.process_id = pid;
  w.exe_path = "C:\\Apps\\app.exe";
  w.exe_name = "app.exe";
  w.visible = visible;
  return w;
}

TEST_F(PatternCommandsTest, ActiveWindowIsTheUsersLastVisibleTitledWindow) {
  const uint32_t own = platform::sim::SimDesktop::kOwnProcessId;
  EXPECT_EQ(ok_body("get_active_window"), R"("")");

  const auto excel = desktop_->open_window(window("Book1 - Excel", 42));
  const auto orvela = desktop_->open_window(window("Orvela", own));
  const auto untitled = desktop_->open_window(window("", 43));
  const auto hidden = desktop_->open_window(window("Hidden", 44, false));

  // The program's own window in front before any other: nothing.
  desktop_->focus(orvela);
  EXPECT_EQ(ok_body("get_active_window"), R"("")");

  desktop_->focus(excel);
  EXPECT_EQ(ok_body("get_active_window"), R"("Book1 - Excel")");

  // The program's own, an untitled and an invisible window keep reporting the last one.
  for (auto h : {orvela, untitled, hidden}) {
    desktop_->focus(h);
    EXPECT_EQ(ok_body("get_active_window"), R"("Book1 - Excel")");
  }
  desktop_->clear_foreground();
  EXPECT_EQ(ok_body("get_active_window"), R"("Book1 - Excel")");

  // A title change of the remembered window shows.
  desktop_->set_title(excel, "Book2 - Excel");
  EXPECT_EQ(ok_body("get_active_window"), R"("Book2 - Excel")");

  // Hidden, then closed: nothing.
  desktop_->set_visible(excel, false);
  EXPECT_EQ(ok_body("get_active_window"), R"("")");
  desktop_->set_visible(excel, true);
  desktop_->close_window(excel);
  EXPECT_EQ(ok_body("get_active_window"), R"("")");

  // A new recording forgets the remembered window.
  const auto mail = desktop_->open_window(window("Mail", 45));
  desktop_->focus(mail);
  EXPECT_EQ(desktop::foreground_window_title(platform::current(), *memory_), "Mail");
  desktop_->focus(orvela);
  memory_->forget_target_window();
  EXPECT_EQ(desktop::foreground_window_title(platform::current(), *memory_), std::nullopt);
}

TEST_F(PatternCommandsTest, ActiveWindowTitleIsCutTo511Utf16Units) {
  // 510 units, then a character outside the basic plane (two units) that the cut splits.
  const std::string title = std::string(510, 'a') + "\U0001F600" + "tail";
  desktop_->focus(desktop_->open_window(window(title, 42)));
  EXPECT_EQ(desktop::foreground_window_title(platform::current(), *memory_), std::string(510, 'a') + "\uFFFD");

  const std::string exact(511, 'b');
  desktop_->focus(desktop_->open_window(window(exact + "c", 42)));
  EXPECT_EQ(desktop::foreground_window_title(platform::current(), *memory_), exact);
}

TEST_F(PatternCommandsTest, NoDesktopMeansNoActiveWindow) {
  platform::Platform p = platform_;
  p.windows = nullptr;
  platform::install(p);
  EXPECT_EQ(ok_body("get_active_window"), R"("")");
}

}  // namespace
}  // namespace orvela::patterns
