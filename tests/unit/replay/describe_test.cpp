// The screen described by the vision model during a replay: the image it is shown is the user's
// alone and is gone afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/fs.h"
#include "replay/screen_labels.h"
#include "support/data_folder.h"
#include "vision_fakes.h"

namespace orvela::replay {
namespace {

namespace stdfs = std::filesystem;
using vision_test::bitmap_of;
using vision_test::FakeCapture;

// What the describe service saw when it was called.
struct Seen {
  int calls = 0;
  stdfs::path path;
  std::string model;
  std::string bytes;
  mode_t file_mode = 0;
  mode_t folder_mode = 0;
  bool regular = false;
  uint32_t width = 0;
  uint32_t height = 0;
};

class DescribeTest : public orvela::testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    platform_.capture = capture_;
    show(1920, 1080);
    services_.describe_screen = [this](const stdfs::path& image, const std::string& model) {
      ++seen_.calls;
      seen_.path = image;
      seen_.model = model;
      struct stat st{};
      if (::lstat(image.c_str(), &st) == 0) {
        seen_.regular = S_ISREG(st.st_mode);
        seen_.file_mode = st.st_mode & 07777;
      }
      if (::stat(image.parent_path().c_str(), &st) == 0) seen_.folder_mode = st.st_mode & 07777;
      auto bytes = fs::read_file(image);
      if (bytes.ok()) {
        seen_.bytes = bytes.value();
        auto img = image::decode_jpeg(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(seen_.bytes.data()), seen_.bytes.size()),
            image::DecodeLimits{});
        if (img.ok()) {
          seen_.width = img.value().width;
          seen_.height = img.value().height;
        }
      }
      return answer_;
    };
  }

  void show(uint32_t w, uint32_t h) {
    image::Image img = image::Image::blank(w, h);
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<uint8_t>(i * 31 + i / 4096);
    capture_->show(bitmap_of(img));
  }

  stdfs::path frame() const { return replay_frame_folder() / kReplayFrameName; }

  std::shared_ptr<FakeCapture> capture_ = std::make_shared<FakeCapture>();
  Services services_{.reports = std::make_shared<Reporter>()};
  Seen seen_;
  std::optional<std::string> answer_ = std::string("A toolbar with a Save button");
};

TEST_F(DescribeTest, ShowsTheModelAPrivateSmallJpegAndDeletesItAfterwards) {
  const auto text = describe_screen_for_replay(platform_, services_, "llava");
  EXPECT_EQ(text, answer_);
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.path, frame());
  EXPECT_EQ(seen_.path.filename(), "qx_replay_frame.jpg");
  EXPECT_EQ(seen_.path.parent_path().parent_path(), data());
  EXPECT_EQ(seen_.model, "llava");
  EXPECT_TRUE(seen_.regular);
  EXPECT_EQ(seen_.file_mode, 0600u);
  EXPECT_EQ(seen_.folder_mode, 0700u);
  EXPECT_EQ(seen_.width, 640u);
  EXPECT_EQ(seen_.height, 360u);
  EXPECT_FALSE(fs::something_at(frame()));
}

TEST_F(DescribeTest, StretchesEveryScreenToTheSameSize) {
  for (auto [w, h] : {std::pair{1280u, 1024u}, std::pair{800u, 600u}, std::pair{2560u, 1080u}}) {
    show(w, h);
    EXPECT_TRUE(describe_screen_for_replay(platform_, services_, "llava")) << w;
    EXPECT_EQ(seen_.width, 640u) << w;
    EXPECT_EQ(seen_.height, 360u) << w;
  }
}

TEST_F(DescribeTest, DeletesTheImageAlsoWhenTheModelGivesNothing) {
  answer_ = std::nullopt;
  EXPECT_FALSE(describe_screen_for_replay(platform_, services_, "llava"));
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_FALSE(fs::something_at(frame()));
}

TEST_F(DescribeTest, DoesNothingWithoutADescribeServiceOrAScreen) {
  const Services none{.reports = std::make_shared<Reporter>()};
  EXPECT_FALSE(describe_screen_for_replay(platform_, none, "llava"));
  EXPECT_EQ(capture_->calls(), 0);
  capture_->show(std::nullopt);
  EXPECT_FALSE(describe_screen_for_replay(platform_, services_, "llava"));
  capture_->fail(true);
  EXPECT_FALSE(describe_screen_for_replay(platform_, services_, "llava"));
  platform_.capture = nullptr;
  EXPECT_FALSE(describe_screen_for_replay(platform_, services_, "llava"));
  EXPECT_EQ(seen_.calls, 0);
  EXPECT_FALSE(fs::something_at(frame()));
}

TEST_F(DescribeTest, ReplacesWhatStandsAtTheNameWithoutFollowingALink) {
  // A frame left behind by a run that was cut short, readable by others, in a folder that is too.
  ASSERT_TRUE(fs::create_dirs(replay_frame_folder()).ok());
  ASSERT_EQ(::chmod(replay_frame_folder().c_str(), 0755), 0);
  ASSERT_TRUE(fs::write_file_atomic(frame(), "old frame").ok());
  ASSERT_EQ(::chmod(frame().c_str(), 0644), 0);
  EXPECT_TRUE(describe_screen_for_replay(platform_, services_, "llava"));
  EXPECT_EQ(seen_.width, 640u);
  EXPECT_EQ(seen_.file_mode, 0600u);
  EXPECT_EQ(seen_.folder_mode, 0700u);
  EXPECT_FALSE(fs::something_at(frame()));

  // A link at the name: removed, its target untouched.
  const stdfs::path target = home() / "keep.txt";
  ASSERT_TRUE(fs::write_file_atomic(target, "mine").ok());
  ASSERT_EQ(::symlink(target.c_str(), frame().c_str()), 0);
  EXPECT_TRUE(describe_screen_for_replay(platform_, services_, "llava"));
  EXPECT_TRUE(seen_.regular);
  EXPECT_EQ(seen_.width, 640u);
  EXPECT_EQ(fs::read_file(target).value(), "mine");
  EXPECT_FALSE(fs::something_at(frame()));
}

TEST_F(DescribeTest, GivesNothingAndLeavesNoFileWhenTheDiskIsFull) {
  fs::set_write_budget_for_tests(100);
  const auto text = describe_screen_for_replay(platform_, services_, "llava");
  fs::set_write_budget_for_tests(std::nullopt);
  EXPECT_FALSE(text);
  EXPECT_EQ(seen_.calls, 0);
  EXPECT_FALSE(fs::something_at(frame()));
}

TEST_F(DescribeTest, GivesNothingWhenTheFolderIsALink) {
  const stdfs::path outside = home() / "outside";
  ASSERT_TRUE(fs::create_dirs(outside).ok());
  ASSERT_TRUE(fs::create_dirs(data()).ok());
  stdfs::create_directory_symlink(outside, replay_frame_folder());
  EXPECT_FALSE(describe_screen_for_replay(platform_, services_, "llava"));
  EXPECT_EQ(seen_.calls, 0);
  EXPECT_TRUE(stdfs::is_empty(outside));
}

}  // namespace
}  // namespace orvela::replay
