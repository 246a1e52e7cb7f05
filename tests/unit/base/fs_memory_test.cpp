// The start-up sweep of leftover temporary files looks at each name of a folder once and holds
// only the names it removes: a folder of thousands of other files (the pattern folder) costs it no
// memory per file. This program counts every heap block through its own global operator new, so
// it is a test program of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/fs.h"
#include "support/heap_counter.h"
#include "support/temp_dir.h"

namespace orvela::fs {
namespace {

void touch(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << p;
  ::close(fd);
}

TEST(LeftoverSweepMemoryTest, HoldsOnlyTheNamesItRemoves) {
  testing::TempDir dir;
  // Names longer than a short string's inline room, as pattern file names are.
  for (int i = 0; i < 3000; ++i) touch(dir / ("2025010100000" + std::to_string(100000 + i) + ".json"));
  const std::string other = std::to_string(::getpid() + 1);
  touch(dir / ("config.json.tmp-" + other + "-0"));
  touch(dir / ("20250101000000100017.json.tmp-" + other + "-1"));

  const size_t before = test_heap::reset_peak();
  EXPECT_EQ(remove_leftover_temp_files(dir.path()), 2u);
  EXPECT_LT(test_heap::peak_bytes() - before, 16u * 1024u);
  EXPECT_FALSE(std::filesystem::exists(dir / ("config.json.tmp-" + other + "-0")));
  EXPECT_TRUE(std::filesystem::exists(dir / "2025010100000100017.json"));
}

}  // namespace
}  // namespace orvela::fs
