#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/pattern.h"
#include "support/data_folder.h"

namespace orvela::store {
namespace {

using testing::DataFolderTest;

BehaviorPattern sample_pattern() {
  BehaviorPattern p;
  p.id = "20250314093000123";
  p.auto_name = "Edit Report in Word";
  p.recorded_at = "14 Mar 2025, 09:30";
  p.time_of_day = "Morning";
  BehaviorStep click;
  click.ts = 1741944600000;
  click.duration_ms = 1200;
  click.window_title = "Report.docx - Word";
  click.action_type = "click";
  click.click_count = 1;
  click.click_labels = {"Save"};
  click.click_x = 412.0;
  click.click_y = 80.5;
  BehaviorStep drag;
  drag.ts = 1741944601200;
  drag.duration_ms = 300;
  drag.window_title = "Report.docx - Word";
  drag.url = "https://example.test/";
  drag.action_type = "drag";
  drag.typed_keys = {"Ctrl"};
  drag.click_x = 1.0;
  drag.click_y = 2.0;
  drag.drag_to_x = 3.0;
  drag.drag_to_y = 4.0;
  drag.drag_path = {{1.0, 2.0}, {3.0, 4.0}};
  p.steps = {click, drag};
  p.variables = {"typed text"};
  p.total_duration_ms = 1500;
  p.confidence = 0.85f;
  p.app_sequence = {"Word", "Word"};
  p.dominant_app = "Word";
  p.task_type = "document_editing";
  p.recording_count = 2;
  p.stability_score = 0.7f;
  return p;
}

const char* const kSampleFile = R"({
  "id": "20250314093000123",
  "task_hint": null,
  "auto_name": "Edit Report in Word",
  "recorded_at": "14 Mar 2025, 09:30",
  "time_of_day": "Morning",
  "steps": [
    {
      "ts": 1741944600000,
      "duration_ms": 1200,
      "window_title": "Report.docx - Word",
      "url": null,
      "action_type": "click",
      "typed_text": null,
      "typed_keys": [],
      "click_count": 1,
      "middle_click_count": 0,
      "right_click_count": 0,
      "scroll_count": 0,
      "click_labels": [
        "Save"
      ],
      "click_x": 412.0,
      "click_y": 80.5,
      "drag_to_x": null,
      "drag_to_y": null,
      "drag_path": []
    },
    {
      "ts": 1741944601200,
      "duration_ms": 300,
      "window_title": "Report.docx - Word",
      "url": "https://example.test/",
      "action_type": "drag",
      "typed_text": null,
      "typed_keys": [
        "Ctrl"
      ],
      "click_count": 0,
      "middle_click_count": 0,
      "right_click_count": 0,
      "scroll_count": 0,
      "click_labels": [],
      "click_x": 1.0,
      "click_y": 2.0,
      "drag_to_x": 3.0,
      "drag_to_y": 4.0,
      "drag_path": [
        [
          1.0,
          2.0
        ],
        [
          3.0,
          4.0
        ]
      ]
    }
  ],
  "variables": [
    "typed text"
  ],
  "total_duration_ms": 1500,
  "confidence": 0.85,
  "app_sequence": [
    "Word",
    "Word"
  ],
  "dominant_app": "Word",
  "task_type": "document_editing",
  "recording_count": 2,
  "stability_score": 0.7
})";

TEST(PatternFile, PrettyFormRoundTrips) {
  EXPECT_EQ(serialize_pattern(sample_pattern()), kSampleFile);
  auto back = deserialize_pattern(kSampleFile);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(serialize_pattern(*back), kSampleFile);
}

// A step's program is written only when the recorder knew it: files without it (older versions)
// read and write back unchanged, and a step with it keeps it.
TEST(PatternFile, AStepsProgramIsKeptOnlyWhenKnown) {
  auto older = deserialize_pattern(kSampleFile);
  ASSERT_TRUE(older.ok()) << older.error();
  for (const BehaviorStep& s : older->steps) EXPECT_FALSE(s.app.has_value());
  BehaviorPattern p = sample_pattern();
  p.steps[0].app = "Mousepad";
  const std::string text = serialize_pattern(p);
  EXPECT_NE(text.find("\"app\": \"Mousepad\""), std::string::npos) << text;
  auto back = deserialize_pattern(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->steps[0].app, std::optional<std::string>("Mousepad"));
  EXPECT_FALSE(back->steps[1].app.has_value());
  EXPECT_EQ(serialize_pattern(*back), text);
}

// A typing step's control is written only where there is one (so files of older versions, which
// never have it, read and write back as they were) and reads back the same.
TEST(PatternFile, ATypingStepKeepsTheControlOfItsFirstKey) {
  BehaviorPattern p = sample_pattern();
  p.steps[0].focus_target = store::ControlIdentity{"Edit", "", "File name", "", "Pane[0/1]/Edit[1/3]"};
  const std::string text = serialize_pattern(p);
  EXPECT_NE(text.find("\"focus_target\": {"), std::string::npos) << text;
  auto back = deserialize_pattern(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->steps[0].focus_target, p.steps[0].focus_target);
  EXPECT_FALSE(back->steps[1].focus_target.has_value());
  EXPECT_EQ(serialize_pattern(*back), text);
  EXPECT_EQ(std::string(kSampleFile).find("focus_target"), std::string::npos);
}

TEST(PatternFile, NonFiniteValuesStillReadBack) {
  BehaviorPattern p = sample_pattern();
  p.confidence = std::numeric_limits<float>::quiet_NaN();
  p.stability_score = std::numeric_limits<float>::infinity();
  p.steps[0].click_x = std::numeric_limits<double>::infinity();
  p.steps[1].drag_path.push_back({std::nan(""), 1.0});
  auto back = deserialize_pattern(serialize_pattern(p));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->confidence, 0.0f);
  EXPECT_EQ(back->stability_score, 0.0f);
  EXPECT_FALSE(back->steps[0].click_x.has_value());
  EXPECT_EQ(back->steps[1].drag_path.size(), 2u);
}

// Steps are counted as the reader finds them (the object form or the array form, a key written
// with escapes, elements of any shape), and counting stops one past the limit, whatever follows;
// a text that is no JSON of a pattern's shape up to its steps cannot be counted.
TEST(PatternFile, StepsAreCountedWithoutBuildingThem) {
  struct Case {
    const char* name;
    std::string text;
    uint64_t limit;
    std::optional<uint64_t> want;  // none: no count
  };
  const std::string sample = kSampleFile;
  const Case cases[] = {
      {"the sample", sample, UINT64_MAX, 2},
      {"at the limit", sample, 2, 2},
      {"past the limit", sample, 1, 2},
      {"no step allowed", sample, 0, 1},
      {"no steps", R"({"id":"a","steps":[]})", 5, 0},
      {"array form", R"(["a",null,"n","r","t",[{},{},[]],[]])", 5, 3},
      {"array form past the limit", R"(["a",null,"n","r","t",[1,2,3,4],[]])", 2, 3},
      {"array form too short", R"(["a",null,"n"])", 5, std::nullopt},
      {"an escaped key", R"({"st\u0065ps":[1,2]})", 5, 2},
      {"steps after other members", R"({"x":{"steps":[1]},"y":[[[]]],"steps":[{"a":"]"},"[",null]})", 9, 3},
      {"what follows a count is not read", R"({"steps":[1,2,3],"id": nonsense)", 5, 3},
      {"what follows the limit is not read", R"({"steps":[1,2,3,})", 1, 2},
      {"broken before the limit", R"({"steps":[1,,2]})", 5, std::nullopt},
      {"steps not a list", R"({"steps":{}})", 5, std::nullopt},
      {"no steps key", R"({"id":"a"})", 5, std::nullopt},
      {"broken before the steps", R"({"id":"a" "steps":[]})", 5, std::nullopt},
      {"not a pattern", R"("steps")", 5, std::nullopt},
      {"empty", "", 5, std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<uint64_t> got = count_pattern_steps(c.text, c.limit);
    EXPECT_EQ(got.ok() ? std::optional<uint64_t>(got.value()) : std::nullopt, c.want) << c.name;
  }
}

// Replaces the first occurrence of `from` in the sample file.
std::string sample_with(const std::string& from, const std::string& to) {
  std::string s = kSampleFile;
  const size_t pos = s.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  return s.replace(pos, from.size(), to);
}

TEST(PatternFile, FieldRules) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {sample_with("  \"task_hint\": null,\n", ""), nullptr},
      {sample_with("      \"typed_keys\": [],\n", ""), nullptr},
      {sample_with("\"typed_keys\": []", "\"typed_keys\": null"),
       "invalid type: null, expected a sequence at line 15 column 24"},
      {sample_with("\"click_count\": 1", "\"click_count\": 1.0"),
       "invalid type: floating point `1.0`, expected u32 at line 16 column 24"},
      {sample_with("\"click_count\": 1", "\"click_count\": -1"),
       "invalid value: integer `-1`, expected u32 at line 16 column 23"},
      {sample_with("\"click_count\": 1", "\"click_count\": 4294967296"),
       "invalid value: integer `4294967296`, expected u32 at line 16 column 31"},
      {sample_with("\"confidence\": 0.85", "\"confidence\": 1"), nullptr},
      {sample_with("\"confidence\": 0.85", "\"confidence\": null"),
       "invalid type: null, expected f32 at line 64 column 20"},
      {sample_with("\"id\": \"20250314093000123\",", "\"id\": \"x\", \"extra\": {\"a\": [1, {}]},"), nullptr},
      {sample_with("\"auto_name\"", "\"id\""), "duplicate field `id` at line 4 column 6"},
      {sample_with("  \"dominant_app\": \"Word\",\n", ""), "missing field `dominant_app` at line 72 column 1"},
      {std::string(kSampleFile) + "\n{}", "trailing characters at line 74 column 1"},
      {"[\"id\"]", "invalid length 1, expected struct BehaviorPattern with 17 elements at line 1 column 6"},
      {"7", "invalid type: integer `7`, expected struct BehaviorPattern at line 1 column 1"},
  };
  // A read into a pattern kept from one text to the next takes exactly the texts that a fresh read
  // takes, and gives the same pattern: nothing of an earlier text stays. So does a read of the head
  // alone (what a listing does), which gives the pattern's fields but its steps.
  BehaviorPattern kept = sample_pattern();
  kept.task_hint = "left over";
  kept.steps.resize(5);
  kept.variables = {"a", "b", "c"};
  PatternHead head = kept;
  for (const Case& c : cases) {
    auto r = deserialize_pattern(c.text);
    const bool into = deserialize_pattern_into(c.text, kept);
    EXPECT_EQ(into, r.ok()) << c.text;
    EXPECT_EQ(deserialize_pattern_head(c.text, head), r.ok()) << c.text;
    // A read made for a number of steps gives the same answer, whatever the number.
    for (const uint64_t steps : {0, 1, 2, 5}) {
      auto counted = deserialize_counted_pattern(c.text, steps);
      ASSERT_EQ(counted.ok(), r.ok()) << c.text;
      EXPECT_EQ(counted.ok() ? serialize_pattern(*counted) : counted.error(),
                r.ok() ? serialize_pattern(*r) : r.error());
    }
    if (r.ok()) {
      BehaviorPattern from_head;
      static_cast<PatternHead&>(from_head) = head;
      from_head.steps = r->steps;
      EXPECT_EQ(serialize_pattern(from_head), serialize_pattern(*r)) << c.text;
    }
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(serialize_pattern(kept), serialize_pattern(*r)) << c.text;
    }
  }
  // More steps than held, then fewer again.
  BehaviorPattern longer = sample_pattern();
  longer.steps.insert(longer.steps.end(), {longer.steps[1], longer.steps[0], longer.steps[1]});
  longer.steps[3].typed_text = "other text";
  for (const BehaviorPattern& p : {longer, sample_pattern()}) {
    const std::string text = serialize_pattern(p);
    ASSERT_TRUE(deserialize_pattern_into(text, kept));
    EXPECT_EQ(serialize_pattern(kept), text);
  }
  auto hintless = deserialize_pattern(cases[0].text);
  EXPECT_FALSE(hintless->task_hint.has_value());
  EXPECT_NE(serialize_pattern(*hintless).find("\"task_hint\": null"), std::string::npos);
  EXPECT_EQ(deserialize_pattern(cases[6].text)->confidence, 1.0f);
  EXPECT_EQ(serialize_pattern(*deserialize_pattern(cases[8].text)).find("extra"), std::string::npos);
}

TEST_F(DataFolderTest, LoadAllPatternsReadsOnlyValidJsonFilesInNameOrder) {
  BehaviorPattern a = sample_pattern();
  a.id = "2";
  BehaviorPattern b = sample_pattern();
  b.id = "1";
  BehaviorPattern empty = sample_pattern();
  empty.id = "0";
  empty.steps.clear();
  put("patterns/b.json", serialize_pattern(a));
  put("patterns/a.json", serialize_pattern(b));
  put("patterns/copy.of.a.json", serialize_pattern(b));
  put("patterns/empty.json", serialize_pattern(empty));
  put("patterns/notes.txt", serialize_pattern(a));
  put("patterns/upper.JSON", serialize_pattern(a));
  put("patterns/.json", serialize_pattern(a));
  put("patterns/bom.json", "\xEF\xBB\xBF" + serialize_pattern(a));
  put("patterns/two.json", serialize_pattern(a) + "\n" + serialize_pattern(a));
  put("patterns/latin1.json", sample_with("Morning", "Morn\xE9ng"));
  ASSERT_TRUE(fs::create_dirs(data() / "patterns" / "folder.json").ok());

  std::vector<std::string> ids;
  for (const BehaviorPattern& p : load_all_patterns(*pattern_store_)) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "1", "0"}));
  EXPECT_TRUE(load_all_patterns(*pattern_store_)[3].steps.empty());

  // Each pattern comes with the file it was read from, whatever id it holds.
  std::vector<std::pair<std::string, std::string>> files;
  for (const LoadedPattern& l : load_all_pattern_files(*pattern_store_)) {
    EXPECT_EQ(l.file.parent_path(), data() / "patterns");
    files.emplace_back(l.file.filename().string(), l.pattern.id);
  }
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{{"a.json", "1"},
                                                                     {"b.json", "2"},
                                                                     {"copy.of.a.json", "1"},
                                                                     {"empty.json", "0"}}));
}

TEST(PatternFileName, IsExactlyTheSafeIdWithJson) {
  struct Case {
    const char* file;
    const char* id;
    bool match;
  };
  const Case cases[] = {
      {"20250314093000123.json", "20250314093000123", true},
      {"a.b.json", "a.b", true},
      {"a.json", "b", false},
      {"a.json.json", "a", false},
      {"a.JSON", "a", false},
      {"a", "a", false},
      {".json", "", false},
      {"..json", ".", false},
      {".hidden.json", ".hidden", false},
      {"a/b.json", "a/b", false},
      {"..\\x.json", "..\\x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_pattern_file_name_of(c.file, c.id), c.match) << c.file;
}

TEST_F(DataFolderTest, EmptyOrMissingPatternsFolderGivesNothing) {
  EXPECT_TRUE(load_all_patterns(*pattern_store_).empty());
  EXPECT_TRUE(has("patterns"));
}

TEST_F(DataFolderTest, PatternFilesAreWrittenOnlyForSafeIds) {
  BehaviorPattern p = sample_pattern();
  ASSERT_TRUE(write_pattern_file(*pattern_store_, p).ok());
  EXPECT_EQ(get("patterns/20250314093000123.json"), kSampleFile);
  for (const char* id : {"../evil", "a/b", ".hidden", "", "a\\b"}) {
    p.id = id;
    auto s = write_pattern_file(*pattern_store_, p);
    ASSERT_FALSE(s.ok()) << id;
    EXPECT_EQ(s.error(), std::string("Invalid id: ") + id);
  }
}

}  // namespace
}  // namespace orvela::store
