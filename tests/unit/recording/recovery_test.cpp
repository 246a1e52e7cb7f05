// The exit's save of a running recording and the next start's recovery of session folders.
#include "recording/recovery.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <condition_variable>
#include <mutex>

#include "base/fd.h"
#include "recording_fixture.h"
#include "store/boxes.h"
#include "support/helpers.h"

namespace orvela::recording {
namespace {

constexpr uint64_t kRecoveryT0 = 1741944600000;  // 2025-03-14 09:30:00 UTC
constexpr const char* kEvent = R"({"type":"Click","x":1.0,"y":1.0,"ts":1741944601000})";

struct Analysed {
  std::string folder;
  std::optional<std::string> hint;
  uint64_t start_ts;
  std::string marker;  // the marker's text while the analysis ran
};

class RecoveryTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    services_.analyze = [this](const std::filesystem::path& dir, const std::optional<std::string>& hint,
                               uint64_t start_ts, const AnalysisServices&) {
      auto marker = fs::read_file(dir / kAnalysisMarkerFile);
      std::unique_lock<std::mutex> lock(mu_);
      analysed_.push_back({dir.filename().string(), hint, start_ts, marker.ok() ? marker.value() : ""});
      cv_.wait(lock, [&] { return !hold_; });
    };
  }
  void TearDown() override {
    release();
    fs::set_write_budget_for_tests(std::nullopt);
    RecordingTest::TearDown();
  }

  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }

  std::vector<Analysed> analysed() {
    std::lock_guard<std::mutex> lock(mu_);
    return analysed_;
  }

  // A session folder with the given files (name, text).
  std::filesystem::path folder(const std::string& name,
                               const std::vector<std::pair<std::string, std::string>>& files) {
    const std::filesystem::path dir = data() / "sessions" / name;
    EXPECT_TRUE(fs::create_dirs(dir).ok());
    for (const auto& [file, text] : files) EXPECT_TRUE(fs::write_file_atomic(dir / file, text).ok());
    return dir;
  }

  void index(const std::filesystem::path& dir) {
    ASSERT_TRUE(store::update_boxes([&](std::vector<store::Box_>& boxes) {
                  boxes.push_back(store::Box_{"1" + dir.filename().string(), "Old", "", 0, dir.string()});
                }).ok());
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  std::vector<Analysed> analysed_;
};

TEST_F(RecoveryTest, TheExitSavesTheRunningRecordingAndSaysSo) {
  EXPECT_TRUE(finish_recording_at_exit(services_, std::chrono::seconds(5)));
  EXPECT_TRUE(log_lines().empty()) << "no recording, nothing to say";

  open_app_window("Inbox - Mail");
  const std::filesystem::path dir = start("Hint");
  EXPECT_EQ(fs::read_file(dir / kRecordingMarkerFile).value(),
            R"({"start_ts":1741944600000,"task_hint":"Hint"})");
  ASSERT_TRUE(capture_frame(services_).ok());
  EXPECT_TRUE(finish_recording_at_exit(services_, std::chrono::seconds(5)));
  EXPECT_FALSE(std::filesystem::exists(dir / kRecordingMarkerFile)) << "indexed";
  EXPECT_TRUE(testing::eventually([&] { return analysed().size() == 1; }));
  const std::vector<std::string> lines = log_lines();
  EXPECT_TRUE(std::count(lines.begin(), lines.end(), "Recording 20250314_093000 saved at exit") == 1)
      << ::testing::PrintToString(lines);
  const std::vector<store::Box_> boxes = store::read_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].screenshots_count, 1u);
  EXPECT_FALSE(services_.active_session->get().has_value());
}

TEST_F(RecoveryTest, TheExitSaysWhatItCouldNotSaveAndWhichAnalysisIsUnfinished) {
  hold_ = true;
  start();
  fs::set_write_budget_for_tests(0);
  EXPECT_FALSE(finish_recording_at_exit(services_, std::chrono::seconds(5)));
  fs::set_write_budget_for_tests(std::nullopt);
  const std::vector<std::string> lines = log_lines();
  for (const char* said :
       {"Recording 20250314_093000 NOT saved: Failed to write boxes.json: No space left on device (os error 28)",
        "Analysis of 20250314_093000 unfinished at exit: the next start takes it up"}) {
    EXPECT_TRUE(std::count(lines.begin(), lines.end(), said) == 1) << said << " in "
                                                                    << ::testing::PrintToString(lines);
  }
  EXPECT_TRUE(store::read_boxes().empty());
  EXPECT_TRUE(std::filesystem::exists(data() / "sessions" / "20250314_093000" / kRecordingMarkerFile))
      << "not indexed: the next start takes it up";
  release();
  ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(services_.processing->get(), 0u);
}

TEST_F(RecoveryTest, TheAnalysisIsMarkedInItsFolderWhileItRuns) {
  hold_ = true;
  const std::filesystem::path dir = start();
  ASSERT_TRUE(finish_session(services_, std::nullopt).ok());
  EXPECT_TRUE(testing::eventually([&] { return analysed().size() == 1; }));
  EXPECT_EQ(analysed()[0].marker, "1");
  EXPECT_EQ(analyses_running(services_), std::vector<std::filesystem::path>{dir});
  release();
  ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
  EXPECT_FALSE(std::filesystem::exists(dir / kAnalysisMarkerFile));
  EXPECT_TRUE(analyses_running(services_).empty());
}

TEST_F(RecoveryTest, TheNextStartTakesUpUnindexedAndUnanalysedFoldersOnce) {
  const std::string meta = R"({"start_ts":1741944600000,"task_hint":"Pay"})";
  const auto done = folder("a_done", {{"events.jsonl", kEvent}, {"frame_0001.jpg", "x"}});
  index(done);
  const auto unindexed = folder("b_unindexed", {{"events.jsonl", std::string(kEvent) + "\n"},
                                                {"frame_0001.jpg", "x"},
                                                {"frame_0002.jpg", "x"},
                                                {"session_meta.json", meta},
                                                {kRecordingMarkerFile, R"({"start_ts":1,"task_hint":"Old"})"}});
  // Killed while it ran: only its start is known.
  const auto frames_only = folder("c_frames_only", {{"frame_0001.jpg", "x"},
                                                    {kRecordingMarkerFile, R"({"start_ts":1741944600500,"task_hint":null})"}});
  const auto cut = folder("d_cut", {{"events.jsonl", kEvent}, {kAnalysisMarkerFile, "1"}});
  index(cut);
  const auto cut_twice = folder("e_cut_twice", {{"events.jsonl", kEvent}, {kAnalysisMarkerFile, "2"}});
  index(cut_twice);
  const auto empty = folder("f_empty", {{"events.jsonl", ""}, {kRecordingMarkerFile, "{}"}});
  // Never started by this version, or left out of an index that an import replaced: not taken up.
  const auto unmarked = folder("g_unmarked", {{"events.jsonl", kEvent}, {"frame_0001.jpg", "x"}});

  recover_sessions(services_, session_folders());

  const std::vector<Analysed> got = analysed();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].folder, "b_unindexed");
  EXPECT_EQ(got[0].hint, std::optional<std::string>("Pay"));
  EXPECT_EQ(got[0].start_ts, kRecoveryT0);
  EXPECT_EQ(got[0].marker, "1");
  EXPECT_EQ(got[1].folder, "c_frames_only");
  EXPECT_EQ(got[1].hint, std::nullopt);
  EXPECT_EQ(got[1].start_ts, kRecoveryT0 + 500) << "the start the marker kept";
  EXPECT_EQ(got[2].folder, "d_cut");
  EXPECT_EQ(got[2].start_ts, kRecoveryT0 + 1000) << "the log's first time";
  EXPECT_EQ(got[2].marker, "2") << "the retry";
  for (const auto& dir : {done, unindexed, frames_only, cut, cut_twice, empty, unmarked}) {
    EXPECT_FALSE(std::filesystem::exists(dir / kAnalysisMarkerFile)) << dir;
    EXPECT_FALSE(std::filesystem::exists(dir / kRecordingMarkerFile)) << dir;
  }
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "Recovered session b_unindexed: indexed and analysed",
                             "Recovered session c_frames_only: indexed and analysed",
                             "Recovered session d_cut: analysed",
                             "Recovered session e_cut_twice: its analysis did not finish after a "
                             "retry, left unanalysed"}));

  const std::vector<store::Box_> boxes = store::read_boxes();
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0].session_dir, frames_only.string());
  EXPECT_EQ(boxes[1].session_dir, unindexed.string());
  EXPECT_EQ(boxes[1].title, "Task \u2014 14 Mar 2025 09:30");
  EXPECT_EQ(boxes[1].screenshots_count, 2u);
  EXPECT_EQ(boxes[1].id, "20250314093000000");
  EXPECT_EQ(boxes[0].id, "20250314093000500");
  EXPECT_EQ(services_.processing->get(), 0u);

  // Once: nothing is left to take up.
  recover_sessions(services_, session_folders());
  EXPECT_EQ(analysed().size(), 3u);
  EXPECT_EQ(store::read_boxes().size(), 5u);
}

TEST_F(RecoveryTest, FilesOfASessionFolderAreReadOnlyWhenTheyAreRegularFilesThere) {
  // Files elsewhere that links in a session folder point to.
  const std::filesystem::path outside = home() / "outside";
  ASSERT_TRUE(fs::create_dirs(outside).ok());
  ASSERT_TRUE(fs::write_file_atomic(outside / "start", R"({"start_ts":1,"task_hint":"Outside"})").ok());
  ASSERT_TRUE(fs::write_file_atomic(outside / "two", "2").ok());
  const auto dir = folder("a", {{"events.jsonl", kEvent}});
  std::filesystem::create_symlink(outside / "start", dir / kRecordingMarkerFile);
  std::filesystem::create_symlink(outside / "two", dir / kAnalysisMarkerFile);
  recover_sessions(services_, session_folders());
  const std::vector<Analysed> got = analysed();
  ASSERT_EQ(got.size(), 1u) << "a marker is there, whatever it holds";
  EXPECT_EQ(got[0].hint, std::nullopt) << "the link's target is not read";
  EXPECT_EQ(got[0].start_ts, kRecoveryT0 + 1000) << "the log's first time";
  EXPECT_EQ(got[0].marker, "2") << "the first attempt's retry";
}

TEST_F(RecoveryTest, AFolderWhoseEntryCannotBeWrittenIsNotAnalysedAndStaysForLater) {
  const auto dir = folder("a", {{"events.jsonl", kEvent}, {kRecordingMarkerFile, "{}"}});
  fs::set_write_budget_for_tests(0);
  recover_sessions(services_, session_folders());
  fs::set_write_budget_for_tests(std::nullopt);
  EXPECT_TRUE(analysed().empty());
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "Session a NOT recovered: Failed to write boxes.json: No space left on "
                             "device (os error 28)"}));
  recover_sessions(services_, session_folders());
  EXPECT_EQ(analysed().size(), 1u);
}

}  // namespace
}  // namespace orvela::recording
