#include "base/disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/random.h"
#include "support/temp_dir.h"

namespace orvela {
namespace {

TEST(FreeSpace, CountsTheFileSystemOfAnExistingPathOnly) {
  testing::TempDir dir;
  const std::optional<uint64_t> free = fs::free_space(dir.path());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_EQ(fs::free_space(dir / "missing"), std::nullopt);
}

TEST(PrivateTempFolder, IsNewMode0700AndNamedByItsPrefix) {
  testing::TempDir dir;
  const Result<fs::Path> a = fs::make_private_temp_folder(dir.path(), "orvela-x-");
  const Result<fs::Path> b = fs::make_private_temp_folder(dir.path(), "orvela-x-");
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_NE(*a, *b);
  for (const fs::Path& p : {*a, *b}) {
    EXPECT_EQ(p.parent_path(), dir.path());
    const std::string name = p.filename().string();
    EXPECT_EQ(name.size(), std::string("orvela-x-").size() + 6);
    EXPECT_EQ(name.rfind("orvela-x-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  const Result<fs::Path> missing = fs::make_private_temp_folder(dir / "no-such-folder", "x-");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
  EXPECT_FALSE(fs::system_temp_folder().empty());
}

TEST(RandomBytes, FillsBuffersOfAnySize) {
  EXPECT_TRUE(random_bytes({}));
  std::array<uint8_t, 16> a{};
  std::array<uint8_t, 16> b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);  // equal by chance once in 2^128
  std::vector<uint8_t> big(1 << 20, 0);
  ASSERT_TRUE(random_bytes(big));
  size_t zeros = 0;
  for (const uint8_t v : big) zeros += v == 0;
  EXPECT_LT(zeros, big.size() / 128);  // about 1/256 of the bytes
}

}  // namespace
}  // namespace orvela
