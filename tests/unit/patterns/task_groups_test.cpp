// Session list and task groups: joins of recordings to patterns, groups, merges, renames, order,
// group_meta.json and deleting recordings.
#include "own_services.h"
#include "patterns/task_groups.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <filesystem>
#include <map>

#include "base/ipc/command.h"
#include "patterns/commands.h"
#include "base/fs.h"
#include "store/boxes.h"
#include "store/json_file.h"
#include "store/pattern.h"
#include "store/pattern_store.h"
#include "support/data_folder.h"
#include "support/helpers.h"
#include "support/open_watch.h"

namespace orvela::patterns {
namespace {

namespace stdfs = std::filesystem;
using store::Box_;

using testing::aside_files;

class TaskGroupsTest : public testing::DataFolderTest {
 protected:
  void TearDown() override {
    DataFolderTest::TearDown();
  }

  void add_pattern(std::string id, std::string task_type, std::string auto_name,
                   float confidence = 0.8f, std::string app = "Word", uint64_t duration = 1000) {
    store::BehaviorPattern p;
    p.id = std::move(id);
    p.auto_name = std::move(auto_name);
    p.recorded_at = "14 Mar 2025, 09:30";
    p.time_of_day = "Morning";
    p.confidence = confidence;
    p.dominant_app = std::move(app);
    p.task_type = std::move(task_type);
    p.total_duration_ms = duration;
    ASSERT_TRUE(store::write_pattern_file(*pattern_store_, p).ok());
  }

  static Box_ box(std::string id, std::string title, std::string date, std::string session_dir,
                  uint64_t shots = 1) {
    return Box_{std::move(id), std::move(title), std::move(date), shots, std::move(session_dir)};
  }

  // Holds the index and the metadata afresh, trusting their stamps as the options say.
  void hold_files(const store::JsonFileOptions& options) {
    services_.boxes = std::make_shared<store::BoxesCache>(options);
    services_.group_meta = std::make_shared<GroupMetaCache>(options);
  }

  // The services of the commands that `call` runs: the files they hold stay from call to call.
  Services services_ = own_services();

  ipc::Reply call(const std::string& cmd, json::Value args = json::Object{}) {
    ipc::CommandTable table;
    services_.patterns = pattern_store_;  // a test may have made a store of its own
    register_brain_and_group_commands(table, services_);
    EXPECT_NE(table.find(cmd), nullptr) << cmd;
    return testing::call_command(table, cmd, std::move(args));
  }

  // The groups as parsed from the get_task_groups reply.
  json::Array groups() {
    const ipc::Reply r = call("get_task_groups");
    EXPECT_TRUE(r.ok);
    auto v = json::parse(r.body);
    EXPECT_TRUE(v.ok()) << r.body;
    return v.value().as_array();
  }

  static std::string str(const json::Value& group, const char* key) {
    const json::Value* v = group.find(key);
    return v && v->is_string() ? v->as_string() : std::string("<none>");
  }

  static std::vector<std::string> box_ids(const json::Value& group) {
    std::vector<std::string> out;
    for (const json::Value& b : group.find("boxes")->as_array()) out.push_back(str(b, "id"));
    return out;
  }

  static std::vector<std::string> types(const json::Array& list) {
    std::vector<std::string> out;
    for (const json::Value& g : list) out.push_back(str(g, "task_type"));
    return out;
  }
};

// ---- Building the groups ----

TEST_F(TaskGroupsTest, NoBoxesGivesAnEmptyListWhateverTheMetadataHolds) {
  add_pattern("20250314093000123", "email", "Mail");
  put("group_meta.json",
      R"({"order":["email","merged_1"],"merges":{"merged_1":{"name":"M","members":["email"]}},"renames":{"email":"E"}})");
  EXPECT_EQ(call("get_task_groups").body, "[]");
  store::write_boxes({});
  EXPECT_EQ(call("get_task_groups").body, "[]");
}

TEST_F(TaskGroupsTest, RecordingsJoinTheFirstPatternThatPassesEitherTest) {
  // Load order is file-name order: 1999..., 20250101..., 20250314...
  add_pattern("19990101000000000", "old", "Old task");
  add_pattern("20250101000000000", "spreadsheet", "Budget");
  add_pattern("20250314093000123", "email", "Mail");
  struct Case {
    const char* session_dir;
    const char* title;
    const char* pattern_id;  // "" when no pattern joins
  };
  const Case cases[] = {
      {"/h/Orvela/sessions/20250314_093000", "Another title", "20250314093000123"},
      {"/h/Orvela/sessions/20250314_093000/", "x", "20250314093000123"},
      {"/h/Orvela/sessions/./20250314_093000/.", "x", "20250314093000123"},
      {"C:\\Users\\u\\Orvela\\sessions\\20250314_093000", "x", "20250314093000123"},
      {"/h/Orvela/sessions/20250314_0930001", "x", "20250314093000123"},  // 15 digits: first 14
      {"/h/Orvela/sessions/20_25", "x", "20250101000000000"},             // 4 digits
      {"/h/Orvela/sessions/20250314_093001", "x", ""},
      {"/h/Orvela/sessions/20250314_093001", "Mail", "20250314093000123"},  // title test
      {"/", "Mail", "20250314093000123"},
      {"", "Budget", "20250101000000000"},
      {"", "x", ""},
      {"/h/Orvela/sessions/..", "x", ""},
      {"/h/Orvela/sessions/___", "x", ""},
      {"/h/Orvela/sessions/2025Ã©", "x", ""},
  };
  for (const Case& c : cases) {
    store::write_boxes({box("b", c.title, "14 Mar 2025, 09:30", c.session_dir)});
    const json::Array list = groups();
    ASSERT_EQ(list.size(), 1u) << c.session_dir;
    EXPECT_EQ(str(list[0], "pattern_id"), c.pattern_id) << c.session_dir << " " << c.title;
  }
}

TEST_F(TaskGroupsTest, JoinAgreesWithAScanOfThePatternsInLoadOrder) {
  // Ids of many lengths, shared prefixes, shared and empty automatic names, and one pattern of the
  // type "General Task". Each other pattern has a task type of its own, so its group shows which
  // recordings joined it.
  struct Pattern {
    std::string id;
    std::string name;
    std::string type;
  };
  const std::vector<Pattern> patterns = {
      {"7", "Short", "t7"},
      {"7123", "Year", "t7123"},
      {"20250313", "Day", "t8"},
      {"2025031409399", "", "t13"},
      {"20250314093000", "Fourteen", "t14"},
      {"20250314093000123", "Seventeen", "t17"},
      {"20250314093000999", "Year", "t17b"},
      {"20250315000000000", "Next day", "General Task"},
      {"3", "", "t3"},
      {"x.y", "Dotted", "tx"},
  };
  for (const Pattern& p : patterns) add_pattern(p.id, p.type, p.name);
  const std::vector<std::string> folders = {
      "",                "7",               "71",               "7123",
      "71234",           "2025",            "202503",           "20250313_1",
      "2025031409",      "20250314_0930",   "20250314_093000",  "20250314_0930001",
      "2025031409399",   "20250314_093001", "20250315_000000",  "19990101_000000",
      "3",               "30",              "x",                "x.y",
      "_",               ".."};
  const std::vector<std::string> titles = {"none", "Year", "", "Dotted", "Next day", "Seventeen"};
  std::vector<Box_> boxes;
  for (const std::string& f : folders) {
    for (const std::string& t : titles) {
      boxes.push_back(box(std::to_string(boxes.size()), t, "14 Mar 2025, 09:30",
                          f.empty() ? std::string() : "/s/" + f));
    }
  }
  store::write_boxes(boxes);

  // The reference: for each recording, a scan of the patterns in file-name order.
  std::vector<Pattern> load_order = patterns;
  std::sort(load_order.begin(), load_order.end(),
            [](const Pattern& a, const Pattern& b) { return a.id + ".json" < b.id + ".json"; });
  std::map<std::string, std::vector<std::string>> expected_boxes;  // task type -> recordings
  std::map<std::string, std::string> expected_pattern;             // task type -> first's pattern
  for (size_t i = 0; i < boxes.size(); ++i) {
    std::string folder(stdfs::path(boxes[i].session_dir).filename().string());
    if (folder == "..") folder.clear();
    std::erase(folder, '_');
    const Pattern* found = nullptr;
    for (const Pattern& p : load_order) {
      const size_t k = std::min({size_t{14}, p.id.size(), folder.size()});
      if ((k > 0 && p.id.compare(0, k, folder, 0, k) == 0) || boxes[i].title == p.name) {
        found = &p;
        break;
      }
    }
    const std::string type = found ? found->type : "General Task";
    if (!expected_boxes.contains(type)) expected_pattern[type] = found ? found->id : "";
    expected_boxes[type].push_back(boxes[i].id);
  }

  std::map<std::string, std::vector<std::string>> got_boxes;
  std::map<std::string, std::string> got_pattern;
  for (const json::Value& g : groups()) {
    got_boxes[str(g, "task_type")] = box_ids(g);
    got_pattern[str(g, "task_type")] = str(g, "pattern_id");
  }
  EXPECT_EQ(got_boxes, expected_boxes);
  EXPECT_EQ(got_pattern, expected_pattern);
  EXPECT_TRUE(expected_boxes.contains("General Task"));
  EXPECT_GE(expected_boxes.size(), 9u);
}

TEST_F(TaskGroupsTest, GroupsFollowPatternFilesChangedBetweenCalls) {
  // Stamps trusted at once, so that unchanged calls are served from the patterns held in memory.
  pattern_store_ = std::make_shared<store::PatternStore>(
      store::PatternStoreOptions{.settle = std::chrono::nanoseconds(0)});
  add_pattern("20250314093000123", "email", "Mail");
  store::write_boxes({box("b", "t", "14 Mar 2025, 09:30", "/s/20250314_093000")});
  EXPECT_EQ(types(groups()), (std::vector<std::string>{"email"}));
  EXPECT_EQ(types(groups()), (std::vector<std::string>{"email"}));
  add_pattern("20250314093000123", "report", "Mail");
  EXPECT_EQ(types(groups()), (std::vector<std::string>{"report"}));
  std::string text = get("patterns/20250314093000123.json");
  text.replace(text.find("report"), 6, "travel");  // by hand, same length
  put("patterns/20250314093000123.json", text);
  EXPECT_EQ(types(groups()), (std::vector<std::string>{"travel"}));
  stdfs::remove(data() / "patterns" / "20250314093000123.json");
  EXPECT_EQ(types(groups()), (std::vector<std::string>{"General Task"}));
}

// A first call of a process reads the pattern files for what the groups show, and keeps no steps:
// the same reply as from patterns held whole.
TEST_F(TaskGroupsTest, AFirstCallReadsThePatternsForTheirHeadsOnly) {
  add_pattern("20250314093000123", "email", "Mail");
  add_pattern("20250315100000456", "report", "Report", 0.5f, "Excel", 2500);
  store::write_boxes({box("b", "t", "14 Mar 2025, 09:30", "/s/20250314_093000"),
                      box("c", "u", "15 Mar 2025, 10:00", "/s/20250315_100000"),
                      box("d", "v", "16 Mar 2025, 11:00", "/s/20250316_110000")});
  const std::string from_whole = call("get_task_groups").body;
  pattern_store_ = std::make_shared<store::PatternStore>();  // nothing held, as in a new process
  EXPECT_EQ(call("get_task_groups").body, from_whole);
  EXPECT_EQ(pattern_store_->stats().files_read, 2u);
  EXPECT_EQ(pattern_store_->stats().steps_kept, 0u);
}

// Writes a file in place, as another program might: same inode, no rename.
void write_in_place(const stdfs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

TEST_F(TaskGroupsTest, UnchangedIndexAndMetadataAreNotReadAgain) {
  pattern_store_ = std::make_shared<store::PatternStore>(
      store::PatternStoreOptions{.settle = std::chrono::nanoseconds(0)});
  hold_files({.settle = std::chrono::nanoseconds(0)});
  add_pattern("20250314093000123", "email", "Mail");
  store::write_boxes({box("b", "t", "14 Mar 2025, 09:30", "/s/20250314_093000")});
  put("group_meta.json", R"({"order":["email"],"merges":{},"renames":{"email":"Post"}})");
  const std::string first = call("get_task_groups").body;
  const testing::OpenWatch boxes(data() / "boxes.json");
  const testing::OpenWatch meta(data() / "group_meta.json");
  EXPECT_EQ(call("get_task_groups").body, first);
  EXPECT_EQ(call("load_boxes").body, R"([{"id":"b","title":"t","date":"14 Mar 2025, 09:30","screenshots_count":1,"session_dir":"/s/20250314_093000"}])");
  EXPECT_FALSE(boxes.touched());
  EXPECT_FALSE(meta.touched());
}

// Whatever changes the index or the metadata (the commands of this process, another writer's
// whole-file replace, an edit in place, a removal) shows up in the next reply, with stamps trusted
// at once and with the real settle time (where a same-size edit at once after a read is caught by
// the stamp not being trusted yet).
TEST_F(TaskGroupsTest, EveryChangeOfIndexOrMetadataShowsUpInTheNextReply) {
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> names;  // task names of the groups after the change
    // Caught by the settle time only: the same size, and perhaps the same tick of the clock.
    bool same_stamp_possible = false;
  };
  const std::string other_boxes =
      R"([{"id":"c","title":"Other","date":"15 Mar 2025, 10:00","screenshots_count":2,"session_dir":"/s/19990101_000000"}])";
  const std::vector<Case> cases = {
      {"rename command", [this] { call("rename_task_group", json::Object{{"taskType", "email"}, {"newName", "Letters"}}); }, {"Letters"}},
      {"delete_box command", [this] { call("delete_box", json::Object{{"id", "b"}}); }, {}},
      {"store's index write", [] { store::write_boxes({}); }, {}},
      {"another writer's replace", [&] { ASSERT_TRUE(fs::write_file_atomic(data() / "boxes.json", other_boxes).ok()); }, {"Other"}},
      {"edit in place", [&] { write_in_place(data() / "boxes.json", other_boxes); }, {"Other"}},
      {"same-size edit in place of the metadata", [this] {
         std::string text = get("group_meta.json");
         text.replace(text.find("Post"), 4, "Mail");
         write_in_place(data() / "group_meta.json", text);
       }, {"Mail"}, true},
      {"index removed", [this] { stdfs::remove(data() / "boxes.json"); }, {}},
      {"metadata removed", [this] { stdfs::remove(data() / "group_meta.json"); }, {"Mail"}},
  };
  for (const bool trusted_at_once : {true, false}) {
    for (const Case& c : cases) {
      if (trusted_at_once && c.same_stamp_possible) continue;
      SCOPED_TRACE(std::string(c.what) + (trusted_at_once ? ", trusted at once" : ", settle time"));
      hold_files({.settle = trusted_at_once ? std::chrono::nanoseconds(0)
                                            : store::kJsonFileSettleTime});
      add_pattern("20250314093000123", "email", "Mail");
      store::write_boxes({box("b", "t", "14 Mar 2025, 09:30", "/s/20250314_093000")});
      put("group_meta.json", R"({"order":["email"],"merges":{},"renames":{"email":"Post"}})");
      std::vector<std::string> before;
      for (const json::Value& g : groups()) before.push_back(str(g, "task_name"));
      EXPECT_EQ(before, std::vector<std::string>{"Post"});
      c.change();
      std::vector<std::string> after;
      for (const json::Value& g : groups()) after.push_back(str(g, "task_name"));
      EXPECT_EQ(after, c.names);
    }
  }
}

TEST_F(TaskGroupsTest, ReplyTextIsTheCompactTextOfTheGroupValues) {
  add_pattern("20250314093000123", "email", "Mail \"A\"\n", 0.7f, "Out\\look", 100);
  add_pattern("20250315100000000", "report", "R\u00e9sum\u00e9", std::nanf(""), "Word", 200);
  store::write_boxes({box("b1", "t\t1", "14 Mar 2025, 09:30", "/s/20250314_093000", 3),
                      box("b2", "t2", "15 Mar 2025, 10:00", "/s/20250315_100000", 4),
                      box("b3", "", "", "/s/19990101_000000", 0)});
  put("group_meta.json",
      R"({"order":["merged_1"],"merges":{"merged_1":{"name":"M","members":["report","General Task"]}},"renames":{"email":"E"}})");
  store::BoxesCache& boxes = *services_.boxes;
  GroupMetaCache& meta = *services_.group_meta;
  EXPECT_EQ(get_task_groups_json(*pattern_store_, boxes, meta),
            ipc::respond_list_result(get_task_groups(*pattern_store_, boxes, meta)).body);
  EXPECT_EQ(call("get_task_groups").body, get_task_groups_json(*pattern_store_, boxes, meta));
}

TEST_F(TaskGroupsTest, GroupReplyCarriesTheNewestBoxsPatternWithWidenedConfidence) {
  add_pattern("20250314093000123", "email", "Mail A", 0.7f, "Outlook", 100);
  add_pattern("20250315100000000", "email", "Mail B", 0.9f, "Thunderbird", 200);
  store::write_boxes({box("b1", "t1", "14 Mar 2025, 09:30", "/s/20250314_093000", 3),
                      box("b2", "t2", "15 Mar 2025, 10:00", "/s/20250315_100000", 4)});
  EXPECT_EQ(
      call("get_task_groups").body,
      R"([{"boxes":[{"date":"14 Mar 2025, 09:30","id":"b1","screenshots_count":3,"session_dir":"/s/20250314_093000","title":"t1"},)"
      R"({"date":"15 Mar 2025, 10:00","id":"b2","screenshots_count":4,"session_dir":"/s/20250315_100000","title":"t2"}],)"
      R"("confidence":0.699999988079071,"dominant_app":"Outlook","pattern_id":"20250314093000123",)"
      R"("task_name":"Mail A","task_type":"email","total_duration_ms":100}])");
}

TEST_F(TaskGroupsTest, RecordingsWithoutPatternFormTheGeneralTaskGroup) {
  add_pattern("20250314093000123", "email", "Mail");
  store::write_boxes({box("n", "Newest", "16 Mar 2025, 09:30", "/s/x1"),
                      box("m", "Mail", "15 Mar 2025, 09:30", "/s/x2"),
                      box("o", "Oldest", "14 Mar 2025, 09:30", "/s/x3")});
  json::Array list = groups();
  ASSERT_EQ(list.size(), 2u);
  const json::Value& general = list[0];  // first-box date 16 Mar sorts first
  EXPECT_EQ(str(general, "task_type"), "General Task");
  EXPECT_EQ(str(general, "task_name"), "Newest");
  EXPECT_EQ(str(general, "dominant_app"), "Unknown");
  EXPECT_EQ(general.find("confidence")->as_double(), 0.5);
  EXPECT_EQ(str(general, "pattern_id"), "");
  EXPECT_EQ(general.find("total_duration_ms")->as_u64(), 0u);
  EXPECT_EQ(box_ids(general), (std::vector<std::string>{"n", "o"}));

  put("group_meta.json",
      R"({"order":[],"merges":{},"renames":{"General Task":"Misc","email":"Post"}})");
  list = groups();
  EXPECT_EQ(str(list[0], "task_name"), "Misc");
  EXPECT_EQ(str(list[1], "task_name"), "Post");
}

TEST_F(TaskGroupsTest, NonFinitePatternConfidenceIsSentAsNull) {
  add_pattern("20250314093000123", "email", "Mail", 0.5f);
  std::string text = get("patterns/20250314093000123.json");
  const std::string from = "\"confidence\": 0.5";
  text.replace(text.find(from), from.size(), "\"confidence\": 1e39");
  put("patterns/20250314093000123.json", text);
  store::write_boxes({box("b", "t", "d", "/s/20250314_093000")});
  const json::Array list = groups();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(str(list[0], "pattern_id"), "20250314093000123");
  EXPECT_TRUE(list[0].find("confidence")->is_null());
}

// ---- Merges ----

class MergedGroupsTest : public TaskGroupsTest {
 protected:
  void SetUp() override {
    TaskGroupsTest::SetUp();
    add_pattern("20250301000000000", "email", "Mail", 0.6f, "Outlook", 100);
    add_pattern("20250302000000000", "spreadsheet", "Budget", 0.9f, "Excel", 200);
    add_pattern("20250303000000000", "notes", "Notes", 0.0f, "Notepad", 300);
    store::write_boxes({box("e1", "t", "03 Mar 2025, 10:00", "/s/20250301_000000"),
                        box("s1", "t", "02 Mar 2025, 10:00", "/s/20250302_000000"),
                        box("e2", "t", "01 Mar 2025, 10:00", "/s/20250301_000000"),
                        box("n1", "t", "01 Feb 2025, 10:00", "/s/20250303_000000"),
                        box("g1", "t", "01 Jan 2025, 10:00", "/s/none")});
  }

  const json::Value* group(const json::Array& list, const std::string& type) {
    for (const json::Value& g : list) {
      if (str(g, "task_type") == type) return &g;
    }
    return nullptr;
  }
};

TEST_F(MergedGroupsTest, MembersAreJoinedInMemberOrderWithTheBestConfidence) {
  put("group_meta.json",
      R"({"order":[],"merges":{"merged_5":{"name":"Office","members":["email","nothing","spreadsheet"]}},)"
      R"("renames":{"merged_5":"Ignored"}})");
  const json::Array list = groups();
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(group(list, "email"), nullptr);
  EXPECT_EQ(group(list, "spreadsheet"), nullptr);
  const json::Value* m = group(list, "merged_5");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(str(*m, "task_name"), "Office");
  EXPECT_EQ(box_ids(*m), (std::vector<std::string>{"e1", "e2", "s1"}));
  EXPECT_EQ(m->find("total_duration_ms")->as_u64(), 300u);
  EXPECT_EQ(m->find("confidence")->as_double(), static_cast<double>(0.9f));
  EXPECT_EQ(str(*m, "dominant_app"), "Excel");
  EXPECT_EQ(str(*m, "pattern_id"), "20250302000000000");
}

TEST_F(MergedGroupsTest, MergedGroupOfZeroConfidenceHasNoAppOrPattern) {
  put("group_meta.json",
      R"({"order":[],"merges":{"merged_1":{"name":"Zero","members":["notes"]},"merged_2":{"name":"None","members":["x","y"]},"merged_3":{"name":"Empty","members":[]}}})");
  const json::Array list = groups();
  const json::Value* m = group(list, "merged_1");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->find("confidence")->is_number());
  EXPECT_EQ(m->find("confidence")->as_double(), 0.0);
  EXPECT_EQ(str(*m, "dominant_app"), "");
  EXPECT_EQ(str(*m, "pattern_id"), "");
  EXPECT_EQ(box_ids(*m), (std::vector<std::string>{"n1"}));
  // Entries whose members are all absent, or that have none, make no group and stay stored.
  EXPECT_EQ(group(list, "merged_2"), nullptr);
  EXPECT_EQ(group(list, "merged_3"), nullptr);
  EXPECT_EQ(load_group_meta().merges.size(), 3u);
}

TEST_F(MergedGroupsTest, AGroupTakenByOneMergeIsGoneForTheNext) {
  put("group_meta.json",
      R"({"order":[],"merges":{"merged_1":{"name":"A","members":["email"]},"merged_2":{"name":"B","members":["email","General Task"]}}})");
  const json::Array list = groups();
  ASSERT_NE(group(list, "merged_1"), nullptr);
  ASSERT_NE(group(list, "merged_2"), nullptr);
  EXPECT_EQ(box_ids(*group(list, "merged_1")), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(box_ids(*group(list, "merged_2")), (std::vector<std::string>{"g1"}));
  EXPECT_EQ(str(*group(list, "merged_2"), "dominant_app"), "Unknown");
}

// ---- Order ----

TEST_F(TaskGroupsTest, ListedGroupsComeFirstThenByFirstDateTextGreatestFirst) {
  add_pattern("20250301000000000", "A", "a");
  add_pattern("20250302000000000", "B", "b");
  add_pattern("20250303000000000", "Jan", "j");
  add_pattern("20250304000000000", "Dec", "d");
  store::write_boxes({box("1", "t", "01 Dec 2025, 09:00", "/s/20250304_000000"),
                      box("2", "t", "05 May 2025, 09:00", "/s/20250301_000000"),
                      box("3", "t", "31 Jan 2025, 09:00", "/s/20250303_000000"),
                      box("4", "t", "01 Jan 2020, 09:00", "/s/20250302_000000")});
  put("group_meta.json", R"({"order":["B","ghost","A","B"],"merges":{}})");
  EXPECT_EQ(types(groups()), (std::vector<std::string>{"B", "A", "Jan", "Dec"}));
  put("group_meta.json", R"({"order":[],"merges":{}})");
  EXPECT_EQ(types(groups()), (std::vector<std::string>{"Jan", "A", "B", "Dec"}));
  // Dates that are prefixes of each other: the longer text is greater.
  store::write_boxes({box("1", "t", "01 Dec", "/s/20250304_000000"),
                      box("2", "t", "01 Dec 2025", "/s/20250301_000000")});
  EXPECT_EQ(types(groups()), (std::vector<std::string>{"A", "Dec"}));
}

TEST_F(TaskGroupsTest, SaveTaskOrderStoresTheListUnchanged) {
  put("group_meta.json",
      R"({"order":["x"],"merges":{"merged_1":{"name":"M","members":["a"]}},"renames":{"a":"A"}})");
  EXPECT_EQ(call("save_task_order", json::Object{{"order", json::Array{"b", "b", "ghost"}}}).body,
            "null");
  const GroupMeta meta = load_group_meta();
  EXPECT_EQ(meta.order, (std::vector<std::string>{"b", "b", "ghost"}));
  EXPECT_EQ(meta.merges.at("merged_1").members, (std::vector<std::string>{"a"}));
  EXPECT_EQ(meta.renames.at("a"), "A");
}

// ---- merge_task_groups ----

TEST_F(TaskGroupsTest, MergeRulesForMembersAndOrder) {
  struct Case {
    const char* name;
    const char* meta;
    const char* source;
    const char* target;
    std::vector<std::string> members;
    std::vector<std::string> order;
    std::vector<std::string> merges_left;  // other merge keys still stored
  };
  const std::string k = "merged_1741944600000";
  const Case cases[] = {
      {"target listed",
       R"({"order":["a","t","s","b"],"merges":{}})",
       "s",
       "t",
       {"t", "s"},
       {"a", k, "b"},
       {}},
      {"target not listed",
       R"({"order":["a","s","s"],"merges":{}})",
       "s",
       "t",
       {"t", "s"},
       {k, "a"},
       {}},
      {"no file", nullptr, "s", "t", {"t", "s"}, {k}, {}},
      {"two merged groups",
       R"({"order":["m2","m1"],"merges":{"m1":{"name":"1","members":["a","b"]},"m2":{"name":"2","members":["c"]},"m3":{"name":"3","members":["d"]}}})",
       "m1",
       "m2",
       {"c", "a", "b"},
       {k},
       {"m3"}},
      {"with itself",
       R"({"order":["x","t","y"],"merges":{}})",
       "t",
       "t",
       {"t", "t"},
       {k, "x", "y"},
       {}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(data() / "group_meta.json");
    if (c.meta) put("group_meta.json", c.meta);
    const ipc::Reply r = call("merge_task_groups", json::Object{{"sourceType", c.source},
                                                                {"targetType", c.target},
                                                                {"groupName", " New name "}});
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.body, "\"" + k + "\"") << c.name;
    const GroupMeta meta = load_group_meta();
    EXPECT_EQ(meta.order, c.order) << c.name;
    ASSERT_TRUE(meta.merges.contains(k)) << c.name;
    EXPECT_EQ(meta.merges.at(k).name, " New name ") << c.name;
    EXPECT_EQ(meta.merges.at(k).members, c.members) << c.name;
    std::vector<std::string> left;
    for (const auto& [key, m] : meta.merges) {
      if (key != k) left.push_back(key);
    }
    EXPECT_EQ(left, c.merges_left) << c.name;
  }
}

TEST_F(TaskGroupsTest, MergesInTheSameMillisecondGetDistinctKeys) {
  const std::string k1 = merge_task_groups("a", "b", "AB").value();
  const std::string k2 = merge_task_groups("c", "d", "CD").value();
  // Merging the first merged group again in the same millisecond still gives a new key.
  const std::string k3 = merge_task_groups("e", k1, "ABE").value();
  EXPECT_EQ(k1, "merged_1741944600000");
  EXPECT_EQ(k2, "merged_1741944600001");
  EXPECT_EQ(k3, "merged_1741944600002");
  const GroupMeta meta = load_group_meta();
  EXPECT_EQ(meta.order, (std::vector<std::string>{k2, k3}));
  EXPECT_EQ(meta.merges.at(k3).members, (std::vector<std::string>{"b", "a", "e"}));
  EXPECT_FALSE(meta.merges.contains(k1));
  clock_->advance(std::chrono::seconds(1));
  EXPECT_EQ(merge_task_groups("x", "y", "XY").value(), "merged_1741944601000");
}

TEST_F(TaskGroupsTest, GroupMetaFileForm) {
  ASSERT_TRUE(merge_task_groups("s", "t", "Both").ok());
  ASSERT_TRUE(rename_task_group("email", "Post").ok());
  EXPECT_EQ(get("group_meta.json"),
            "{\n"
            "  \"order\": [\n"
            "    \"merged_1741944600000\"\n"
            "  ],\n"
            "  \"merges\": {\n"
            "    \"merged_1741944600000\": {\n"
            "      \"name\": \"Both\",\n"
            "      \"members\": [\n"
            "        \"t\",\n"
            "        \"s\"\n"
            "      ]\n"
            "    }\n"
            "  },\n"
            "  \"renames\": {\n"
            "    \"email\": \"Post\"\n"
            "  }\n"
            "}");
}

TEST_F(TaskGroupsTest, LoadGroupMetaForms) {
  struct Case {
    const char* doc;
    size_t order;
    size_t merges;
    size_t renames;
  };
  const Case cases[] = {
      {R"({"order":["a"],"merges":{"m":{"name":"n","members":["a"]}},"x":1})", 1, 1, 0},
      {R"([["a","b"],{"m":["n",["a"]]}])", 2, 1, 0},
      {R"([["a"],{},{"a":"A"}])", 1, 0, 1},
      {R"({"order":["a"],"merges":{},"renames":{"a":"A"}}  )", 1, 0, 1},
      {R"({"order":["a"],"merges":{},"renames":null})", 0, 0, 0},
      {R"({"order":["a"]})", 0, 0, 0},
      {R"({"order":["a"],"order":["a"],"merges":{}})", 0, 0, 0},
      {R"({"order":["a"],"merges":{}} [])", 0, 0, 0},
      {R"([["a"]])", 0, 0, 0},
      {R"({"order":["a"],"merges":{"m":{"name":"n"}}})", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    put("group_meta.json", c.doc);
    const GroupMeta meta = load_group_meta();
    EXPECT_EQ(meta.order.size(), c.order) << c.doc;
    EXPECT_EQ(meta.merges.size(), c.merges) << c.doc;
    EXPECT_EQ(meta.renames.size(), c.renames) << c.doc;
  }
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(TaskGroupsTest, UnreadableGroupMetaIsSetAsideBeforeAChange) {
  put("group_meta.json", R"({"order": [oops)");
  EXPECT_EQ(call("save_task_order", json::Object{{"order", json::Array{"a"}}}).body, "null");
  EXPECT_EQ(load_group_meta().order, (std::vector<std::string>{"a"}));
  const auto aside = aside_files(data(), "group_meta.json");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(get(aside[0]), R"({"order": [oops)");
  EXPECT_EQ(log_lines().size(), 1u);
}

// ---- rename_task_group ----

TEST_F(TaskGroupsTest, RenameTrimsAndRejectsAnEmptyName) {
  const char* blank_names[] = {"", "   ", "\t\n", "\u00A0\u3000"};
  for (const char* name : blank_names) {
    const ipc::Reply r =
        call("rename_task_group", json::Object{{"taskType", "email"}, {"newName", name}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "Name can't be empty");
    EXPECT_FALSE(has("group_meta.json"));
  }
  put("group_meta.json", R"({"order":[],"merges":{"merged_1":{"name":"Old","members":["a"]}}})");
  const std::string before = get("group_meta.json");
  EXPECT_FALSE(call("rename_task_group", json::Object{{"taskType", "email"}, {"newName", " "}}).ok);
  EXPECT_EQ(get("group_meta.json"), before);

  EXPECT_EQ(call("rename_task_group",
                 json::Object{{"taskType", "email"}, {"newName", "  Weekly\u00A0report \u3000"}})
                .body,
            "null");
  EXPECT_EQ(
      call("rename_task_group", json::Object{{"taskType", "merged_1"}, {"newName", "New"}}).body,
      "null");
  EXPECT_EQ(
      call("rename_task_group", json::Object{{"taskType", "email"}, {"newName", "Mail"}}).body,
      "null");
  const GroupMeta meta = load_group_meta();
  EXPECT_EQ(meta.renames.size(), 1u);
  EXPECT_EQ(meta.renames.at("email"), "Mail");
  EXPECT_EQ(meta.merges.at("merged_1").name, "New");
  EXPECT_FALSE(meta.renames.contains("merged_1"));
}

TEST_F(TaskGroupsTest, RenameStoresTheTrimmedName) {
  ASSERT_TRUE(rename_task_group("email", "  Weekly\u00A0report \u3000").ok());
  EXPECT_EQ(load_group_meta().renames.at("email"), "Weekly\u00A0report");
}

// ---- Session list ----

TEST_F(TaskGroupsTest, LoadBoxesRepliesTheCompactRecordsInFileOrder) {
  EXPECT_EQ(call("load_boxes").body, "[]");
  store::write_boxes({box("2", "He said \"hi\"", "d2", "/s/2", 3), box("1", "t", "d1", "/s/1", 0)});
  EXPECT_EQ(
      call("load_boxes").body,
      R"([{"id":"2","title":"He said \"hi\"","date":"d2","screenshots_count":3,"session_dir":"/s/2"},)"
      R"({"id":"1","title":"t","date":"d1","screenshots_count":0,"session_dir":"/s/1"}])");
  put("boxes.json", "[{\"id\":1}]");
  EXPECT_EQ(call("load_boxes").body, "[]");
}

class DeleteBoxTest : public TaskGroupsTest {
 protected:
  stdfs::path session(const std::string& name) {
    const stdfs::path dir = data() / "sessions" / name;
    put("sessions/" + name + "/events.jsonl", "{}\n");
    return dir;
  }
};

TEST_F(DeleteBoxTest, DropsEveryEntryWithTheIdButRemovesOnlyTheFirstFolder) {
  const stdfs::path a = session("20250301_000000");
  const stdfs::path b = session("20250302_000000");
  store::write_boxes(
      {box("x", "t", "d", a.string()), box("y", "t", "d", "/s/y"), box("x", "t", "d", b.string())});
  EXPECT_EQ(call("delete_box", json::Object{{"id", "x"}}).body, "null");
  const auto boxes = store::read_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].id, "y");
  EXPECT_FALSE(stdfs::exists(a));
  EXPECT_TRUE(stdfs::exists(b / "events.jsonl"));
}

TEST_F(DeleteBoxTest, UnknownIdStillRewritesTheIndex) {
  put("boxes.json",
      R"([{"id":"y","title":"t","date":"d","screenshots_count":1,"session_dir":"/s","extra":1}])");
  EXPECT_EQ(call("delete_box", json::Object{{"id", "nope"}}).body, "null");
  EXPECT_EQ(get("boxes.json"),
            "[\n  {\n    \"id\": \"y\",\n    \"title\": \"t\",\n    \"date\": \"d\",\n"
            "    \"screenshots_count\": 1,\n    \"session_dir\": \"/s\"\n  }\n]");
}

TEST_F(DeleteBoxTest, RemovesOnlyFoldersDirectlyInsideSessions) {
  const stdfs::path outside = home() / "elsewhere" / "20250301_000000";
  ASSERT_TRUE(fs::create_dirs(outside).ok());
  const stdfs::path nested = session("20250302_000000/inner");
  const stdfs::path parent_of_nested = data() / "sessions" / "20250302_000000";
  put("sessions/file.txt", "x");
  const stdfs::path link_out = data() / "sessions" / "20250303_000000";
  stdfs::create_directory_symlink(outside, link_out);
  const stdfs::path target_in = session("20250304_000000");
  const stdfs::path link_in = home() / "link_in";
  stdfs::create_directory_symlink(target_in, link_in);
  const stdfs::path dotted = session("20250305_000000");

  struct Case {
    std::string session_dir;
    stdfs::path removed;  // empty: nothing may be removed
  };
  const Case cases[] = {
      {outside.string(), {}},
      {(data() / "sessions").string(), {}},
      {data().string(), {}},
      {nested.string(), {}},
      {(data() / "sessions" / "file.txt").string(), {}},
      {link_out.string(), {}},
      {(data() / "sessions" / "missing").string(), {}},
      {"", {}},
      {"relative/dir", {}},
      {link_in.string(), target_in},
      {(data() / "sessions" / "20250302_000000" / "inner" / ".." / ".." / "20250305_000000")
           .string(),
       dotted},
  };
  for (const Case& c : cases) {
    store::write_boxes({box("x", "t", "d", c.session_dir), box("y", "t", "d", "/s/y")});
    ASSERT_TRUE(delete_box("x").ok()) << c.session_dir;
    const auto boxes = store::read_boxes();
    ASSERT_EQ(boxes.size(), 1u) << c.session_dir;
    EXPECT_EQ(boxes[0].id, "y");
    if (!c.removed.empty()) {
      EXPECT_FALSE(stdfs::exists(c.removed)) << c.session_dir;
    }
  }
  EXPECT_TRUE(stdfs::is_directory(outside));
  EXPECT_TRUE(stdfs::exists(nested / "events.jsonl"));
  EXPECT_TRUE(stdfs::exists(parent_of_nested));
  EXPECT_TRUE(stdfs::exists(data() / "sessions" / "file.txt"));
  EXPECT_TRUE(stdfs::is_symlink(link_out));
  EXPECT_TRUE(stdfs::exists(data() / "sessions"));
}

// ---- Write failures ----

TEST_F(TaskGroupsTest, GroupCommandsWhoseChangeCannotBeStoredAreRejected) {
  ASSERT_TRUE(fs::create_dirs(data() / "group_meta.json").ok());  // a folder in the way
  const std::string failure = "Failed to write group_meta.json: Is a directory (os error 21)";
  struct Case {
    const char* cmd;
    json::Object args;
  };
  const Case cases[] = {
      {"save_task_order", {{"order", json::Array{"a"}}}},
      {"merge_task_groups", {{"sourceType", "a"}, {"targetType", "b"}, {"groupName", "AB"}}},
      {"rename_task_group", {{"taskType", "a"}, {"newName", "A"}}},
  };
  for (const Case& c : cases) {
    const ipc::Reply r = call(c.cmd, json::Value(c.args));
    EXPECT_FALSE(r.ok) << c.cmd;
    EXPECT_EQ(r.body, failure) << c.cmd << ": no merge key is handed out for a merge not stored";
  }
  const Result<std::string> key = merge_task_groups("a", "b", "AB");
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(), failure);
}

// Makes the atomic write of boxes.json fail after its temporary file is written.
void lose_boxes_temp(const std::filesystem::path& temp) {
  if (temp.filename().string().starts_with("boxes.json.tmp-")) std::filesystem::remove(temp);
}

TEST_F(TaskGroupsTest, DeleteBoxThatCannotRewriteTheIndexRemovesNothing) {
  put("sessions/20250301_000000/events.jsonl", "{}\n");
  const stdfs::path folder = data() / "sessions" / "20250301_000000";
  store::write_boxes({box("x", "t", "d", folder.string())});
  fs::set_atomic_write_hook_for_tests(&lose_boxes_temp);
  const ipc::Reply r = call("delete_box", json::Object{{"id", "x"}});
  fs::set_atomic_write_hook_for_tests(nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Failed to write boxes.json: No such file or directory (os error 2)");
  EXPECT_TRUE(stdfs::exists(folder / "events.jsonl")) << "the recording outlives a failed delete";
  ASSERT_EQ(store::read_boxes().size(), 1u);

  // With a folder in the way the command reports that too.
  std::filesystem::remove(data() / "boxes.json");
  ASSERT_TRUE(fs::create_dirs(data() / "boxes.json").ok());
  EXPECT_EQ(call("delete_box", json::Object{{"id", "x"}}).body,
            "Failed to write boxes.json: Is a directory (os error 21)");
}

// ---- Commands ----

TEST_F(TaskGroupsTest, CommandsAndArgumentRejections) {
  ipc::CommandTable table;
  register_brain_and_group_commands(table, own_services());
  EXPECT_EQ(table.names(), (std::vector<std::string>{"build_brain", "delete_box", "get_task_groups",
                                                     "load_boxes", "merge_task_groups",
                                                     "rename_task_group", "save_task_order"}));

  struct Case {
    const char* cmd;
    const char* args;
    const char* rejection_prefix;
  };
  const Case cases[] = {
      {"delete_box", "{}",
       "invalid args `id` for command `delete_box`: command delete_box missing required key id"},
      {"delete_box", R"({"id":5})", "invalid args `id` for command `delete_box`: invalid type"},
      {"save_task_order", R"({"order":"a"})",
       "invalid args `order` for command `save_task_order`: "},
      {"save_task_order", R"({"order":["a",1]})",
       "invalid args `order` for command `save_task_order`: "},
      {"merge_task_groups", "{}",
       "invalid args `sourceType` for command `merge_task_groups`: command merge_task_groups "
       "missing required key sourceType"},
      {"merge_task_groups", R"({"sourceType":"a","groupName":"g"})",
       "invalid args `targetType` for command `merge_task_groups`: command merge_task_groups "
       "missing required key targetType"},
      {"merge_task_groups", R"({"sourceType":"a","targetType":"b","groupName":null})",
       "invalid args `groupName` for command `merge_task_groups`: "},
      {"rename_task_group", R"({"newName":"x"})",
       "invalid args `taskType` for command `rename_task_group`: command rename_task_group missing "
       "required key taskType"},
      {"rename_task_group", R"({"taskType":"x"})",
       "invalid args `newName` for command `rename_task_group`: command rename_task_group missing "
       "required key newName"},
  };
  for (const Case& c : cases) {
    auto args = json::parse(c.args);
    ASSERT_TRUE(args.ok());
    const ipc::Reply r = call(c.cmd, args.value());
    EXPECT_FALSE(r.ok) << c.cmd << " " << c.args;
    EXPECT_EQ(r.body.rfind(c.rejection_prefix, 0), 0u) << r.body;
  }
  EXPECT_FALSE(has("group_meta.json"));
  EXPECT_FALSE(has("boxes.json"));

  // Commands without arguments run with a bytes payload.
  ipc::Call bytes_call;
  bytes_call.cmd = "get_task_groups";
  bytes_call.bytes_payload = true;
  EXPECT_EQ(table.find("get_task_groups")->handler(bytes_call).body, "[]");
  bytes_call.cmd = "delete_box";
  EXPECT_EQ(table.find("delete_box")->handler(bytes_call).body,
            "invalid args `id` for command `delete_box`: command delete_box expected a value for "
            "key id but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace orvela::patterns
