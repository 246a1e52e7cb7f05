#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "support/open_watch.h"
#include "support/temp_dir.h"

namespace orvela::fs {
namespace {

using orvela::testing::OpenWatch;
using orvela::testing::TempDir;

std::string slurp(const Path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const Path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> names_in(const Path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const Path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Keeps the process umask out of the mode checks.
class UmaskGuard {
 public:
  UmaskGuard() : old_(::umask(022)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(OsErrorTextTest, DescribesErrnoWithItsNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

TEST(ReadFileTest, ReadsWholeFileIncludingZeroBytes) {
  TempDir dir;
  std::string big(300 * 1024, 'x');  // more than one read
  big[5] = '\0';
  big.back() = 'y';
  put(dir / "f", big);
  auto r = read_file(dir / "f");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, big);
}

TEST(ReadFileTest, HoldsAtMostTheGivenSize) {
  TempDir dir;
  const std::string content(300 * 1024, 'x');  // more than one read
  put(dir / "f", content);
  const struct {
    uint64_t max;
    bool ok;
  } cases[] = {{content.size(), true}, {content.size() + 1, true}, {content.size() - 1, false}, {0, false}};
  for (const auto& c : cases) {
    auto r = read_file(dir / "f", c.max);
    EXPECT_EQ(r.ok(), c.ok) << c.max;
    if (!c.ok) {
      EXPECT_EQ(r.error(), "f is larger than " + std::to_string(c.max) + " bytes");
    }
  }
  put(dir / "empty", "");
  EXPECT_TRUE(read_file(dir / "empty", 0).ok());
}

TEST(ReadFileTest, ReadsEmptyFile) {
  TempDir dir;
  put(dir / "empty", "");
  auto r = read_file(dir / "empty");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "");
}

TEST(ReadFileTest, FailsWithSystemTextForMissingFileAndFolder) {
  TempDir dir;
  auto missing = read_file(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  auto folder = read_file(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST(ReadFileTest, RefusesNamedPipeWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto r = read_file(dir / "pipe");
  EXPECT_FALSE(r.ok());
}

TEST(ReadTextFileTest, AcceptsUtf8AndRejectsOtherBytes) {
  TempDir dir;
  put(dir / "good", "Zoë 日本");
  put(dir / "bad", "abc\xff");
  auto good = read_text_file(dir / "good");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "Zoë 日本");
  auto bad = read_text_file(dir / "bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
  auto missing = read_text_file(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(ReadRegularFileTest, ReadsOnlyRegularFilesOfTheFolderAndNeverALinksTarget) {
  TempDir outside;
  put(outside / "secret", "PRIVATE KEY");
  ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
  TempDir dir;
  put(dir / "plain", "content");
  ASSERT_EQ(::link((dir / "plain").c_str(), (dir / "hard").c_str()), 0);
  std::filesystem::create_symlink(outside / "secret", dir / "link");
  std::filesystem::create_symlink("plain", dir / "near_link");
  std::filesystem::create_symlink(outside / "pipe", dir / "pipe_link");
  std::filesystem::create_symlink(outside / "gone", dir / "dangling");
  std::filesystem::create_directory_symlink(outside.path(), dir / "folder_link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "sub");

  const std::string link_error = "Too many levels of symbolic links (os error 40)";
  const struct {
    const char* name;
    std::optional<std::string> content;
    std::string error;
  } cases[] = {
      {"plain", "content", ""},
      {"hard", "content", ""},  // a hard link is a regular file
      {"link", std::nullopt, link_error},
      {"near_link", std::nullopt, link_error},
      {"pipe_link", std::nullopt, link_error},
      {"dangling", std::nullopt, link_error},
      {"folder_link", std::nullopt, link_error},
      {"pipe", std::nullopt, "Invalid argument (os error 22)"},
      {"sub", std::nullopt, "Is a directory (os error 21)"},
      {"nope", std::nullopt, "No such file or directory (os error 2)"},
  };
  const OpenWatch watch(outside / "secret");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Result<std::string>& r : {read_regular_file(dir / c.name), read_regular_text_file(dir / c.name)}) {
      ASSERT_EQ(r.ok(), c.content.has_value()) << (r.ok() ? *r : r.error());
      if (c.content) EXPECT_EQ(*r, *c.content);
      else EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_FALSE(watch.touched());
  // read_file, by contrast, goes where a link points.
  EXPECT_EQ(read_file(dir / "link").value_or(""), "PRIVATE KEY");
  EXPECT_TRUE(watch.touched());
}

TEST(ReadRegularFileTest, KeepsTheBoundsAndChecksOfReadFile) {
  TempDir dir;
  put(dir / "f", "12345");
  put(dir / "bad", "abc\xff");
  std::filesystem::create_directory_symlink(dir.path(), dir / "via");

  EXPECT_EQ(read_regular_file(dir / "f", 5).value_or(""), "12345");
  auto over = read_regular_file(dir / "f", 4);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "f is larger than 4 bytes");
  // Links on the way to the folder are the caller's business; only the name itself is checked.
  EXPECT_EQ(read_regular_file(dir / "via" / "f").value_or(""), "12345");
  EXPECT_EQ(read_regular_text_file(dir / "bad").error(), "stream did not contain valid UTF-8");
  for (const Path& p : {dir.path(), dir / "."}) {
    auto folder = read_regular_file(p);
    ASSERT_FALSE(folder.ok()) << p;
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)") << p;
  }
}

TEST(ReadRegularFileBelowTest, FollowsNoLinkAtAnyNameBelowTheRoot) {
  TempDir outside;
  std::filesystem::create_directories(outside / "s" / "f");
  put(outside / "s" / "f" / "file", "elsewhere");
  put(outside / "file", "elsewhere");
  TempDir home;
  const Path root = home / "root";
  std::filesystem::create_directories(root / "s" / "f");
  put(root / "s" / "f" / "file", "here");
  ASSERT_EQ(::mkfifo((root / "s" / "f" / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directories(root / "s" / "real" / "sub");
  std::filesystem::create_symlink(outside / "file", root / "s" / "real" / "file_link");
  std::filesystem::create_directory_symlink(outside / "s" / "f", root / "s" / "folder_link");
  std::filesystem::create_directory_symlink(outside / "s", root / "s_link");
  // The root itself may be reached through a link: the caller trusts it.
  std::filesystem::create_directory_symlink(root, home / "root_link");

  const std::string link_error = "Too many levels of symbolic links (os error 40)";
  const std::string not_folder = "Not a directory (os error 20)";
  const std::string invalid = "Invalid argument (os error 22)";
  const struct {
    std::string relative;
    std::optional<std::string> content;
    std::set<std::string> errors;  // a link to a folder on the way fails as no folder or as a link
  } cases[] = {
      {"s/f/file", "here", {}},
      {"s_link/f/file", std::nullopt, {link_error, not_folder}},
      {"s/folder_link/file", std::nullopt, {link_error, not_folder}},
      {"s/real/file_link", std::nullopt, {link_error}},
      {"s/f/pipe", std::nullopt, {invalid}},
      {"s/real/sub", std::nullopt, {"Is a directory (os error 21)"}},
      {"s/f/none", std::nullopt, {"No such file or directory (os error 2)"}},
      {"s/f/file/x", std::nullopt, {not_folder}},
      {"s/../s/f/file", std::nullopt, {invalid}},
      {"s/./f/file", std::nullopt, {invalid}},
      {"s/f/file/", std::nullopt, {invalid}},
      {"", std::nullopt, {invalid}},
      {(root / "s" / "f" / "file").string(), std::nullopt, {invalid}},
  };
  const OpenWatch watch(outside / "s" / "f" / "file");
  const OpenWatch watch_file(outside / "file");
  for (const Path& r : {root, home / "root_link"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(r.string() + " " + c.relative);
      const Result<std::string> got = read_regular_file_below(r, c.relative);
      ASSERT_EQ(got.ok(), c.content.has_value()) << (got.ok() ? *got : got.error());
      if (c.content) EXPECT_EQ(*got, *c.content);
      else EXPECT_TRUE(c.errors.count(got.error())) << got.error();
    }
  }
  EXPECT_FALSE(watch.touched());
  EXPECT_FALSE(watch_file.touched());
  auto over = read_regular_file_below(root, "s/f/file", 3);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "file is larger than 3 bytes");
  EXPECT_FALSE(read_regular_file_below(home / "nowhere", "s/f/file").ok());
}

TEST(WriteFileAtomicTest, ReplacesContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  put(dir / "state.json", "old content that is longer");
  ASSERT_TRUE(write_file_atomic(dir / "state.json", "new").ok());
  EXPECT_EQ(slurp(dir / "state.json"), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(WriteFileAtomicTest, CreatesMissingTargetWithOwnerOnlyMode) {
  UmaskGuard umask_guard;
  TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "new.txt", std::string("a\0b", 3)).ok());
  EXPECT_EQ(slurp(dir / "new.txt"), std::string("a\0b", 3));
  EXPECT_EQ(mode_of(dir / "new.txt"), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"new.txt"});
}

TEST(WriteFileAtomicTest, WritesEmptyContent) {
  TempDir dir;
  put(dir / "f", "something");
  ASSERT_TRUE(write_file_atomic(dir / "f", "").ok());
  EXPECT_EQ(slurp(dir / "f"), "");
}

TEST(WriteFileAtomicTest, FailsCleanlyIntoMissingFolder) {
  TempDir dir;
  auto st = write_file_atomic(dir / "no" / "such" / "f", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WriteFileAtomicTest, FailsOverAFolderAndRemovesItsTemporaryFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "target");
  auto st = write_file_atomic(dir / "target", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().empty());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
}

TEST(AtomicFileWriterTest, TheTargetChangesOnlyAtTheCommit) {
  UmaskGuard umask_guard;
  TempDir dir;
  put(dir / "log", "old");
  {
    AtomicFileWriter out(dir / "log");
    const std::string big(300 * 1024, 'x');  // more than the writer gathers before it writes
    out.append("a\n");
    out.append(big);
    EXPECT_EQ(slurp(dir / "log"), "old");
    EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the target and the temporary file
    ASSERT_TRUE(out.commit().ok());
    EXPECT_EQ(slurp(dir / "log"), "a\n" + big);
    EXPECT_FALSE(out.commit().ok());  // done
  }
  EXPECT_EQ(mode_of(dir / "log"), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"log"});

  {
    AtomicFileWriter given_up(dir / "log");
    given_up.append("never");
  }
  EXPECT_EQ(slurp(dir / "log"), "a\n" + std::string(300 * 1024, 'x'));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"log"});

  AtomicFileWriter nowhere(dir / "no" / "such" / "f");
  nowhere.append("x");
  const Status st = nowhere.commit();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"log"});
}

TEST(WriteFileAtomicTest, ConcurrentWritersEachLeaveAWholeFile) {
  TempDir dir;
  const Path target = dir / "shared";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string content(4096, static_cast<char>('a' + t));
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(write_file_atomic(target, content).ok());
    });
  }
  for (auto& t : threads) t.join();
  const std::string final_content = slurp(target);
  ASSERT_EQ(final_content.size(), 4096u);
  EXPECT_EQ(std::count(final_content.begin(), final_content.end(), final_content[0]), 4096);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared"});
}

// ---- Temporary files and writes in flight ----

// ---- Whole files flushed to disk together ----

TEST(AtomicWriteBatchTest, TheTargetsChangeOnlyAtTheCommitInTheOrderWritten) {
  UmaskGuard umask_guard;
  TempDir dir;
  put(dir / "a.png", "old a");
  AtomicWriteBatch batch;
  ASSERT_TRUE(batch.write(dir / "a.png", "first a").ok());
  ASSERT_TRUE(batch.write(dir / "b.png", std::string("b\0b", 3)).ok());
  ASSERT_TRUE(batch.write(dir / "a.png", "second a").ok());  // the later write of a name wins
  EXPECT_EQ(batch.pending(), 3u);
  EXPECT_EQ(slurp(dir / "a.png"), "old a");
  EXPECT_FALSE(std::filesystem::exists(dir / "b.png"));
  const std::vector<std::string> waiting = names_in(dir.path());
  ASSERT_EQ(waiting.size(), 4u);
  for (const std::string& name : waiting) {
    if (name != "a.png") {
      EXPECT_TRUE(is_temp_file_name(name)) << name;
    }
  }

  ASSERT_TRUE(batch.commit().ok());
  EXPECT_EQ(batch.pending(), 0u);
  EXPECT_EQ(slurp(dir / "a.png"), "second a");
  EXPECT_EQ(slurp(dir / "b.png"), std::string("b\0b", 3));
  EXPECT_EQ(mode_of(dir / "b.png"), 0600u);
  EXPECT_EQ((names_in(dir.path())), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_TRUE(batch.commit().ok()) << "nothing left to commit";
}

TEST(AtomicWriteBatchTest, ABatchGivenUpLeavesNothingOfIt) {
  TempDir dir;
  put(dir / "a.png", "old a");
  {
    AtomicWriteBatch batch;
    ASSERT_TRUE(batch.write(dir / "a.png", "new a").ok());
    ASSERT_TRUE(batch.write(dir / "b.png", "new b").ok());
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.png"});
  EXPECT_EQ(slurp(dir / "a.png"), "old a");
}

TEST(AtomicWriteBatchTest, AFileThatCannotBePutInPlaceIsReportedAndTheOthersStillAre) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  put(dir / "folder" / "inside", "x");
  AtomicWriteBatch batch;
  ASSERT_TRUE(batch.write(dir / "a", "a").ok());
  ASSERT_TRUE(batch.write(dir / "folder", "over a folder").ok());
  ASSERT_TRUE(batch.write(dir / "b", "b").ok());
  const Status st = batch.commit();
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("(os error"), std::string::npos) << st.error();
  EXPECT_EQ((names_in(dir.path())), (std::vector<std::string>{"a", "b", "folder"}));
  EXPECT_EQ(slurp(dir / "a"), "a");
  EXPECT_EQ(slurp(dir / "b"), "b");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
}

TEST(AtomicWriteBatchTest, WritesThatCannotStartFailAtOnceAndLeaveNothing) {
  TempDir dir;
  AtomicWriteBatch batch;
  struct Case {
    Path target;
    std::string error;
  };
  for (const Case& c : {Case{dir / "no" / "such" / "f", "No such file or directory (os error 2)"},
                        Case{dir / "..", "Is a directory (os error 21)"}}) {
    const Status st = batch.write(c.target, "x");
    ASSERT_FALSE(st.ok()) << c.target;
    EXPECT_EQ(st.error(), c.error);
  }
  EXPECT_EQ(batch.pending(), 0u);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

std::atomic<size_t> g_in_flight_at_put{0};
void note_in_flight(const Path&) { g_in_flight_at_put = writes_in_flight(); }

TEST(AtomicWriteBatchTest, TheCommitCountsAsAWriteInFlight) {
  TempDir dir;
  AtomicWriteBatch batch;
  ASSERT_TRUE(batch.write(dir / "a", "a").ok());
  EXPECT_EQ(writes_in_flight(), 0u) << "a file that waits for the commit is not promised yet";
  set_atomic_write_hook_for_tests(&note_in_flight);
  const Status st = batch.commit();
  set_atomic_write_hook_for_tests(nullptr);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(g_in_flight_at_put.load(), 1u);
  EXPECT_EQ(writes_in_flight(), 0u);
}

TEST(FlushToDiskTest, FlushesRegularFilesOnlyAndReportsTheFirstFailure) {
  TempDir dir;
  put(dir / "a", "a");
  put(dir / "b", "b");
  std::filesystem::create_symlink(dir / "a", dir / "link");
  struct Case {
    std::vector<Path> files;
    std::vector<Path> folders;
    std::string error;  // empty: flushed
  };
  const Case cases[] = {
      {{}, {}, ""},
      {{dir / "a", dir / "b"}, {dir.path()}, ""},
      {{dir / "a", dir / "link", dir / "b"}, {}, "Too many levels of symbolic links (os error 40)"},
      {{dir / "missing", dir / "a"}, {}, "No such file or directory (os error 2)"},
      {{dir.path() / "."}, {}, "Is a directory (os error 21)"},
      {{dir / "a"}, {dir / "missing"}, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    const Status st = flush_to_disk(c.files, c.folders);
    EXPECT_EQ(st.ok() ? std::string() : st.error(), c.error) << c.files.size() << " files";
  }
}

TEST(TempFileNameTest, MatchesOnlyTheWritersOwnNames) {
  struct Case {
    const char* name;
    bool temp;
  };
  const Case cases[] = {
      {"config.json.tmp-4242-0", true},
      {"boxes.json.tmp-1-18446744073709551615", true},
      {".stopped.tmp-7-3", true},
      {"a.tmp-b.tmp-3-4", true},
      {"config.json", false},
      {".tmp-4242-0", false},                          // no name before the marker
      {"config.json.tmp-4242-", false},                // no counter
      {"config.json.tmp--0", false},                   // no process id
      {"config.json.tmp-0-1", false},                  // no process has id 0
      {"config.json.tmp-0042-1", false},               // leading zeros are never written
      {"config.json.tmp-42-01", false},
      {"config.json.tmp-42-1x", false},
      {"config.json.tmp-4x2-1", false},
      {"config.json.tmp42-1", false},
      {"config.json.TMP-42-1", false},
      {"config.json-tmp-42-1", false},
      {"notes.tmp", false},
      {"a.tmp-1-2.json", false},
      {"a.tmp-1-2-3", false},                          // "1-2" is not a process id
      {"x.tmp-1-184467440737095516150", false},        // beyond 64 bits
      {"x.tmp-1-18446744073709551616", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_temp_file_name(c.name), c.temp) << c.name;
  }
  EXPECT_EQ(temp_file_writer_pid("config.json.tmp-4242-0"), std::optional<uint64_t>(4242));
  EXPECT_EQ(temp_file_writer_pid("config.json"), std::nullopt);
}

// A write stopped between its temporary file and the rename, until the test lets it go on.
struct HeldWrite {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool go_on = false;
  std::string temp_name;
  bool temp_exists = false;
  size_t in_flight = 0;
};
HeldWrite* g_held = nullptr;

void hold_write(const Path& temp) {
  HeldWrite& h = *g_held;
  const size_t running = writes_in_flight();
  std::unique_lock<std::mutex> lock(h.mu);
  h.entered = true;
  h.temp_name = temp.filename().string();
  h.temp_exists = std::filesystem::exists(temp);
  h.in_flight = running;
  h.cv.notify_all();
  h.cv.wait(lock, [&] { return h.go_on; });
}

class HeldWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_held = &held_;
    set_atomic_write_hook_for_tests(&hold_write);
  }
  void TearDown() override {
    release();
    if (writer_.joinable()) writer_.join();
    set_atomic_write_hook_for_tests(nullptr);
    g_held = nullptr;
  }

  // Starts a write on a thread of its own and waits until it holds.
  void start_write(const Path& target, std::string content) {
    writer_ = std::thread([this, target, content = std::move(content)] {
      written_ = write_file_atomic(target, content).ok();
    });
    std::unique_lock<std::mutex> lock(held_.mu);
    held_.cv.wait(lock, [&] { return held_.entered; });
  }

  void release() {
    std::lock_guard<std::mutex> lock(held_.mu);
    held_.go_on = true;
    held_.cv.notify_all();
  }

  TempDir dir_;
  HeldWrite held_;
  std::thread writer_;
  std::atomic<bool> written_{false};
};

TEST_F(HeldWriteTest, TheTemporaryFileHasTheWritersNameAndTheWriteCountsAsInFlight) {
  EXPECT_EQ(writes_in_flight(), 0u);
  start_write(dir_ / "config.json", "secret");
  EXPECT_TRUE(held_.temp_exists);
  EXPECT_TRUE(is_temp_file_name(held_.temp_name)) << held_.temp_name;
  EXPECT_EQ(temp_file_writer_pid(held_.temp_name), std::optional<uint64_t>(::getpid()));
  EXPECT_EQ(held_.temp_name.rfind("config.json.tmp-", 0), 0u) << held_.temp_name;
  EXPECT_EQ(held_.in_flight, 1u);
  EXPECT_EQ(writes_in_flight(), 1u);
  release();
  writer_.join();
  EXPECT_TRUE(written_.load());
  EXPECT_EQ(writes_in_flight(), 0u);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"config.json"});
}

TEST_F(HeldWriteTest, WaitForWritesIsBoundedAndEndsWhenTheLastWriteDoes) {
  EXPECT_TRUE(wait_for_writes(std::chrono::milliseconds(0))) << "nothing running";
  start_write(dir_ / "boxes.json", "[]");
  EXPECT_FALSE(wait_for_writes(std::chrono::milliseconds(20))) << "a held write outlasts the limit";

  bool waited = false;
  std::thread waiter([&] { waited = wait_for_writes(std::chrono::minutes(1)); });
  release();
  waiter.join();
  EXPECT_TRUE(waited);
  writer_.join();
  EXPECT_TRUE(written_.load());
  EXPECT_EQ(slurp(dir_ / "boxes.json"), "[]");
}

TEST(RemoveLeftoverTempFilesTest, RemovesOnlyOtherProcessesTemporaryFilesAndStagingFolders) {
  TempDir dir;
  const std::string other = std::to_string(::getpid() + 1);
  const std::string own = std::to_string(::getpid());
  const std::vector<std::string> leftovers = {"config.json.tmp-" + other + "-0",
                                              "brain.json.tmp-1-17"};
  for (const std::string& name : leftovers) put(dir / name, "{\"worker_secret\":\"s\"}");
  const std::vector<std::string> kept_files = {
      "config.json", "config.json.tmp-" + own + "-3",  // a write of this process may be running
      "notes.tmp",   "a.tmp-1-2.json",
      "x.tmp-0-1",   "config.json.unreadable-1741944600000"};
  for (const std::string& name : kept_files) put(dir / name, "keep");
  // A staging folder left by a crash goes whole; a link inside it is removed, not followed.
  const std::filesystem::path staging = dir / (".brain-import.tmp-" + other + "-1");
  std::filesystem::create_directory(staging);
  put(staging / "0", "{\"worker_secret\":\"s\"}");
  std::filesystem::create_directory_symlink(dir / "sub", staging / "1");
  std::filesystem::create_symlink(dir / "config.json", dir / ("link.tmp-" + other + "-2"));
  std::filesystem::create_directory(dir / "sub");
  put(dir / "sub" / ("nested.tmp-" + other + "-4"), "not this folder");

  EXPECT_EQ(remove_leftover_temp_files(dir.path()), leftovers.size() + 1);
  std::vector<std::string> want = kept_files;
  want.push_back("link.tmp-" + other + "-2");
  want.push_back("sub");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(dir.path()), want);
  EXPECT_TRUE(std::filesystem::exists(dir / "sub" / ("nested.tmp-" + other + "-4")));
  EXPECT_FALSE(std::filesystem::exists(staging));

  EXPECT_EQ(remove_leftover_temp_files(dir.path()), 0u);
  EXPECT_EQ(remove_leftover_temp_files(dir / "missing"), 0u);
}

TEST(RemoveFolderTest, RemovesEverythingInsideWithoutFollowingLinks) {
  TempDir dir;
  const Path outside = dir / "outside";
  std::filesystem::create_directories(outside / "sub");
  put(outside / "kept", "kept");
  put(outside / "sub" / "kept", "kept");
  const Path staging = dir / "staging";
  std::filesystem::create_directories(staging / "folder" / "deeper");
  for (int i = 0; i < 40; ++i) put(staging / std::to_string(i), std::to_string(i));
  put(staging / "folder" / "deeper" / "f", "f");
  std::filesystem::create_symlink(outside / "kept", staging / "file link");
  std::filesystem::create_symlink(outside / "sub", staging / "folder link");
  std::filesystem::create_symlink(outside, staging / "folder" / "link");

  EXPECT_TRUE(remove_folder(staging));
  EXPECT_FALSE(something_at(staging));
  EXPECT_EQ(slurp(outside / "kept"), "kept");
  EXPECT_EQ(slurp(outside / "sub" / "kept"), "kept");
  EXPECT_TRUE(remove_folder(dir / "missing")) << "nothing is left of a folder that is not there";
}

TEST(AppendLineTest, CreatesFileAndAppendsLines) {
  UmaskGuard umask_guard;
  TempDir dir;
  ASSERT_TRUE(append_line(dir / "log", "first").ok());
  ASSERT_TRUE(append_line(dir / "log", "").ok());
  ASSERT_TRUE(append_line(dir / "log", "third").ok());
  EXPECT_EQ(slurp(dir / "log"), "first\n\nthird\n");
  EXPECT_EQ(mode_of(dir / "log"), 0600u);
}

TEST(AppendLineTest, FailsIntoMissingFolder) {
  TempDir dir;
  auto st = append_line(dir / "missing" / "log", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "No such file or directory (os error 2)");
}

// A disk that fills up part-way through a write.
class FullDiskTest : public ::testing::Test {
 protected:
  void TearDown() override { set_write_budget_for_tests(std::nullopt); }
  TempDir dir_;
};

TEST_F(FullDiskTest, AWholeFileWriteFailsWithTheSystemsTextAndLeavesTheOldContent) {
  ASSERT_TRUE(write_file_atomic(dir_ / "index", "old").ok());
  set_write_budget_for_tests(4);
  const Status st = write_file_atomic(dir_ / "index", "the new content");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "No space left on device (os error 28)");
  EXPECT_EQ(slurp(dir_ / "index"), "old");
  EXPECT_EQ(list_sorted(dir_.path()).value().size(), 1u) << "no temporary file is left";
}

TEST_F(FullDiskTest, AnAppendThatDoesNotFitLeavesNoPartOfItsLine) {
  const Path log = dir_ / "events.jsonl";
  ASSERT_TRUE(append_line(log, "first").ok());
  struct Case {
    uint64_t budget;
  };
  for (const Case c : {Case{0}, Case{1}, Case{6}, Case{7}}) {  // "second\n" is 7 bytes
    set_write_budget_for_tests(c.budget);
    const Status st = append_line(log, "second");
    if (c.budget >= 7) {
      EXPECT_TRUE(st.ok()) << c.budget;
      EXPECT_EQ(slurp(log), "first\nsecond\n") << c.budget;
    } else {
      ASSERT_FALSE(st.ok()) << c.budget;
      EXPECT_EQ(st.error(), "No space left on device (os error 28)");
      EXPECT_EQ(slurp(log), "first\n") << c.budget;
    }
  }
  set_write_budget_for_tests(std::nullopt);
  ASSERT_TRUE(append_line(log, "third").ok());
  EXPECT_EQ(slurp(log), "first\nsecond\nthird\n");
}

TEST_F(FullDiskTest, ABatchWriteThatDoesNotFitLeavesNothingAndTheOthersStillCommit) {
  AtomicWriteBatch batch;
  ASSERT_TRUE(batch.write(dir_ / "a", "a").ok());
  set_write_budget_for_tests(4);
  const Status st = batch.write(dir_ / "b", "more than four");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "No space left on device (os error 28)");
  set_write_budget_for_tests(std::nullopt);
  EXPECT_EQ(batch.pending(), 1u);
  ASSERT_TRUE(batch.commit().ok());
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"a"});
}

TEST(AppendLineTest, ConcurrentAppendersNeverMixLines) {
  TempDir dir;
  const Path log = dir / "events.jsonl";
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // Long lines make a torn write easy to spot.
        const std::string line =
            "t" + std::to_string(t) + "-" + std::to_string(i) + ":" + std::string(500, 'a' + t);
        EXPECT_TRUE(append_line(log, line).ok());
      }
    });
  }
  for (auto& t : threads) t.join();

  std::ifstream in(log);
  std::string line;
  std::set<std::string> seen;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    const size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line.substr(0, 40);
    const std::string tag = line.substr(0, colon);
    const int t = std::stoi(tag.substr(1));
    EXPECT_EQ(line.substr(colon + 1), std::string(500, 'a' + t)) << tag;
    seen.insert(tag);
  }
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(CreateDirsTest, CreatesNestedFoldersWithOwnerOnlyMode) {
  UmaskGuard umask_guard;
  TempDir dir;
  const Path deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_dirs(deep).ok());
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
}

TEST(CreateDirsTest, SucceedsWhenFolderExistsAndLeavesItsModeAlone) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_TRUE(create_dirs(dir.path()).ok());
  EXPECT_EQ(mode_of(dir.path()), 0755u);
  EXPECT_TRUE(create_dirs(dir.path().string() + "/x/").ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x"));
}

TEST(CreateDirsTest, FailsWhenAFileIsInTheWay) {
  TempDir dir;
  put(dir / "file", "x");
  auto at = create_dirs(dir / "file");
  ASSERT_FALSE(at.ok());
  EXPECT_EQ(at.error(), "Not a directory (os error 20)");
  auto below = create_dirs(dir / "file" / "sub");
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error(), "Not a directory (os error 20)");
}

TEST(CreateDirsTest, ConcurrentCallersAllSucceed) {
  TempDir dir;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      if (create_dirs(dir / "p" / "q" / "r").ok()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
}

TEST(ListSortedTest, SortsByNameBytes) {
  TempDir dir;
  for (const char* name : {"b", "a10", "a2", "B", "é", "z", "_x"}) put(dir / name, "");
  std::filesystem::create_directory(dir / "m_folder");
  auto r = list_sorted(dir.path());
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> names;
  for (const Path& p : *r) {
    EXPECT_EQ(p.parent_path(), dir.path());
    names.push_back(p.filename().string());
  }
  // Byte order: upper case before '_' before lower case, digits compared as text, and a
  // non-ASCII name (first byte 0xC3) after every ASCII one.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_x", "a10", "a2", "b", "m_folder", "z", "é"}));
}

TEST(ListSortedTest, EmptyFolderGivesNoEntries) {
  TempDir dir;
  auto r = list_sorted(dir.path());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
}

TEST(ListSortedTest, FailsForMissingFolderOrFile) {
  TempDir dir;
  auto missing = list_sorted(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  put(dir / "f", "");
  auto file = list_sorted(dir / "f");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "Not a directory (os error 20)");
}

TEST(SetAsideUnreadableTest, RenamesBesideItself) {
  TempDir dir;
  put(dir / "index.json", "{broken");
  auto aside = set_aside_unreadable(dir / "index.json", 1700000000123ULL);
  ASSERT_TRUE(aside.has_value());
  EXPECT_EQ(*aside, dir / "index.json.unreadable-1700000000123");
  EXPECT_FALSE(std::filesystem::exists(dir / "index.json"));
  EXPECT_EQ(slurp(*aside), "{broken");
}

TEST(SetAsideUnreadableTest, MissingFileGivesNothing) {
  TempDir dir;
  EXPECT_FALSE(set_aside_unreadable(dir / "nope", 5).has_value());
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(SetAsideUnreadableTest, SameMillisecondTwiceKeepsBothFiles) {
  TempDir dir;
  put(dir / "f", "one");
  auto first = set_aside_unreadable(dir / "f", 7);
  put(dir / "f", "two");
  auto second = set_aside_unreadable(dir / "f", 7);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(slurp(*first), "one");
  EXPECT_EQ(slurp(*second), "two");
}

TEST(SetAsideUnreadableTest, FailedRenameGivesNothing) {
  TempDir dir;
  // A name that fits, but not once the suffix is added, makes the rename fail (even for root).
  const std::string name(250, 'n');
  put(dir / name, "x");
  EXPECT_FALSE(set_aside_unreadable(dir / name, 1700000000123ULL).has_value());
  EXPECT_EQ(slurp(dir / name), "x");
}

// Holds the lock of `held` and reports whether another thread could take the lock of `other`
// meanwhile (waiting up to `patience`).
bool other_gets_lock_while_held(const Path& held, const Path& other,
                                std::chrono::milliseconds patience) {
  auto lock = lock_path(held);
  std::atomic<bool> got{false};
  std::thread t([&] {
    auto l = lock_path(other);
    got = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!got.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const bool result = got.load();
  lock.unlock();
  t.join();
  return result;
}

TEST(LockPathTest, SpellingsOfOnePathShareOneLock) {
  TempDir dir;
  const auto patience = std::chrono::milliseconds(3);
  EXPECT_FALSE(other_gets_lock_while_held(dir / "sub" / ".." / "file", dir / "file", patience));
  EXPECT_FALSE(other_gets_lock_while_held(dir / "." / "file", dir / "file", patience));
  EXPECT_FALSE(other_gets_lock_while_held(dir / "folder/", dir / "folder", patience));
  const Path cwd_file = std::filesystem::current_path() / "orvela-lock-probe";
  EXPECT_FALSE(other_gets_lock_while_held("orvela-lock-probe", cwd_file, patience));
}

TEST(LockPathTest, DifferentPathsDoNotBlockEachOther) {
  TempDir dir;
  EXPECT_TRUE(other_gets_lock_while_held(dir / "a", dir / "b", std::chrono::seconds(5)));
}

TEST(LockPathTest, SerialisesReadModifyWrite) {
  TempDir dir;
  const Path counter = dir / "counter";
  put(counter, "0");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto lock = lock_path(counter);
        const int v = std::stoi(*read_file(counter));
        EXPECT_TRUE(write_file_atomic(counter, std::to_string(v + 1)).ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(slurp(counter), "200");
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

// Test names and failure messages show the case by its name.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class IsUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

const Utf8Case kUtf8Cases[] = {
    {"empty", "", true},
    {"ascii", "plain text", true},
    {"nul_byte", std::string("a\0b", 3), true},
    {"two_byte", "\xc3\xa9", true},
    {"three_byte", "\xe2\x82\xac", true},
    {"four_byte", "\xf0\x9f\x98\x80", true},
    {"largest_scalar", "\xf4\x8f\xbf\xbf", true},
    {"just_below_surrogates", "\xed\x9f\xbf", true},
    {"just_above_surrogates", "\xee\x80\x80", true},
    {"overlong_nul", "\xc0\x80", false},
    {"overlong_two_byte_c1", "\xc1\xbf", false},
    {"overlong_three_byte", "\xe0\x9f\xbf", false},
    {"overlong_four_byte", "\xf0\x8f\xbf\xbf", false},
    {"surrogate_low_end", "\xed\xa0\x80", false},
    {"surrogate_high_end", "\xed\xbf\xbf", false},
    {"above_max", "\xf4\x90\x80\x80", false},
    {"five_byte_lead", "\xf8\x88\x80\x80\x80", false},
    {"lone_continuation", "\x80", false},
    {"truncated_two_byte", "\xc3", false},
    {"truncated_three_byte", "\xe2\x82", false},
    {"truncated_four_byte", "\xf0\x9f\x98", false},
    {"truncated_in_middle", "a\xe2\x82z", false},
    {"byte_ff", "\xff", false},
};

TEST_P(IsUtf8Test, Validates) { EXPECT_EQ(is_utf8(GetParam().bytes), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(Bytes, IsUtf8Test, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvela::fs
