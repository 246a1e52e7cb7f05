#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/fd.h"
#include "recording_fixture.h"
#include "store/boxes.h"
#include "store/replay_memory.h"
#include "support/helpers.h"

namespace orvela::recording {
namespace {

constexpr uint64_t kSessionT0 = 1741944600000;  // 2025-03-14 09:30:00 UTC

class SessionTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    register_commands(table_, services_);
  }

  ipc::Reply call(const std::string& cmd, const std::string& args = "{}") {
    return testing::call_command(table_, cmd, json::parse(args).value());
  }

  bool active() const { return services_.recorder_state->recording_active.load(); }

  ipc::CommandTable table_;
};

TEST_F(SessionTest, StartMakesTheFolderOpensTheLogAndResetsTheRecorder) {
  services_.recorder_state->with([](RecorderState& s) {
    s.mouse_x = 300;
    s.mouse_y = 400;
    s.last_window_title = "Old";
    s.press_ts = 77;
  });
  EXPECT_EQ(call("start_session", R"({"taskHint":"  Pay invoices  "})").body, "null");
  const std::filesystem::path dir = data() / "sessions" / "20250314_093000";
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "events.jsonl"));
  EXPECT_EQ(std::filesystem::status(dir / "events.jsonl").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(active());
  services_.recorder_state->with([](RecorderState& s) {
    EXPECT_TRUE(s.recording);
    EXPECT_TRUE(s.events_file && s.events_file->is_open());
    EXPECT_EQ(s.mouse_x, 0.0);
    EXPECT_EQ(s.mouse_y, 0.0);
    EXPECT_EQ(s.last_window_title, "");
    EXPECT_EQ(s.press_ts, 77u) << "the pending press is not touched";
  });
  EXPECT_EQ(call("get_recording_session_info").body,
            R"({"frame_count":0,"start_ts":1741944600000,"task_hint":"  Pay invoices  "})")
      << "the hint is kept exactly as received";
}

// The pill polls the session all the time: an unchanged session answers with the text made at its
// last change, and a change (a frame counted, the session ended) is in the next poll's reply.
TEST_F(SessionTest, AnUnchangedSessionIsPolledWithoutBuildingItsReplyAgain) {
  auto polled = [&] { return call("get_recording_session_info").body; };
  const uint64_t start = services_.session_info_reply->builds();
  EXPECT_EQ(polled(), "null");
  EXPECT_EQ(polled(), "null");
  EXPECT_EQ(services_.session_info_reply->builds() - start, 1u);
  ASSERT_TRUE(call("start_session", R"({"taskHint":"x"})").ok);
  const std::string info = polled();
  EXPECT_EQ(polled(), info);
  EXPECT_EQ(services_.session_info_reply->builds() - start, 2u);
  const ipc::Command* command = table_.find("get_recording_session_info");
  ASSERT_TRUE(command && command->at_once);
  auto at_once = [&] { return command->at_once(ipc::Call{"get_recording_session_info"}); };
  ASSERT_TRUE(at_once()) << "an unchanged session is answered on the calling thread";
  EXPECT_EQ(at_once()->body, info);
  (void)call("get_recording_status");
  EXPECT_TRUE(at_once()) << "the recording's status is read without counting as a change";
  services_.active_session->with([](std::optional<ActiveSession>& a) { ++a->frame_count; });
  EXPECT_FALSE(at_once()) << "a changed session goes to its handler";
  EXPECT_EQ(polled(), R"({"frame_count":1,"start_ts":1741944600000,"task_hint":"x"})");
  EXPECT_EQ(polled(), R"({"frame_count":1,"start_ts":1741944600000,"task_hint":"x"})");
  EXPECT_EQ(services_.session_info_reply->builds() - start, 3u);
  services_.active_session->set(std::nullopt);
  EXPECT_EQ(polled(), "null");
}

TEST_F(SessionTest, ADesktopThatCannotBeWatchedRefusesTheStartWithItsReasonAndMakesNothing) {
  platform_.desktop_unavailable = "Recording and replay need an X11 session: this is Wayland.";
  platform::install(platform_);
  const ipc::Reply r = call("start_session", R"({"taskHint":"x"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Recording and replay need an X11 session: this is Wayland.");
  EXPECT_FALSE(active());
  EXPECT_FALSE(std::filesystem::exists(data() / "sessions" / "20250314_093000"));
  services_.recorder_state->with([](RecorderState& s) { EXPECT_FALSE(s.recording); });
}

TEST_F(SessionTest, AStartWhileAReplayRunsIsRefusedAndLeavesARunningRecordingAlone) {
  {
    const auto running = services_.running_replays->mark("20250101120000000");
    const ipc::Reply r = call("start_session", R"({"taskHint":"x"})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "A replay is running");
    EXPECT_FALSE(has("sessions"));
    EXPECT_FALSE(active());
    EXPECT_EQ(call("get_recording_session_info").body, "null");
  }
  ASSERT_TRUE(call("start_session", R"({"taskHint":"first"})").ok) << "accepted once the run has ended";
  const std::string info = call("get_recording_session_info").body;
  {
    const auto running = services_.running_replays->mark("20250101120000000");
    clock_->advance(std::chrono::seconds(5));
    const ipc::Reply r = call("start_session", R"({"taskHint":"second"})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "A replay is running");
    EXPECT_TRUE(active()) << "the recording that runs is not stopped";
    EXPECT_EQ(call("get_recording_session_info").body, info);
    size_t folders = 0;
    for (const auto& e : std::filesystem::directory_iterator(data() / "sessions")) folders += e.is_directory();
    EXPECT_EQ(folders, 1u);
  }
}

TEST_F(SessionTest, TheTaskHintMayBeMissingNullOrEmpty) {
  struct Case {
    const char* args;
    const char* hint;
  };
  for (const Case c : {Case{"{}", "null"}, Case{R"({"taskHint":null})", "null"},
                       Case{R"({"taskHint":""})", "\"\""}}) {
    EXPECT_EQ(call("start_session", c.args).body, "null") << c.args;
    EXPECT_EQ(call("get_recording_session_info").body,
              std::string(R"({"frame_count":0,"start_ts":1741944600000,"task_hint":)") + c.hint + "}");
    ASSERT_TRUE(call("stop_session", R"({"title":"x"})").ok);
  }
}

TEST_F(SessionTest, BadArgumentsAreRejectedBeforeAnythingHappens) {
  const ipc::Reply start = call("start_session", R"({"taskHint":5})");
  EXPECT_FALSE(start.ok);
  EXPECT_EQ(start.body.rfind("invalid args `taskHint` for command `start_session`: invalid type: integer `5`", 0), 0u)
      << start.body;
  EXPECT_FALSE(has("sessions"));
  EXPECT_FALSE(active());

  ASSERT_TRUE(call("start_session").ok);
  const ipc::Reply stop = call("stop_session", R"({"title":true})");
  EXPECT_FALSE(stop.ok);
  EXPECT_EQ(stop.body.rfind("invalid args `title` for command `stop_session`: invalid type: boolean `true`", 0), 0u)
      << stop.body;
  EXPECT_TRUE(active()) << "a rejected stop stops nothing";
}

TEST_F(SessionTest, AFolderThatCannotBeMadeIsTheSystemsErrorAndChangesNothing) {
  put("sessions", "not a folder");
  const ipc::Reply r = call("start_session", R"({"taskHint":"x"})");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.body.empty());
  EXPECT_NE(r.body.find("(os error"), std::string::npos) << r.body;
  EXPECT_FALSE(active());
  EXPECT_EQ(call("get_recording_session_info").body, "null");
}

TEST_F(SessionTest, StopWritesEveryFileAndPutsTheEntryAtTheHeadOfTheIndex) {
  store::write_boxes({store::Box_{"1", "Older", "1 Mar 2025, 08:00", 4, "/old"}});
  ASSERT_TRUE(call("start_session", R"({"taskHint":"Pay invoices"})").ok);
  const std::filesystem::path dir = data() / "sessions" / "20250314_093000";
  open_app_window("Budget.xlsx - Excel");
  ASSERT_TRUE(capture_frame(services_).ok());
  ASSERT_TRUE(capture_frame(services_).ok());
  clock_->advance(std::chrono::milliseconds(65250));  // 09:31:05.250

  const ipc::Reply r = call("stop_session", R"({"title":"Monthly invoices"})");
  ASSERT_TRUE(r.ok) << r.body;
  const std::string d = dir.string();
  EXPECT_EQ(r.body, R"({"id":"20250314093105250","title":"Monthly invoices","date":"14 Mar 2025, 09:31","screenshots_count":2,"session_dir":")" + d +
                        R"(","typing_left_out":[]})");
  EXPECT_FALSE(active());
  EXPECT_EQ(call("get_recording_session_info").body, "null");

  EXPECT_EQ(fs::read_file(dir / "hardware_context.json").value(),
            "{\n"
            "  \"audio_device\": \"Simulated Audio Device\",\n"
            "  \"dpi\": 96,\n"
            "  \"monitor_count\": 1,\n"
            "  \"primary_height\": 1080,\n"
            "  \"primary_width\": 1920,\n"
            "  \"recorded_at\": \"20250314_093105\"\n"
            "}");
  EXPECT_EQ(fs::read_file(dir / "session_meta.json").value(),
            "{\n"
            "  \"app_exe\": \"Excel\",\n"
            "  \"dominant_window\": \"Budget.xlsx - Excel\",\n"
            "  \"recorded_at\": \"20250314_093105\",\n"
            "  \"session_dir\": \"" + d + "\",\n"
            "  \"start_screenshot\": \"" + d + "/frame_0001.jpg\",\n"
            "  \"start_ts\": 1741944600000,\n"
            "  \"task_hint\": \"Pay invoices\"\n"
            "}");
  EXPECT_EQ(get("brain1/task_memory.jsonl"),
            R"({"added_at":"20250314_093105","app":"Excel","metadata":{"recorded_at":"20250314_093105","session_dir":")" +
                d + R"("},"task":"Pay invoices","ts":1741944665250})" + "\n");

  const std::vector<store::Box_> boxes = store::read_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  // The reply is the index entry with the applications whose typing was left out.
  const std::string entry = store::serialize_box(boxes[0]);
  EXPECT_EQ(entry.substr(0, entry.size() - 1) + R"(,"typing_left_out":[]})", r.body);
  EXPECT_EQ(boxes[1].id, "1");
  for (const char* f : {"hardware_context.json", "session_meta.json"}) {
    EXPECT_EQ(std::filesystem::status(dir / f).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << f;
  }
}

TEST_F(SessionTest, WithoutAForegroundWindowOrHintTheTextsAreEmptyOrGeneral) {
  ASSERT_TRUE(call("start_session").ok);
  const std::filesystem::path dir = data() / "sessions" / "20250314_093000";
  ASSERT_TRUE(call("stop_session", R"({"title":null})").ok);
  const json::Value meta = json::parse(fs::read_file(dir / "session_meta.json").value()).value();
  EXPECT_EQ(meta.find("app_exe")->as_string(), "");
  EXPECT_EQ(meta.find("dominant_window")->as_string(), "");
  EXPECT_TRUE(meta.find("task_hint")->is_null());
  const json::Value line = json::parse(text::trim(get("brain1/task_memory.jsonl"))).value();
  EXPECT_EQ(line.find("task")->as_string(), "general task");
  EXPECT_EQ(line.find("app")->as_string(), "");
}

TEST_F(SessionTest, TheTitleIsTheGivenOneElseTheAutomaticNameElseADatedTask) {
  struct Case {
    const char* args;
    std::optional<std::string> auto_name;
    const char* title;
  };
  const Case cases[] = {
      {R"({"title":"Weekly report"})", "Send invoices in Excel", "Weekly report"},
      {R"({"title":""})", "Send invoices in Excel", ""},
      {R"({"title":null})", "Send invoices in Excel", "Send invoices in Excel"},
      {R"({})", std::nullopt, "Task — 14 Mar 2025 09:30"},
  };
  for (const Case& c : cases) {
    std::vector<std::filesystem::path> asked;
    services_.automatic_name = [&](const std::filesystem::path& events,
                                   const std::optional<std::string>& hint) {
      asked.push_back(events);
      EXPECT_EQ(hint, std::optional<std::string>("Hint"));
      return c.auto_name;
    };
    table_ = {};
    register_commands(table_, services_);
    const std::filesystem::path dir = start("Hint");
    const ipc::Reply r = call("stop_session", c.args);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(json::parse(r.body).value().find("title")->as_string(), c.title) << c.args;
    EXPECT_EQ(asked, (std::vector<std::filesystem::path>{dir / "events.jsonl"}));
    clock_->advance(std::chrono::seconds(1));
  }
  // The application's own namer: a log without steps has no automatic name.
  services_.automatic_name = &automatic_session_name;
  start();
  const Result<store::Box_> box = finish_session(services_, std::nullopt);
  ASSERT_TRUE(box.ok());
  EXPECT_EQ(box.value().title, "Task — 14 Mar 2025 09:30");
}

TEST_F(SessionTest, ASecondStopRejectsAndLeavesTheIndexAsItWas) {
  ASSERT_TRUE(call("start_session").ok);
  ASSERT_TRUE(call("stop_session").ok);
  const std::string index = get("boxes.json");
  ASSERT_FALSE(index.empty());
  clock_->advance(std::chrono::seconds(3));
  const ipc::Reply r = call("stop_session", R"({"title":"again"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "No active session");
  EXPECT_EQ(get("boxes.json"), index);
  EXPECT_EQ(services_.processing->get(), 0u);
}

TEST_F(SessionTest, AStopWithoutASessionStillSwitchesLoggingOff) {
  services_.recorder_state->recording_active.store(true);
  services_.recorder_state->with([](RecorderState& s) { s.recording = true; });
  EXPECT_EQ(call("stop_session").body, "No active session");
  EXPECT_FALSE(active());
  EXPECT_FALSE(services_.recorder_state->with([](RecorderState& s) { return s.recording; }));
  EXPECT_FALSE(has("boxes.json"));
}

TEST_F(SessionTest, SessionFilesThatCannotBeWrittenAreSaidAndTheStopStillReplies) {
  ASSERT_TRUE(call("start_session").ok);
  const std::filesystem::path dir = data() / "sessions" / "20250314_093000";
  // Folders in the files' way: no rename puts a file over them.
  for (const char* name : {"hardware_context.json", "session_meta.json"}) {
    std::filesystem::create_directories(dir / name / "x");
  }
  const ipc::Reply r = call("stop_session", R"({"title":"Kept"})");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(store::read_boxes().at(0).title, "Kept");
  const std::vector<std::string> lines = log_lines();
  for (const char* name : {"hardware_context.json", "session_meta.json"}) {
    const std::string said = std::string("Failed to write ") + name + ": ";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(said, 0) == 0; }),
              1)
        << name << " in " << ::testing::PrintToString(lines);
  }
}

TEST_F(SessionTest, StopsInTheSameMillisecondGetDistinctIndexIds) {
  // An entry from elsewhere (an import) already holds the third millisecond.
  ASSERT_TRUE(store::update_boxes([](std::vector<store::Box_>& boxes) {
                boxes.push_back(store::Box_{"20250314093000002", "Imported", "", 0, ""});
              }).ok());
  std::vector<std::string> replied;
  for (int i = 0; i < 3; ++i) {  // the clock does not move
    start();
    Result<store::Box_> box = finish_session(services_, std::string("Task ") + std::to_string(i));
    ASSERT_TRUE(box.ok()) << box.error();
    replied.push_back(box.value().id);
  }
  EXPECT_EQ(replied, (std::vector<std::string>{"20250314093000000", "20250314093000001",
                                               "20250314093000003"}));
  std::vector<std::string> stored;
  for (const store::Box_& b : store::read_boxes()) stored.push_back(b.id);
  EXPECT_EQ(stored, (std::vector<std::string>{"20250314093000003", "20250314093000001",
                                              "20250314093000000", "20250314093000002"}));
}

// A disk that fills up while a recording runs.
class FullDiskSessionTest : public SessionTest {
 protected:
  void TearDown() override {
    fs::set_write_budget_for_tests(std::nullopt);
    SessionTest::TearDown();
  }
};

TEST_F(FullDiskSessionTest, AFrameThatCannotBeWrittenIsAFailureAndTheEntryDoesNotCountIt) {
  open_app_window("Inbox - Mail");
  const std::filesystem::path dir = start();
  ASSERT_TRUE(capture_frame(services_).ok());
  fs::set_write_budget_for_tests(100);  // less than a frame
  Result<uint64_t> failed = capture_frame(services_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No space left on device (os error 28)");
  EXPECT_FALSE(std::filesystem::exists(dir / "frame_0002.jpg"));
  fs::set_write_budget_for_tests(std::nullopt);
  Result<uint64_t> next = capture_frame(services_);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next.value(), 3u) << "a failure uses up its number";
  Result<store::Box_> box = finish_session(services_, std::string("Counted"));
  ASSERT_TRUE(box.ok()) << box.error();
  EXPECT_EQ(box.value().screenshots_count, 2u) << "the frames on disk";
}

TEST_F(FullDiskSessionTest, AStopWhoseIndexEntryIsNotWrittenRepliesWithTheFailure) {
  open_app_window("Inbox - Mail");
  start();
  ASSERT_TRUE(capture_frame(services_).ok());
  fs::set_write_budget_for_tests(0);
  const ipc::Reply r = call("stop_session", R"({"title":"Lost"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Failed to write boxes.json: No space left on device (os error 28)");
  EXPECT_FALSE(has("boxes.json"));
  EXPECT_FALSE(active()) << "the recording has ended all the same";
  EXPECT_FALSE(services_.active_session->get().has_value());
}

TEST_F(SessionTest, TheEntryCountsTheFramesOnDisk) {
  const std::filesystem::path dir = start();
  open_app_window("Inbox - Mail");
  ASSERT_TRUE(capture_frame(services_).ok());
  open_app_window("Secret - Private Browsing - Browser");
  ASSERT_TRUE(capture_frame(services_).ok());  // skipped: no frame file
  open_app_window("Inbox - Mail");
  ASSERT_TRUE(capture_frame(services_).ok());
  std::filesystem::remove(dir / "frame_0003.jpg");  // lost after it was taken
  Result<store::Box_> box = finish_session(services_, std::string("Counted"));
  ASSERT_TRUE(box.ok()) << box.error();
  EXPECT_EQ(box.value().screenshots_count, 1u);
  EXPECT_EQ(store::read_boxes().at(0).screenshots_count, 1u);
}

TEST_F(FullDiskSessionTest, AnEventLineIsWrittenWholeOrNotAtAll) {
  const std::filesystem::path dir = start();
  auto append = [&](const std::string& line) {
    services_.recorder_state->with([&](RecorderState& s) { s.events_file->append_line(line); });
  };
  append(R"({"type":"A"})");
  fs::set_write_budget_for_tests(5);
  append(R"({"type":"B"})");
  append(R"({"type":"C"})");
  EXPECT_EQ(lines_of(dir), (std::vector<std::string>{R"({"type":"A"})"}));
  const std::vector<std::string> lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Failed to write events.jsonl: No space left on device (os error 28)"),
            1)
      << "said once, not for every event: " << ::testing::PrintToString(lines);
  fs::set_write_budget_for_tests(std::nullopt);
  append(R"({"type":"D"})");
  EXPECT_EQ(lines_of(dir), (std::vector<std::string>{R"({"type":"A"})", R"({"type":"D"})"}));
}

TEST_F(SessionTest, AnUnreadableIndexIsSetAsideAndANewOneHoldsTheEntry) {
  put("boxes.json", "{not an index");
  start();
  ASSERT_TRUE(finish_session(services_, std::string("New")).ok());
  const std::vector<store::Box_> boxes = store::read_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "New");
  EXPECT_EQ(testing::aside_files(data(), "boxes.json").size(), 1u);
}

TEST_F(SessionTest, StartingWhileARecordingRunsFinishesItFirstInAFolderOfItsOwn) {
  std::vector<std::filesystem::path> analysed;
  std::mutex mu;
  services_.analyze = [&](const std::filesystem::path& dir, const std::optional<std::string>& hint,
                          uint64_t start_ts, const AnalysisServices&) {
    std::lock_guard<std::mutex> lock(mu);
    analysed.push_back(dir);
    EXPECT_EQ(hint, std::optional<std::string>("first"));
    EXPECT_EQ(start_ts, kSessionT0);
  };
  const std::filesystem::path first = start("first");
  open_app_window("Inbox - Mail");
  ASSERT_TRUE(capture_frame(services_).ok());
  const std::filesystem::path second = start("second");  // within the same second

  EXPECT_EQ(first.filename(), "20250314_093000");
  EXPECT_EQ(second.filename(), "20250314_093000_2");
  ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(analysed, (std::vector<std::filesystem::path>{first}));
  EXPECT_TRUE(std::filesystem::exists(first / "hardware_context.json"));
  EXPECT_TRUE(std::filesystem::exists(first / "session_meta.json"));
  std::vector<store::Box_> boxes = store::read_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].session_dir, first.string());
  EXPECT_EQ(boxes[0].screenshots_count, 1u);

  EXPECT_TRUE(active());
  const auto session = services_.active_session->get();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->dir, second);
  EXPECT_EQ(session->frame_count, 0u);
  EXPECT_EQ(session->task_hint, std::optional<std::string>("second"));
  ASSERT_TRUE(capture_frame(services_).ok());
  EXPECT_TRUE(std::filesystem::exists(second / "frame_0001.jpg"));
}

// An analysis held at a gate per session folder.
struct HeldAnalyses {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, bool> released;

  AnalyzeSession analyze() {
    return [this](const std::filesystem::path& dir, const std::optional<std::string>&, uint64_t,
                  const AnalysisServices& services) {
      EXPECT_TRUE(services.rebuild_brain_rules != nullptr) << "the services are handed over";
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return released[dir.filename().string()]; });
    };
  }
  void release(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mu);
    released[folder] = true;
    cv.notify_all();
  }
};

TEST_F(SessionTest, ProcessingLastsWhileAnyAnalysisRuns) {
  HeldAnalyses held;
  services_.analyze = held.analyze();
  services_.analysis.rebuild_brain_rules = [] {};
  start();
  ASSERT_TRUE(finish_session(services_, std::nullopt).ok());
  clock_->advance(std::chrono::seconds(1));
  start();
  ASSERT_TRUE(finish_session(services_, std::nullopt).ok());
  EXPECT_EQ(services_.processing->get(), 2u);
  EXPECT_EQ(rt::background_work().in_progress(), 2u);

  held.release("20250314_093000");  // the first one ends while the second runs on
  EXPECT_TRUE(testing::eventually([&] { return services_.processing->get() == 1; }));
  EXPECT_EQ(services_.processing->get(), 1u) << "still processing";

  held.release("20250314_093001");
  ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(services_.processing->get(), 0u);
}

TEST_F(SessionTest, RecordingStatusCountsFromTheStartAndTheLastActivity) {
  services_.recorder_state->set_last_activity_ms(kSessionT0 - 1234);
  EXPECT_EQ(call("get_recording_status").body, R"({"duration_ms":0,"idle_ms":1234})");
  EXPECT_EQ(call("get_recording_session_info").body, "null");
  start("Hint");
  clock_->advance(std::chrono::milliseconds(5000));
  EXPECT_EQ(call("get_recording_status").body, R"({"duration_ms":5000,"idle_ms":6234})");
  open_app_window("Notes");
  ASSERT_TRUE(capture_frame(services_).ok());
  EXPECT_EQ(call("get_recording_session_info").body,
            R"({"frame_count":1,"start_ts":1741944600000,"task_hint":"Hint"})");
}

}  // namespace
}  // namespace orvela::recording
