#include "base/folder_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "support/temp_dir.h"

namespace orvela::fs {
namespace {

namespace stdfs = std::filesystem;

void write(const stdfs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

UniqueFd open_dir(const stdfs::path& dir) {
  return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The number of notices the kernel queues for one watcher before it drops them.
std::optional<uint64_t> queue_limit() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  uint64_t n = 0;
  if (!(in >> n)) return std::nullopt;
  return n;
}

class FolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_ / "patterns";
    stdfs::create_directory(dir_);
    fd_ = open_dir(dir_);
    ASSERT_TRUE(fd_);
    if (!watch_.start(dir_, fd_.get())) {
      GTEST_SKIP() << "the temporary folder is not on a local file system";
    }
  }

  testing::TempDir tmp_;
  stdfs::path dir_;
  UniqueFd fd_;
  FolderWatch watch_;
};

TEST_F(FolderWatchTest, NamesWhatChangedSinceTheLastLookAndNothingElse) {
  write(dir_ / "kept.json", "1");
  write(dir_ / "gone.json", "2");
  write(dir_ / "old.json", "3");
  std::optional<std::vector<std::string>> first = watch_.changed();
  ASSERT_TRUE(first);
  EXPECT_NE(std::find(first->begin(), first->end(), "kept.json"), first->end());

  std::optional<std::vector<std::string>> quiet = watch_.changed();
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->empty());

  write(dir_ / "kept.json", "11");
  stdfs::remove(dir_ / "gone.json");
  stdfs::rename(dir_ / "old.json", dir_ / "new.json");
  ::chmod((dir_ / "new.json").c_str(), 0600);
  std::optional<std::vector<std::string>> names = watch_.changed();
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  names->erase(std::unique(names->begin(), names->end()), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"gone.json", "kept.json", "new.json", "old.json"}));
  EXPECT_TRUE(watch_.active());
}

TEST_F(FolderWatchTest, LostNoticesAnswerUnknownAndStopTheWatch) {
  const std::optional<uint64_t> limit = queue_limit();
  if (!limit || *limit > 200000) GTEST_SKIP() << "the notice queue is too long to fill quickly";
  write(dir_ / "a.json", "a");
  write(dir_ / "b.json", "b");
  ASSERT_TRUE(watch_.changed());
  // Alternating between two files keeps the kernel from merging the notices into one.
  const UniqueFd a(::open((dir_ / "a.json").c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd b(::open((dir_ / "b.json").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(a && b);
  for (uint64_t i = 0; i <= *limit; ++i) {
    ASSERT_EQ(::futimens((i % 2 ? a : b).get(), nullptr), 0);
  }
  EXPECT_EQ(watch_.changed(), std::nullopt);
  EXPECT_FALSE(watch_.active());
  EXPECT_EQ(watch_.changed(), std::nullopt);

  // Watched again after the caller's listing: later changes are named again.
  ASSERT_TRUE(watch_.start(dir_, fd_.get()));
  write(dir_ / "c.json", "c");
  const std::optional<std::vector<std::string>> names = watch_.changed();
  ASSERT_TRUE(names);
  EXPECT_NE(std::find(names->begin(), names->end(), "c.json"), names->end());
}

TEST_F(FolderWatchTest, TheFolderItselfMovedOrRemovedAnswersUnknown) {
  const struct {
    const char* what;
    std::function<void(const stdfs::path&)> change;
  } cases[] = {
      {"moved", [](const stdfs::path& d) { stdfs::rename(d, d.parent_path() / "elsewhere"); }},
      {"removed", [](const stdfs::path& d) { stdfs::remove_all(d); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove_all(tmp_ / "elsewhere");
    stdfs::create_directories(dir_);
    fd_ = open_dir(dir_);
    ASSERT_TRUE(watch_.start(dir_, fd_.get()));
    // As its owner does: the folder is not held open while watched (an open folder is not gone
    // until it is closed).
    fd_.reset();
    write(dir_ / "x.json", "x");
    c.change(dir_);
    EXPECT_EQ(watch_.changed(), std::nullopt);
    EXPECT_FALSE(watch_.active());
  }
}

TEST_F(FolderWatchTest, StartRefusesAPathThatNoLongerNamesTheOpenedFolder) {
  stdfs::rename(dir_, tmp_ / "elsewhere");
  stdfs::create_directory(dir_);
  EXPECT_FALSE(watch_.start(dir_, fd_.get()));
  EXPECT_FALSE(watch_.active());
  EXPECT_EQ(watch_.changed(), std::nullopt);
}

TEST(FolderWatchFileSystems, OnlyLocalFileSystemsAreTrustedToReportEveryChange) {
  const struct {
    uint64_t type;
    bool complete;
  } cases[] = {
      {0xEF53, true},       // ext4
      {0x58465342, true},   // xfs
      {0x9123683E, true},   // btrfs
      {0x01021994, true},   // tmpfs
      {0x6969, false},      // nfs
      {0xFF534D42, false},  // cifs
      {0x65735546, false},  // fuse
      {0x794C7630, false},  // overlayfs
      {0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notices_are_complete(c.type), c.complete) << std::hex << c.type;
  }
}

}  // namespace
}  // namespace orvela::fs
