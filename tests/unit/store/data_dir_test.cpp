#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "support/data_folder.h"
#include "store/data_dir.h"
#include "store/memory.h"
#include "base/rt.h"
#include "platform/sim/sim_system.h"

namespace orvela::store {
namespace {

namespace stdfs = std::filesystem;
using testing::DataFolderTest;

class DataDirTest : public DataFolderTest {
 protected:
  // init_data_dir on the fixture's profile folder, without the process-wide cache.
  Path init(RenameFn rename = nullptr) { return init_data_dir(home(), rename); }
};

TEST_F(DataDirTest, OldFolderIsMovedIntoPlaceOnce) {
  ASSERT_TRUE(fs::create_dirs(home() / "Zorvik" / "patterns").ok());
  ASSERT_TRUE(fs::write_file_atomic(home() / "Zorvik" / "boxes.json", "[]").ok());

  EXPECT_EQ(init(), home() / "Orvela");
  EXPECT_TRUE(stdfs::exists(home() / "Orvela" / "boxes.json"));
  EXPECT_TRUE(stdfs::is_directory(home() / "Orvela" / "patterns"));
  EXPECT_FALSE(stdfs::exists(home() / "Zorvik"));
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0], "Orvela: migrated data folder \"" + (home() / "Zorvik").string() +
                                "\" -> \"" + (home() / "Orvela").string() + "\"");
}

TEST_F(DataDirTest, NoMigrationWhenNewFolderExistsOrOldIsAFile) {
  ASSERT_TRUE(fs::create_dirs(home() / "Zorvik").ok());
  ASSERT_TRUE(fs::create_dirs(home() / "Orvela").ok());
  EXPECT_EQ(init(), home() / "Orvela");
  EXPECT_TRUE(stdfs::is_directory(home() / "Zorvik"));

  stdfs::remove_all(home() / "Zorvik");
  stdfs::remove_all(home() / "Orvela");
  ASSERT_TRUE(fs::write_file_atomic(home() / "Zorvik", "not a folder").ok());
  EXPECT_EQ(init(), home() / "Orvela");
  EXPECT_TRUE(stdfs::is_directory(home() / "Orvela"));
  EXPECT_TRUE(stdfs::is_regular_file(home() / "Zorvik"));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(DataDirTest, FailedRenameStaysOnTheOldFolder) {
  ASSERT_TRUE(fs::create_dirs(home() / "Zorvik").ok());
  const Path dir = init([](const char*, const char*) {
    errno = EACCES;
    return -1;
  });
  EXPECT_EQ(dir, home() / "Zorvik");
  EXPECT_FALSE(stdfs::exists(home() / "Orvela"));
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0], "Orvela: could NOT migrate \"" + (home() / "Zorvik").string() +
                                "\" -> \"" + (home() / "Orvela").string() +
                                "\" (Permission denied (os error 13)) \u2014 staying on the old folder");
}

// A link named Orvela that leads nowhere has no metadata, so the new folder counts as missing:
// the move is tried, fails because a folder cannot replace the link, and the old folder stays.
TEST_F(DataDirTest, LinkToNowhereCountsAsMissingNewFolder) {
  ASSERT_TRUE(fs::create_dirs(home() / "Zorvik").ok());
  stdfs::create_directory_symlink(home() / "gone", home() / "Orvela");
  EXPECT_EQ(init(), home() / "Zorvik");
  EXPECT_TRUE(stdfs::is_directory(home() / "Zorvik"));
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0], "Orvela: could NOT migrate \"" + (home() / "Zorvik").string() +
                                "\" -> \"" + (home() / "Orvela").string() +
                                "\" (Not a directory (os error 20)) \u2014 staying on the old folder");
}

TEST_F(DataDirTest, DataDirIsFoundOnceAndCreatedPrivate) {
  const Path first = data_dir();
  EXPECT_EQ(first, home() / "Orvela");
  struct stat st{};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(data_dir(), first);
  // A new start finds it under the profile folder given.
  start_data_dir(home() / "elsewhere");
  EXPECT_EQ(data_dir(), home() / "elsewhere" / "Orvela");
}

unsigned mode_of(const Path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Whatever the process's umask and whatever an earlier start left there, the data folder is
// private to its user, and so is every folder made below it.
TEST_F(DataDirTest, TheDataFolderIsPrivateWhateverTheUmaskOrAnEarlierStartLeft) {
  struct Case {
    const char* name;
    mode_t umask;
    const char* existing;  // a folder there before the set-up, or nothing
    mode_t existing_mode;
    const char* expected;  // the data folder's name
  };
  const Case cases[] = {
      {"fresh, umask 022", 022, nullptr, 0, "Orvela"},
      {"fresh, umask 0", 0, nullptr, 0, "Orvela"},
      {"fresh, umask 0277", 0277, nullptr, 0, "Orvela"},
      {"left open by an earlier start", 022, "Orvela", 0755, "Orvela"},
      {"left open to everyone", 0, "Orvela", 0777, "Orvela"},
      {"an open old folder moved into place", 022, "Zorvik", 0755, "Orvela"},
  };
  for (const Case& c : cases) {
    stdfs::remove_all(home() / "Orvela");
    stdfs::remove_all(home() / "Zorvik");
    if (c.existing) {
      ASSERT_EQ(::mkdir((home() / c.existing).c_str(), 0700), 0) << c.name;
      ASSERT_EQ(::chmod((home() / c.existing).c_str(), c.existing_mode), 0) << c.name;
    }
    const mode_t old_umask = ::umask(c.umask);
    const Path dir = init();
    const Status below = fs::create_dirs(dir / "sessions" / "20250314_093000");
    ::umask(old_umask);
    EXPECT_EQ(dir, home() / c.expected) << c.name;
    EXPECT_EQ(mode_of(dir), 0700u) << c.name;
    ASSERT_TRUE(below.ok()) << c.name << ": " << below.error();
    EXPECT_EQ(mode_of(dir / "sessions"), 0700u) << c.name;
    EXPECT_EQ(mode_of(dir / "sessions" / "20250314_093000"), 0700u) << c.name;
  }
}

TEST_F(DataDirTest, WithoutAProfileFolderTheDataFolderIsRelative) {
  EXPECT_EQ(init_data_dir(std::nullopt, [](const char*, const char*) { return -1; }),
            Path(".") / "Orvela");
  stdfs::remove(Path(".") / "Orvela");
}

TEST(AppFromTitle, TakesTheTextAfterTheLastSeparator) {
  struct Case {
    const char* title;
    const char* app;
  };
  const Case cases[] = {
      {"Report.docx - Word", "Word"},
      {"a - b - Google Chrome", "Google Chrome"},
      {"  Notepad  ", "Notepad"},
      {"Untitled - ", ""},
      {"", ""},
      {"semi-colon-free", "semi-colon-free"},
      {"x -y", "x -y"},
      {"a - - b", "- b"},
      {"Doc - \u3000Excel\u00a0", "Excel"},
  };
  for (const Case& c : cases) EXPECT_EQ(app_from_title(c.title), c.app) << c.title;
}

TEST_F(DataFolderTest, TaskMemoryPathCreatesNothing) {
  EXPECT_EQ(task_memory_path(), data() / "brain1" / "task_memory.jsonl");
  EXPECT_FALSE(has("brain1"));
}

TEST(ExperienceKey, KeepsLettersDigitsAndUnderscores) {
  struct Case {
    const char* app;
    const char* key;
  };
  const Case cases[] = {{"Notepad.exe", "notepad"},        {"Microsoft Excel", "microsoft_excel"},
                        {"C:\\Tools\\app.exe", "ctoolsapp"}, {"Zoë's Editor", "zoës_editor"},
                        {"!!!", ""},                         {"APP.EXE", "app"}};
  for (const Case& c : cases) EXPECT_EQ(experience_key(c.app), c.key) << c.app;
}

TEST_F(DataFolderTest, LogsAppendOneCompactLinePerEntry) {
  record_experience("Notepad.exe", "Save \"now\"", "line1\nline2");
  record_experience("Notepad.exe", "Open", "UIA click worked at step 3");
  record_experience("...", "x", "y");
  EXPECT_EQ(get("brain1/experience/notepad.jsonl"),
            "{\"action\":\"Save \\\"now\\\"\",\"app\":\"Notepad.exe\",\"notes\":\"line1\\nline2\","
            "\"result\":\"success\",\"ts\":1741944600000}\n"
            "{\"action\":\"Open\",\"app\":\"Notepad.exe\",\"notes\":\"UIA click worked at step 3\","
            "\"result\":\"success\",\"ts\":1741944600000}\n");
  EXPECT_TRUE(has("brain1/experience/.jsonl"));
}

TEST_F(DataFolderTest, ProceduralEntryNeedsBrainFolderWhileSessionEntryCreatesIt) {
  record_procedural_memory("Word", 0);
  EXPECT_FALSE(has("brain1/task_memory.jsonl"));

  record_session_memory("Word", std::nullopt, data() / "sessions" / "20250314_093000");
  record_procedural_memory("Word", 0);
  record_session_memory("", std::string("Send report"), "/s");
  EXPECT_EQ(get("brain1/task_memory.jsonl"),
            "{\"added_at\":\"20250314_093000\",\"app\":\"Word\",\"metadata\":{\"recorded_at\":"
            "\"20250314_093000\",\"session_dir\":\"" +
                (data() / "sessions" / "20250314_093000").string() +
                "\"},\"task\":\"general task\",\"ts\":1741944600000}\n"
                "{\"app\":\"Word\",\"failed_step\":\"step_0\",\"ts\":1741944600000,\"type\":"
                "\"procedural_memory\",\"worked_instead\":\"human_takeover\"}\n"
                "{\"added_at\":\"20250314_093000\",\"app\":\"\",\"metadata\":{\"recorded_at\":"
                "\"20250314_093000\",\"session_dir\":\"/s\"},\"task\":\"Send report\",\"ts\":"
                "1741944600000}\n");
}

}  // namespace
}  // namespace orvela::store

namespace orvela::store {
namespace {

// ---- Temporary files left by an earlier process ----

TEST_F(DataFolderTest, LeftoverTemporaryFilesAreRemovedFromEveryFolderTheStoreWrites) {
  const std::string other = std::to_string(::getpid() + 1);
  const std::vector<std::string> leftovers = {
      "config.json.tmp-" + other + "-0",
      "boxes.json.tmp-" + other + "-1",
      "patterns/20250314093000123.json.tmp-" + other + "-2",
      "brain1/.stopped.tmp-" + other + "-3",
      "brain1/replay_memory/p1.json.tmp-" + other + "-4",
      "brain1/adapter/adapter_meta.json.tmp-" + other + "-5",
      "sessions/20250314_093000/session.json.tmp-" + other + "-6",
  };
  for (const std::string& rel : leftovers) put(rel, R"({"worker_secret":"s3cret"})");
  const std::vector<std::string> kept = {
      "config.json",
      "config.json.tmp-" + std::to_string(::getpid()) + "-9",  // may be this process's own write
      "notes.tmp-1",
      "patterns/1.json",
      "brain1/experience/word.jsonl.tmp-" + other + "-7",  // not a folder the store rewrites
      "sessions/20250314_093000/frames/f.jpg.tmp-" + other + "-8",
      "elsewhere/x.json.tmp-" + other + "-10",
  };
  for (const std::string& rel : kept) put(rel, "keep");
  // A link inside "sessions" is not followed out of the data folder.
  const stdfs::path outside = home() / "outside";
  ASSERT_TRUE(fs::create_dirs(outside).ok());
  ASSERT_TRUE(fs::write_file_atomic(outside / ("a.json.tmp-" + other + "-11"), "x").ok());
  stdfs::create_directory_symlink(outside, data() / "sessions" / "linked");

  EXPECT_EQ(remove_leftover_temp_files(), leftovers.size());
  for (const std::string& rel : leftovers) EXPECT_FALSE(has(rel)) << rel;
  for (const std::string& rel : kept) EXPECT_EQ(get(rel), "keep") << rel;
  EXPECT_TRUE(stdfs::exists(outside / ("a.json.tmp-" + other + "-11")));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"Orvela: removed 7 leftover temporary files"});

  // Nothing left: nothing removed, nothing logged.
  EXPECT_EQ(remove_leftover_temp_files(), 0u);
  EXPECT_EQ(log_lines().size(), 1u);
  put("boxes.json.tmp-" + other + "-12", "[]");
  EXPECT_EQ(remove_leftover_temp_files(), 1u);
  EXPECT_EQ(log_lines().back(), "Orvela: removed 1 leftover temporary file");
}

// A panic while the data folder is set up runs the crash hook, which reads the configuration from
// the data folder on the same thread: it must get an answer, not wait on the set-up's own lock.
TEST(DataDirDeathTest, TheCrashHookMayAskForTheDataFolderWhileItIsSetUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const testing::TempDir profile;
  // An older folder to move into place: the set-up logs the move, and the log panics.
  ASSERT_TRUE(fs::create_dirs(profile.path() / kOldDataFolderName).ok());
  EXPECT_EXIT(
      {
        ::alarm(20);  // a deadlock ends the child by SIGALRM instead of hanging the test
        start_data_dir(profile.path());
        set_log_sink([calls = std::make_shared<int>(0)](std::string_view line) {
          if (++*calls == 1) rt::panic("data folder set-up failed");
          const std::string text = std::string(line) + "\n";
          (void)!::write(STDERR_FILENO, text.data(), text.size());
        });
        rt::set_panic_hook([](const std::string&) {
          const std::string line = "hook: " + data_dir().string() + "\n";
          (void)!::write(STDERR_FILENO, line.data(), line.size());
        });
        (void)data_dir();
      },
      ::testing::ExitedWithCode(101), "data folder set-up failed\nhook: /.+/Orvela\n");
}

}  // namespace
}  // namespace orvela::store
