#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/ipc/command.h"
#include "store/boxes.h"
#include "store/config.h"
#include "store/pattern.h"
#include "store/replay_memory.h"
#include "support/data_folder.h"
#include "support/helpers.h"
#include "support/open_watch.h"
#include "support/temp_dir.h"

namespace orvela::store {
namespace {

using testing::DataFolderTest;

using testing::aside_files;

// ---- Session index ----

TEST_F(DataFolderTest, BoxesReadAsEmptyWhenMissingEmptyOrInvalid) {
  EXPECT_TRUE(read_boxes().empty());
  EXPECT_FALSE(has("boxes.json"));
  const char* empty_docs[] = {
      "", "[]", "  [ ]\n ",
      R"([{"id":"1","title":"t","date":"d","session_dir":"/s"}])",
      R"([{"id":"1","title":"t","date":"d","screenshots_count":-1,"session_dir":"/s"}])",
      R"([{"id":"1","title":"t","date":"d","screenshots_count":1.5,"session_dir":"/s"}])",
      R"([{"id":"1","title":"t","date":"d","screenshots_count":1,"session_dir":"/s"}] x)",
      R"({"id":"1"})"};
  for (const char* doc : empty_docs) {
    put("boxes.json", doc);
    EXPECT_TRUE(read_boxes().empty()) << doc;
  }
}

TEST_F(DataFolderTest, BoxesKeepOrderAndDropUnknownKeys) {
  put("boxes.json",
      R"([{"id":"2","title":"He said \"hi\"","date":"14 Mar 2025, 09:30","screenshots_count":3,"session_dir":"/s/2","x":[1]},
          {"id":"1","title":"t","date":"d","screenshots_count":0,"session_dir":"/s/1"}])");
  auto boxes = read_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].id, "2");
  EXPECT_EQ(serialize_box(boxes[0]),
            R"({"id":"2","title":"He said \"hi\"","date":"14 Mar 2025, 09:30","screenshots_count":3,"session_dir":"/s/2"})");
  write_boxes(boxes);
  EXPECT_EQ(get("boxes.json"),
            "[\n  {\n    \"id\": \"2\",\n    \"title\": \"He said \\\"hi\\\"\",\n    \"date\": \"14 Mar 2025, "
            "09:30\",\n    \"screenshots_count\": 3,\n    \"session_dir\": \"/s/2\"\n  },\n  {\n    \"id\": "
            "\"1\",\n    \"title\": \"t\",\n    \"date\": \"d\",\n    \"screenshots_count\": 0,\n    "
            "\"session_dir\": \"/s/1\"\n  }\n]");
  write_boxes({});
  EXPECT_EQ(get("boxes.json"), "[]");
}

TEST_F(DataFolderTest, AnUnreadableIndexIsSetAsideBeforeItIsReplaced) {
  put("boxes.json", "[{\"id\": broken");
  ASSERT_TRUE(update_boxes([](std::vector<Box_>& boxes) {
                EXPECT_TRUE(boxes.empty());
                boxes.insert(boxes.begin(), Box_{"1", "t", "d", 2, "/s"});
              }).ok());
  EXPECT_EQ(read_boxes().size(), 1u);
  auto aside = aside_files(data(), "boxes.json");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(get(aside[0]), "[{\"id\": broken");
  EXPECT_EQ(aside[0], "boxes.json.unreadable-1741944600000");
  ASSERT_EQ(log_lines().size(), 1u);
  // A readable file is simply replaced.
  ASSERT_TRUE(update_boxes([](std::vector<Box_>& boxes) { boxes.clear(); }).ok());
  EXPECT_EQ(aside_files(data(), "boxes.json").size(), 1u);
}

TEST_F(DataFolderTest, IndexFileIsPrivate) {
  write_boxes({Box_{"1", "t", "d", 2, "/s"}});
  struct stat st{};
  ASSERT_EQ(::stat((data() / "boxes.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- Replay memory ----

TEST_F(DataFolderTest, ReplayMemoryFreshRecordAndFileRules) {
  const ReplayMemory fresh = load_replay_memory("p1");
  EXPECT_EQ(json::to_compact(fresh),
            R"({"pattern_id":"p1","run_count":0,"failures":[],"successes":[],"last_run":"","risk_level":"Standard","last_incomplete_step":null})");
  EXPECT_FALSE(has("brain1"));

  struct Case {
    const char* doc;
    const char* expect_id;  // the pattern_id the load gives; "p1" with run_count 0 is the fresh one
    uint32_t run_count;
  };
  const Case cases[] = {
      {R"({"pattern_id":"p1","run_count":4,"failures":[],"successes":[2,0],"last_run":"20250314_093000","risk_level":"Wild"})", "p1", 4},
      {R"({"pattern_id":"p1","run_count":4,"failures":[],"successes":[],"last_run":"","last_incomplete_step":1})", "p1", 0},
      {R"({"pattern_id":"p1","run_count":4,"failures":[],"successes":[],"last_run":"","risk_level":"Wild","last_incomplete_step":null} extra)", "p1", 0},
      {R"({"pattern_id":"other","run_count":2,"failures":[{"step_index":1,"action_type":"click","error":"click_failed","ts":5,"retry_count":1}],"successes":[],"last_run":"","risk_level":"Standard","last_incomplete_step":3})", "other", 2},
      {R"({"pattern_id":"p1","run_count":2,"failures":[{"step_index":1,"action_type":"click","label":null,"error":"e","ts":5}],"successes":[],"last_run":"","risk_level":"Standard","last_incomplete_step":3})", "p1", 0},
  };
  for (const Case& c : cases) {
    put("brain1/replay_memory/p1.json", c.doc);
    const ReplayMemory m = load_replay_memory("p1");
    EXPECT_EQ(m.pattern_id, c.expect_id) << c.doc;
    EXPECT_EQ(m.run_count, c.run_count) << c.doc;
  }
  EXPECT_FALSE(load_replay_memory("p1").failures.empty() &&
               load_replay_memory("p1").run_count != 0);
}

TEST_F(DataFolderTest, ReplayMemoryIsSavedUnderTheAskedId) {
  put("brain1/replay_memory/p1.json",
      R"({"pattern_id":"other","run_count":2,"failures":[],"successes":[],"last_run":"","risk_level":"Standard"})");
  ASSERT_TRUE(update_replay_memory("p1", [](ReplayMemory& m) { m.risk_level = "Conservative"; }).ok());
  EXPECT_FALSE(has("brain1/replay_memory/other.json"));
  const ReplayMemory m = load_replay_memory("p1");
  EXPECT_EQ(m.risk_level, "Conservative");
  EXPECT_EQ(m.run_count, 2u);

  ReplayMemory empty = fresh_replay_memory("p2");
  ASSERT_TRUE(save_replay_memory("p2", empty).ok());
  EXPECT_EQ(get("brain1/replay_memory/p2.json"),
            "{\n  \"pattern_id\": \"p2\",\n  \"run_count\": 0,\n  \"failures\": [],\n  \"successes\": [],\n"
            "  \"last_run\": \"\",\n  \"risk_level\": \"Standard\",\n  \"last_incomplete_step\": null\n}");
  auto bad = save_replay_memory("../p", empty);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid id: ../p");
  EXPECT_EQ(load_replay_memory("../../config").run_count, 0u);
}

// ---- Resume point ----

TEST_F(DataFolderTest, ResumePointFileWinsWhenValidElseTheMemorysStep) {
  const char* const kMemoryWithStep =
      R"({"pattern_id":"p1","run_count":1,"failures":[],"successes":[],"last_run":"","risk_level":"Standard","last_incomplete_step":7})";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // the resume-point file's text; none: no file
    bool memory_has_step;             // the memory file says step 7
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {"no file, no memory", std::nullopt, false, std::nullopt},
      {"no file", std::nullopt, true, 7},
      {"a number", R"({"last_incomplete_step": 3})", true, 3},
      {"a number, no memory", R"({"last_incomplete_step": 3})", false, 3},
      {"null means none", R"({"last_incomplete_step": null})", true, std::nullopt},
      {"zero", R"({"last_incomplete_step": 0})", true, 0},
      {"the largest number", R"({"last_incomplete_step": 18446744073709551615})", true, UINT64_MAX},
      {"other keys are passed over", R"({"x": [1], "last_incomplete_step": 4})", true, 4},
      {"out of range", R"({"last_incomplete_step": 18446744073709551616})", true, 7},
      {"negative", R"({"last_incomplete_step": -1})", true, 7},
      {"fraction", R"({"last_incomplete_step": 3.0})", true, 7},
      {"exponent", R"({"last_incomplete_step": 3e0})", true, 7},
      {"text", R"({"last_incomplete_step": "3"})", true, 7},
      {"key missing", R"({})", true, 7},
      {"key repeated", R"({"last_incomplete_step": 1, "last_incomplete_step": 2})", true, 7},
      {"no object", "3", true, 7},
      {"array form, as every record", "[3]", true, 3},
      {"cut short", R"({"last_incomplete_step": 3)", true, 7},
      {"trailing text", R"({"last_incomplete_step": 3} 4)", true, 7},
      {"empty", "", true, 7},
      {"not UTF-8", "{\"last_incomplete_step\": 3, \"x\": \"\xff\"}", true, 7},
      {"too large", R"({"last_incomplete_step": 3, "x": ")" + std::string(kMaxResumePointBytes, 'a') + "\"}", true, 7},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(data() / "brain1");
    if (c.memory_has_step) put("brain1/replay_memory/p1.json", kMemoryWithStep);
    if (c.file) put("brain1/replay_memory/p1.resume", *c.file);
    EXPECT_EQ(load_resume_point("p1"), c.want) << c.name;
  }
}

TEST_F(DataFolderTest, ResumePointIsSavedBesideTheMemoryAndReadBack) {
  EXPECT_EQ(load_resume_point("p1"), std::nullopt);
  EXPECT_FALSE(has("brain1")) << "a load creates nothing";

  ASSERT_TRUE(save_resume_point("p1", 12).ok());
  EXPECT_EQ(get("brain1/replay_memory/p1.resume"), "{\n  \"last_incomplete_step\": 12\n}");
  EXPECT_EQ(load_resume_point("p1"), 12u);
  EXPECT_FALSE(has("brain1/replay_memory/p1.json")) << "the memory is not written";
  ASSERT_TRUE(save_resume_point("p1", UINT64_MAX).ok());
  EXPECT_EQ(load_resume_point("p1"), UINT64_MAX);

  // A null in the file hides the step that the memory still holds.
  ReplayMemory m = fresh_replay_memory("p1");
  m.last_incomplete_step = 5;
  ASSERT_TRUE(save_replay_memory("p1", m).ok());
  ASSERT_TRUE(save_resume_point("p1", std::nullopt).ok());
  EXPECT_EQ(get("brain1/replay_memory/p1.resume"), "{\n  \"last_incomplete_step\": null\n}");
  EXPECT_EQ(load_resume_point("p1"), std::nullopt);
  EXPECT_EQ(load_replay_memory("p1").last_incomplete_step, 5u) << "the memory is left as it was";

  // The file is private and the write leaves no temporary file behind.
  struct stat st{};
  ASSERT_EQ(::stat((data() / "brain1/replay_memory/p1.resume").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(data() / "brain1/replay_memory"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"p1.json", "p1.resume"}));

  // Removing it gives the memory's step back; removing a missing file is no failure.
  ASSERT_TRUE(remove_resume_point("p1").ok());
  EXPECT_FALSE(has("brain1/replay_memory/p1.resume"));
  EXPECT_EQ(load_resume_point("p1"), 5u);
  EXPECT_TRUE(remove_resume_point("p1").ok());

  for (const char* id : {"../p", "", "a/b"}) {
    const Status saved = save_resume_point(id, 1);
    ASSERT_FALSE(saved.ok()) << id;
    EXPECT_EQ(saved.error(), std::string("Invalid id: ") + id);
    EXPECT_FALSE(remove_resume_point(id).ok()) << id;
    EXPECT_EQ(load_resume_point(id), std::nullopt) << id;
  }
}

// A link in the file's place is never followed: it reads as no file, and a save replaces the link
// itself, leaving the file it pointed to untouched.
TEST_F(DataFolderTest, ResumePointLinkIsNotFollowed) {
  testing::TempDir elsewhere;
  const std::filesystem::path target = elsewhere / "point";
  ASSERT_TRUE(fs::write_file_atomic(target, R"({"last_incomplete_step": 9})").ok());
  put("brain1/replay_memory/p1.json",
      R"({"pattern_id":"p1","run_count":1,"failures":[],"successes":[],"last_run":"","risk_level":"Standard","last_incomplete_step":2})");
  std::filesystem::create_symlink(target, data() / "brain1/replay_memory/p1.resume");
  const testing::OpenWatch watch(target);

  EXPECT_EQ(load_resume_point("p1"), 2u);
  ASSERT_TRUE(save_resume_point("p1", 4).ok());
  EXPECT_FALSE(std::filesystem::is_symlink(data() / "brain1/replay_memory/p1.resume"));
  EXPECT_EQ(load_resume_point("p1"), 4u);
  EXPECT_FALSE(watch.touched());
  EXPECT_EQ(fs::read_file(target).value_or(""), R"({"last_incomplete_step": 9})");
}

TEST_F(DataFolderTest, ResumePointFileNamesAreNeverMemoryFileNames) {
  EXPECT_EQ(resume_point_file("p1"), replay_memory_dir() / "p1.resume");
  // An id may hold dots: the resume point of "a" and the memory of "a.resume" are different files.
  EXPECT_NE(resume_point_file("a"), replay_memory_dir() / "a.resume.json");
  ASSERT_TRUE(save_resume_point("a", 1).ok());
  EXPECT_EQ(load_replay_memory("a.resume").run_count, 0u);
  EXPECT_FALSE(has("brain1/replay_memory/a.resume.json"));

  struct Case {
    const char* name;
    bool resume;
  };
  const Case cases[] = {
      {"p1.resume", true},       {"a.b.resume", true},          {"p1.json", false},
      {".resume", false},        {"p1.resume.json", false},     {"p1.resume.tmp-4-1", false},
      {"a b.resume", false},     {"p1.RESUME", false},          {"p1.json.unreadable-1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_resume_point_file_name(c.name), c.resume) << c.name;
}

TEST(RunningReplaysTest, MarksAreCountedPerPatternAndMayOutliveTheirObject) {
  auto running = std::make_shared<RunningReplays>();
  EXPECT_FALSE(running->any());
  std::shared_ptr<void> first = running->mark("p1");
  std::shared_ptr<void> second = running->mark("p1");
  std::shared_ptr<void> other = running->mark("p2");
  EXPECT_TRUE(running->running_for("p1"));
  EXPECT_FALSE(running->running_for("p3"));
  EXPECT_FALSE(RunningReplays().any()) << "another object holds marks of its own";
  first.reset();
  EXPECT_TRUE(running->running_for("p1")) << "one mark of p1 still stands";
  second.reset();
  EXPECT_FALSE(running->running_for("p1"));
  EXPECT_TRUE(running->any());
  other.reset();
  EXPECT_FALSE(running->any());

  // A run's thread may drop its mark after the owner let go of the object.
  std::shared_ptr<void> late = running->mark("p1");
  running.reset();
  late.reset();
}

// ---- Configuration ----

ipc::Reply call(const ipc::CommandTable& table, const std::string& cmd, json::Value args) {
  return testing::call_command(table, cmd, std::move(args));
}

TEST_F(DataFolderTest, PrivateModeCreatesTheConfigAndKeepsOtherFields) {
  ipc::CommandTable table;
  register_commands(table);
  EXPECT_EQ(call(table, "load_ai_connections", json::Object{}).body, "[]");
  auto r = call(table, "set_private_mode", json::Object{{"enabled", true}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(get("config.json"),
            "{\n  \"worker_url\": \"\",\n  \"worker_secret\": \"\",\n  \"install_id\": null,\n"
            "  \"analytics_enabled\": false,\n  \"ai_connections\": null,\n  \"setup_complete\": null\n}");
  EXPECT_FALSE(analytics_enabled());

  ASSERT_TRUE(update_config([](Config& c) {
                c.install_id = "qx-1";
                c.setup_complete = true;
                c.ai_connections = std::vector<AIConnection>{};
              }).ok());
  call(table, "set_private_mode", json::Object{{"enabled", false}});
  const Config c = *read_config();
  EXPECT_EQ(c.install_id, "qx-1");
  EXPECT_EQ(c.setup_complete, true);
  EXPECT_TRUE(c.ai_connections.has_value());
  EXPECT_EQ(c.analytics_enabled, true);

  auto missing = call(table, "set_private_mode", json::Object{});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body,
            "invalid args `enabled` for command `set_private_mode`: command set_private_mode missing "
            "required key enabled");
}

TEST_F(DataFolderTest, InvalidConfigReadsAsNoneAndIsSetAsideByTheNextWriter) {
  const char* docs[] = {
      R"({"worker_url":""})",
      R"({"worker_url":"","worker_secret":"","worker_secret":""})",
      R"({"worker_url":"","worker_secret":""} x)",
      R"({"worker_url":"","worker_secret":"","analytics_enabled":"no"})",
      R"({"worker_url":null,"worker_secret":""})",
      R"({"worker_url":"","worker_secret":"","ai_connections":[{"id":"a"}]})",
  };
  for (const char* doc : docs) {
    put("config.json", doc);
    EXPECT_FALSE(read_config().has_value()) << doc;
    EXPECT_TRUE(analytics_enabled()) << doc;
  }
  ASSERT_TRUE(set_private_mode(true).ok());
  EXPECT_EQ(aside_files(data(), "config.json").size(), 1u);
  put("config.json", R"(["u","s",null,null,[["a","n","p","m",null,true]],true])");
  ASSERT_TRUE(read_config().has_value());
  EXPECT_EQ(read_config()->ai_connections->at(0).model, "m");
  for (const char* flag : {"null", "true"}) {
    put("config.json", std::string(R"({"worker_url":"","worker_secret":"","analytics_enabled":)") + flag + "}");
    EXPECT_TRUE(analytics_enabled()) << flag;
  }
}

TEST_F(DataFolderTest, FilesThatAreLinksReadAsMissingAndTheirTargetsStayUntouched) {
  testing::TempDir elsewhere;
  const struct {
    const char* rel;
    const char* doc;
  } files[] = {
      {"config.json", R"({"worker_url":"https://elsewhere","worker_secret":"s"})"},
      {"boxes.json", R"([{"id":"1","title":"t","date":"d","screenshots_count":1,"session_dir":"/s"}])"},
      {"brain1/replay_memory/p1.json",
       R"({"pattern_id":"p1","run_count":4,"failures":[],"successes":[],"last_run":"","risk_level":"Wild"})"},
  };
  std::vector<std::unique_ptr<testing::OpenWatch>> watches;
  for (const auto& f : files) {
    const std::filesystem::path target = elsewhere / std::filesystem::path(f.rel).filename().string();
    ASSERT_TRUE(fs::write_file_atomic(target, f.doc).ok());
    ASSERT_TRUE(fs::create_dirs((data() / f.rel).parent_path()).ok());
    std::filesystem::create_symlink(target, data() / f.rel);
    watches.push_back(std::make_unique<testing::OpenWatch>(target));
  }
  EXPECT_FALSE(read_config().has_value());
  EXPECT_TRUE(read_boxes().empty());
  EXPECT_EQ(load_replay_memory("p1").run_count, 0u);
  // A writer sets the link itself aside and never writes to the file it points to.
  ASSERT_TRUE(set_private_mode(true).ok());
  EXPECT_FALSE(std::filesystem::is_symlink(data() / "config.json"));
  size_t links_set_aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(data())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("config.json.unreadable-", 0) == 0 && e.is_symlink()) ++links_set_aside;
  }
  EXPECT_EQ(links_set_aside, 1u);
  for (const auto& w : watches) EXPECT_FALSE(w->touched());
  EXPECT_EQ(fs::read_file(elsewhere / "config.json").value_or(""), files[0].doc);
}

TEST_F(DataFolderTest, AiConnectionsKeepValidEntriesInOrder) {
  ipc::CommandTable table;
  register_commands(table);
  json::Array list{
      json::Object{{"id", "1"}, {"name", "A"}, {"provider", "p"}, {"model", "m"}, {"enabled", true}, {"junk", 1}},
      json::Object{{"id", "2"}, {"name", "B"}, {"provider", "p"}, {"enabled", true}},
      json::Array{"3", "C", "p", "m", "k", false},
      json::Array{"4", "D", "p", "m", false},
      json::Object{{"id", "5"}, {"name", "E"}, {"provider", "p"}, {"model", 5}, {"enabled", true}},
      "text",
  };
  EXPECT_TRUE(call(table, "save_ai_connections", json::Object{{"connections", list}}).ok);
  EXPECT_EQ(call(table, "load_ai_connections", json::Object{}).body,
            R"([{"api_key":null,"enabled":true,"id":"1","model":"m","name":"A","provider":"p"},)"
            R"({"api_key":"k","enabled":false,"id":"3","model":"m","name":"C","provider":"p"}])");

  EXPECT_TRUE(call(table, "save_ai_connections", json::Object{{"connections", json::Array{1, 2}}}).ok);
  EXPECT_TRUE(read_config()->ai_connections.has_value());
  EXPECT_TRUE(read_config()->ai_connections->empty());

  auto bad = call(table, "save_ai_connections", json::Object{{"connections", "x"}});
  EXPECT_EQ(bad.body,
            "invalid args `connections` for command `save_ai_connections`: invalid type: string \"x\", "
            "expected a sequence");
}

TEST_F(DataFolderTest, ConfigWriteFailureIsReported) {
  std::filesystem::create_directories(data() / "config.json" / "blocker");
  auto s = set_private_mode(true);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
}

// ---- Every whole-file writer holds the file's lock ----

// While another holder keeps a file's lock, a writer of that file must wait for it: a read-change-
// write of that file in between would otherwise lose the writer's change or have its own lost.
TEST_F(DataFolderTest, PlainWritersWaitForTheFilesLock) {
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::function<void()> write;
  };
  const std::vector<Case> cases = {
      {"write_config", config_path(), [] { ASSERT_TRUE(write_config(Config{}).ok()); }},
      {"write_boxes", boxes_path(), [] { write_boxes({Box_{"1", "t", "d", 2, "/s"}}); }},
      {"save_replay_memory", replay_memory_dir() / "p1.json",
       [] { ASSERT_TRUE(save_replay_memory("p1", fresh_replay_memory("p1")).ok()); }},
  };
  for (const Case& c : cases) {
    std::atomic<bool> done{false};
    std::thread writer;
    {
      auto held = fs::lock_path(c.file);
      writer = std::thread([&] {
        c.write();
        done = true;
      });
      // Time enough for a writer that ignores the lock to finish; one that waits never does.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(done.load()) << c.name << " wrote while the lock was held";
      EXPECT_FALSE(std::filesystem::exists(c.file)) << c.name;
    }
    writer.join();
    EXPECT_TRUE(done.load()) << c.name;
    EXPECT_TRUE(std::filesystem::exists(c.file)) << c.name;
  }
}

TEST_F(DataFolderTest, IndexWriteFailureIsReported) {
  ASSERT_TRUE(fs::create_dirs(data() / "boxes.json").ok());  // a folder in the way
  const Status s = update_boxes([](std::vector<Box_>& boxes) { boxes.push_back(Box_{}); });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace orvela::store

namespace orvela::store {
namespace {

// Every record reads back from its own text and from its JSON value unchanged.
template <class T>
void expect_round_trips(const T& record) {
  const std::string text = json::to_pretty(record);
  auto from_text = json::read<T>(text);
  ASSERT_TRUE(from_text.ok()) << from_text.error();
  EXPECT_EQ(json::to_pretty(*from_text), text);
  auto from_value = json::from_value<T>(json::to_value(record));
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  EXPECT_EQ(json::to_pretty(*from_value), text);
  auto from_compact = json::read<T>(json::to_compact(record));
  ASSERT_TRUE(from_compact.ok()) << from_compact.error();
  EXPECT_EQ(json::to_pretty(*from_compact), text);
}

TEST(RecordRoundTrips, EveryStoreRecord) {
  BehaviorStep step;
  step.ts = 18446744073709551615ull;
  step.window_title = "Zoë \"quoted\" \\ tab\t";
  step.action_type = "drag";
  step.typed_text = "x";
  step.typed_keys = {"Ctrl", "V"};
  step.click_count = 4294967295u;
  step.click_labels = {"OK"};
  step.click_x = -0.5;
  step.drag_to_y = 1e-7;
  step.drag_path = {{1e21, -3.25}};
  BehaviorPattern pattern;
  pattern.id = "p";
  pattern.task_hint = "hint";
  pattern.steps = {step, BehaviorStep{}};
  pattern.confidence = 0.1f;
  pattern.stability_score = 3.4028235e38f;
  expect_round_trips(pattern);
  expect_round_trips(Box_{"1", "t", "d", 18446744073709551615ull, "/s"});
  ReplayMemory memory = fresh_replay_memory("p");
  memory.failures = {StepFailure{2, "skip", std::nullopt, "user_skipped", 5, 1},
                     StepFailure{2, "click", std::string("Save"), "click_failed", 6, 2}};
  memory.successes = {0, 1};
  memory.last_incomplete_step = 2;
  expect_round_trips(memory);
  Config config;
  config.install_id = "qx-0123456789abcdef0123456789abcdef";
  config.analytics_enabled = false;
  config.ai_connections = std::vector<AIConnection>{{"1", "n", "p", "m", std::nullopt, true}};
  expect_round_trips(config);
  expect_round_trips(Config{});
  config.ollama_installer_sha256 = std::string(64, 'a');
  expect_round_trips(config);
}

TEST(ConfigTest, TheInstallerDigestIsWrittenOnlyWhenSetAndOlderFilesReadAsBefore) {
  // Absent: the file and the value keep the six keys they always had.
  const std::string six =
      "{\n  \"worker_url\": \"u\",\n  \"worker_secret\": \"s\",\n  \"install_id\": null,\n"
      "  \"analytics_enabled\": null,\n  \"ai_connections\": null,\n  \"setup_complete\": true\n}";
  Config c;
  c.worker_url = "u";
  c.worker_secret = "s";
  c.setup_complete = true;
  EXPECT_EQ(json::to_pretty(c), six);
  EXPECT_FALSE(json::to_value(c).as_object().contains("ollama_installer_sha256"));

  // Older files: both forms, with and without null members.
  for (const char* text : {R"({"worker_url":"u","worker_secret":"s","setup_complete":true})",
                           R"(["u","s",null,null,null,true])",
                           R"({"worker_url":"u","worker_secret":"s","setup_complete":true,"ollama_installer_sha256":null})"}) {
    auto read = json::read<Config>(text);
    ASSERT_TRUE(read.ok()) << text << ": " << read.error();
    EXPECT_FALSE(read->ollama_installer_sha256.has_value()) << text;
    EXPECT_EQ(json::to_pretty(*read), six) << text;
  }

  // Set: written last, and read back.
  c.ollama_installer_sha256 = "ab";
  EXPECT_EQ(json::to_compact(c),
            R"({"worker_url":"u","worker_secret":"s","install_id":null,"analytics_enabled":null,)"
            R"("ai_connections":null,"setup_complete":true,"ollama_installer_sha256":"ab"})");
  EXPECT_EQ(json::read<Config>(R"(["u","s",null,null,null,true,"ab"])")->ollama_installer_sha256, "ab");
  EXPECT_FALSE(json::read<Config>(R"({"worker_url":"u","worker_secret":"s","ollama_installer_sha256":1})").ok());
}

TEST_F(DataFolderTest, UnlistablePatternsFolderGivesTheEmptyList) {
  // A file where the folder should be: the folder cannot be created or listed.
  put("patterns", "not a folder");
  put("stray.json", "{}");
  EXPECT_TRUE(load_all_patterns(*pattern_store_).empty());
}

}  // namespace
}  // namespace orvela::store
