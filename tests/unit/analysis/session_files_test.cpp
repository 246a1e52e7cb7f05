// The commands on session folders: frames, descriptions, events of a frame, annotations, flags,
// and the check of the folder a page names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "analysis_support.h"
#include "base/base64.h"
#include "base/ipc/command.h"
#include "recording/commands.h"
#include "recording/frames.h"
#include "recording/sensitive.h"
#include "recording/session_files.h"
#include "support/helpers.h"
#include "support/open_watch.h"
#include "support/temp_dir.h"

namespace orvela::recording {
namespace {

using testing::call_command;

class SessionFilesTest : public testing::SessionTest {
 protected:
  void SetUp() override {
    testing::SessionTest::SetUp();
    register_session_file_commands(table_);
  }

  ipc::Reply call(const std::string& cmd, json::Object args) { return call_command(table_, cmd, json::Value(std::move(args))); }
  ipc::Reply call_here(const std::string& cmd, json::Object args) {
    args.insert_or_assign("sessionDir", session_.string());
    return call(cmd, std::move(args));
  }

  ipc::CommandTable table_;
};

TEST(Base64, StandardAlphabetWithPadding) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << in;
}

TEST_F(SessionFilesTest, TheCommandsAreRegisteredAsSync) {
  for (const char* name : {"get_frame", "get_frame_description", "get_events_for_frame", "save_annotations",
                           "get_sensitive_flags", "dismiss_sensitive_flags", "blur_sensitive_areas"}) {
    const ipc::Command* c = table_.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->run, ipc::Run::Sync) << name;
  }
  EXPECT_EQ(table_.size(), 7u);
}

TEST_F(SessionFilesTest, GetFrameCountsOnlyFrameFiles) {
  write("frame_0001.jpg", "one");
  write("frame_0002.jpg", "two");
  write("FRAME_0003.JPG", "three");
  write("frame_0001_desc.txt", "desc");
  write("anchor_10_20.png", "png");
  ipc::Reply r = call_here("get_frame", {{"frameIndex", 1}});
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, R"("data:image/jpeg;base64,dHdv")");
  r = call_here("get_frame", {{"frameIndex", 2}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Frame not found");
}

TEST_F(SessionFilesTest, FramesAreOrderedByNumber) {
  write("frame_9999.jpg", "a");
  write("frame_10000.jpg", "b");
  EXPECT_EQ(call_here("get_frame", {{"frameIndex", 0}}).body, R"("data:image/jpeg;base64,YQ==")");
  EXPECT_EQ(call_here("get_frame", {{"frameIndex", 1}}).body, R"("data:image/jpeg;base64,Yg==")");
}

TEST_F(SessionFilesTest, FramesAndDescriptionsWhenANumberWasSkipped) {
  write("frame_0001.jpg", "1");
  write("frame_0002.jpg", "2");
  write("frame_0004.jpg", "4");
  write("frame_0003_desc.txt", "third");
  EXPECT_EQ(call_here("get_frame", {{"frameIndex", 2}}).body, R"("data:image/jpeg;base64,NA==")");
  const ipc::Reply d = call_here("get_frame_description", {{"frameIndex", 2}});
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.body, R"("third")");
  EXPECT_EQ(call_here("get_frame_description", {{"frameIndex", 0}}).body, R"("")");
  EXPECT_EQ(call_here("get_frame_description", {{"frameIndex", 18446744073709551615ull}}).body, R"("")");
  write("frame_0001_desc.txt", "\xff\xfe");
  EXPECT_FALSE(call_here("get_frame_description", {{"frameIndex", 0}}).ok);
  EXPECT_EQ(frame_description_name(12345), "frame_12345_desc.txt");
}

TEST_F(SessionFilesTest, GetFrameReportsAnUnreadableFolderOrFile) {
  const auto r = frame_data_url(session_ / "missing", 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  ASSERT_TRUE(std::filesystem::create_directory(session_ / "frame_0001.jpg"));
  const ipc::Reply dir = call_here("get_frame", {{"frameIndex", 0}});
  EXPECT_FALSE(dir.ok);
  EXPECT_EQ(dir.body, "Is a directory (os error 21)");
}

TEST_F(SessionFilesTest, LinksAndOtherNonRegularEntriesAreUnreadable) {
  testing::TempDir outside;
  const std::string secret = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n";
  ASSERT_TRUE(fs::write_file_atomic(outside / "id_ed25519", secret).ok());
  ASSERT_TRUE(fs::write_file_atomic(outside / "events.jsonl", R"({"type":"Key","key":"x","ts":5})").ok());
  write("frame_0001.jpg", "one");
  std::filesystem::create_symlink(outside / "id_ed25519", session_ / "frame_0002.jpg");
  ASSERT_EQ(::mkfifo((session_ / "frame_0003.jpg").c_str(), 0600), 0);
  ASSERT_EQ(::link((session_ / "frame_0001.jpg").c_str(), (session_ / "frame_0004.jpg").c_str()), 0);
  std::filesystem::create_symlink("frame_0001.jpg", session_ / "frame_0005.jpg");
  std::filesystem::create_symlink(outside / "id_ed25519", session_ / "frame_0002_desc.txt");
  std::filesystem::create_symlink(outside / "gone", session_ / "frame_0003_desc.txt");
  std::filesystem::create_symlink(outside / "events.jsonl", session_ / "events.jsonl");
  std::filesystem::create_symlink(outside / "id_ed25519", session_ / kSensitiveFlagsFile);
  const testing::OpenWatch key_watch(outside / "id_ed25519");
  const testing::OpenWatch log_watch(outside / "events.jsonl");

  const std::string link = "Too many levels of symbolic links (os error 40)";
  const struct {
    const char* command;
    uint64_t frame;
    bool ok;
    std::string body;
  } cases[] = {
      {"get_frame", 0, true, R"("data:image/jpeg;base64,b25l")"},
      {"get_frame", 1, false, link},
      {"get_frame", 2, false, "Invalid argument (os error 22)"},
      {"get_frame", 3, true, R"("data:image/jpeg;base64,b25l")"},  // a hard link is a plain file
      {"get_frame", 4, false, link},                                // even a link to a frame
      {"get_frame_description", 0, true, R"("")"},
      {"get_frame_description", 1, false, link},
      {"get_frame_description", 2, false, link},
      {"get_events_for_frame", 0, true, "[]"},
      {"get_sensitive_flags", 0, true, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.frame));
    const ipc::Reply r = call_here(c.command, {{"frameIndex", c.frame}, {"totalFrames", 1}});
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.body, c.body);
  }
  // Annotations written over a link replace the link, never the file it points to.
  std::filesystem::create_symlink(outside / "id_ed25519", session_ / kAnnotationsFile);
  EXPECT_EQ(call_here("save_annotations", {{"data", "{}"}}).body, "null");
  EXPECT_FALSE(std::filesystem::is_symlink(session_ / kAnnotationsFile));
  EXPECT_EQ(read(kAnnotationsFile), "{}");

  EXPECT_FALSE(key_watch.touched());
  EXPECT_FALSE(log_watch.touched());
  EXPECT_EQ(fs::read_file(outside / "id_ed25519").value_or(""), secret);
}

TEST_F(SessionFilesTest, EventsOfAFrameSlice) {
  write_events({R"({"type":"Key","key":"a","ts":2000})", R"({"ts":1000,"type":"Click","button":"left"})",
                R"({"type":"Key","key":"b","ts":1500})", "broken", R"({"type":"Key","key":"c"})"});
  struct Case {
    uint64_t frame;
    uint64_t total;
    const char* reply;
  };
  const Case cases[] = {
      {0, 2, R"([{"button":"left","ts":1000,"type":"Click"}])"},
      {1, 2, R"([{"key":"b","ts":1500,"type":"Key"}])"},
      {2, 2, R"([{"key":"a","ts":2000,"type":"Key"}])"},  // past the last slot
      {0, 0, "[]"},
      {0, 1, R"([{"button":"left","ts":1000,"type":"Click"},{"key":"b","ts":1500,"type":"Key"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame) + "/" + std::to_string(c.total));
    const ipc::Reply r = call_here("get_events_for_frame", {{"frameIndex", c.frame}, {"totalFrames", c.total}});
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body, c.reply);
  }
}

TEST_F(SessionFilesTest, EventsOfAFrameWithOneEventOrNone) {
  EXPECT_EQ(call_here("get_events_for_frame", {{"frameIndex", 0}, {"totalFrames", 1}}).body, "[]");
  write_events({R"({"ts":7})"});
  EXPECT_EQ(call_here("get_events_for_frame", {{"frameIndex", 0}, {"totalFrames", 1}}).body, R"([{"ts":7}])");
  EXPECT_EQ(call_here("get_events_for_frame", {{"frameIndex", 0}, {"totalFrames", 2}}).body, "[]");
  write_events({R"({"ts":-7})", R"({"ts":7.5})"});
  EXPECT_EQ(call_here("get_events_for_frame", {{"frameIndex", 0}, {"totalFrames", 1}}).body, "[]");
  write("events.jsonl", "\xff{}");
  EXPECT_EQ(call_here("get_events_for_frame", {{"frameIndex", 0}, {"totalFrames", 1}}).body, "[]");
}

TEST(EventWindow, CollectAndRetain) {
  std::vector<json::Value> events = testing::events_of({R"({"ts":5})", R"({"ts":"x"})", R"([1])", R"({"ts":10})"});
  EXPECT_EQ(collect_event_timestamps(events), (std::vector<uint64_t>{5, 10}));
  retain_events_in_window(events, 5, 10);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::to_compact(events[0]), R"({"ts":5})");
}

TEST_F(SessionFilesTest, SaveAnnotationsWritesTheTextAsItIs) {
  const ipc::Reply r = call_here("save_annotations", {{"data", "not json {"}});
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(read("annotations.json"), "not json {");
}

TEST_F(SessionFilesTest, FlagCommands) {
  EXPECT_EQ(call_here("get_sensitive_flags", {}).body, "[]");
  EXPECT_EQ(call_here("dismiss_sensitive_flags", {}).body, "null");
  const ipc::Reply blur = call_here("blur_sensitive_areas", {});
  EXPECT_FALSE(blur.ok);
  EXPECT_EQ(blur.body, "No such file or directory (os error 2)");

  write(kSensitiveFlagsFile,
        R"([{"frame_file":"frame_0001.jpg","x":5,"y":6,"category":"SSN","width":10,"height":12}])");
  EXPECT_EQ(call_here("get_sensitive_flags", {}).body, R"([{"frame_file":"frame_0001.jpg","x":5,"y":6,"category":"SSN"}])");
  EXPECT_EQ(call_here("blur_sensitive_areas", {}).body, "null");  // the frame is gone: nothing to hide
  EXPECT_FALSE(exists(kSensitiveFlagsFile));

  write(kSensitiveFlagsFile, R"([{"frame_file":"frame_0001.jpg","x":3.5,"y":6,"category":"SSN"}])");
  EXPECT_EQ(call_here("get_sensitive_flags", {}).body, "[]");
  EXPECT_FALSE(call_here("blur_sensitive_areas", {}).ok);
  EXPECT_EQ(call_here("dismiss_sensitive_flags", {}).body, "null");
  EXPECT_FALSE(exists(kSensitiveFlagsFile));
}

TEST_F(SessionFilesTest, OnlyFoldersDirectlyInsideSessionsAreUsed) {
  testing::TempDir elsewhere;
  ASSERT_TRUE(fs::write_file_atomic(elsewhere / "frame_0001.jpg", "x").ok());
  std::filesystem::create_directories(session_ / "nested");
  std::filesystem::create_directory_symlink(elsewhere.path(), data() / "sessions" / "link_out");
  std::filesystem::create_directory_symlink(session_, data() / "sessions" / "link_in");
  const std::string cases[] = {
      "",
      elsewhere.path().string(),
      data().string(),
      (data() / "sessions").string(),
      (session_ / "nested").string(),
      (data() / "sessions" / "missing").string(),
      (data() / "sessions" / "link_out").string(),
      (session_ / "..").string(),
      (session_ / "frame_0001.jpg").string(),
  };
  write("frame_0001.jpg", "x");
  for (const std::string& dir : cases) {
    SCOPED_TRACE(dir);
    for (const char* cmd : {"get_frame", "get_frame_description", "get_events_for_frame", "save_annotations",
                            "get_sensitive_flags", "dismiss_sensitive_flags", "blur_sensitive_areas"}) {
      SCOPED_TRACE(cmd);
      const ipc::Reply r = call(cmd, {{"sessionDir", dir}, {"frameIndex", 0}, {"totalFrames", 1}, {"data", "x"}});
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.body, "Invalid session folder: " + dir);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "annotations.json"));
  // A link inside "sessions" to a session folder is that folder.
  EXPECT_TRUE(call("get_frame", {{"sessionDir", (data() / "sessions" / "link_in").string()}, {"frameIndex", 0}}).ok);
  EXPECT_TRUE(call("save_annotations", {{"sessionDir", session_.string() + "/"}, {"data", "{}"}}).ok);
}

TEST_F(SessionFilesTest, ArgumentsAreCheckedBeforeAnythingIsRead) {
  struct Case {
    const char* cmd;
    json::Object args;
    std::string prefix;
  };
  const Case cases[] = {
      {"get_frame", {{"sessionDir", "/nowhere"}, {"frameIndex", -1}}, "invalid args `frameIndex` for command `get_frame`: "},
      {"get_frame", {{"sessionDir", "/nowhere"}, {"frameIndex", 1.5}}, "invalid args `frameIndex` for command `get_frame`: "},
      {"get_frame", {}, "invalid args `sessionDir` for command `get_frame`: command get_frame missing required key sessionDir"},
      {"get_events_for_frame", {{"sessionDir", "/nowhere"}, {"frameIndex", 0}, {"totalFrames", "2"}},
       "invalid args `totalFrames` for command `get_events_for_frame`: "},
      {"save_annotations", {{"sessionDir", "/nowhere"}}, "invalid args `data` for command `save_annotations`: command save_annotations missing required key data"},
      {"blur_sensitive_areas", {{"sessionDir", 5}}, "invalid args `sessionDir` for command `blur_sensitive_areas`: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    const ipc::Reply r = call(c.cmd, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body.rfind(c.prefix, 0), 0u) << r.body;
  }
}

}  // namespace
}  // namespace orvela::recording
