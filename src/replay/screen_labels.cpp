#include "replay/screen_labels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "base/fd.h"
#include "base/fs.h"
#include "base/image/image.h"
#include "desktop/ocr.h"
#include "store/data_dir.h"

namespace orvela::replay {

namespace {

constexpr uint32_t kFrameWidth = 640;
constexpr uint32_t kFrameHeight = 360;
constexpr int kFrameQuality = 60;

}  // namespace

std::optional<platform::Bitmap> capture_rgba(const platform::Platform& p) {
  if (!p.capture) return std::nullopt;
  auto frame = p.capture->capture_first_display();
  if (!frame) return std::nullopt;
  platform::Bitmap bitmap = std::move(frame).value();
  if (bitmap.layout != platform::PixelLayout::rgba8 || !bitmap.complete() || bitmap.width == 0 ||
      bitmap.height == 0) {
    return std::nullopt;
  }
  return bitmap;
}

std::optional<image::Image> capture_screen(const platform::Platform& p) {
  std::optional<platform::Bitmap> captured = capture_rgba(p);
  if (!captured) return std::nullopt;
  platform::Bitmap& bitmap = *captured;
  image::Image img;
  img.width = bitmap.width;
  img.height = bitmap.height;
  img.pixels = std::move(bitmap.pixels);
  img.pixels.resize(img.offset(0, img.height));
  return img;
}

namespace {

// The folder of the frames handed to the vision model, opened: created with mode 0700 when
// missing; an existing one must be a real folder of this user and is made 0700. Invalid when it
// cannot be had.
fs::UniqueFd open_frame_folder() {
  const std::filesystem::path dir = replay_frame_folder();
  if (!fs::create_dirs(dir).ok()) return fs::UniqueFd();
  fs::UniqueFd fd(fs::open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fs::UniqueFd();
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fs::UniqueFd();
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return fs::UniqueFd();
  return fd;
}

// Removes the frame file when it goes out of scope, whatever happened in between.
class FrameFile {
 public:
  FrameFile(int dir_fd, const char* name) : dir_fd_(dir_fd), name_(name) {}
  ~FrameFile() { (void)::unlinkat(dir_fd_, name_, 0); }
  FrameFile(const FrameFile&) = delete;
  FrameFile& operator=(const FrameFile&) = delete;

 private:
  int dir_fd_;
  const char* name_;
};

}  // namespace

std::vector<desktop::ScreenLabel> ocr_screen_labels(const platform::Platform& p) {
  const std::optional<platform::Bitmap> bitmap = capture_rgba(p);
  if (!bitmap) return {};
  return ocr_screen_labels(p, *bitmap);
}

std::vector<desktop::ScreenLabel> ocr_screen_labels(const platform::Platform& p, const platform::Bitmap& screen) {
  return desktop::screen_labels(desktop::ocr_words(p, screen));
}

std::filesystem::path replay_frame_folder() { return store::data_dir() / "replay_frames"; }

std::optional<std::string> describe_screen_for_replay(const platform::Platform& p, const Services& services,
                                                      const std::string& model) {
  if (!services.describe_screen) return std::nullopt;
  const std::optional<image::Image> shot = capture_screen(p);
  if (!shot) return std::nullopt;
  auto small = image::resize_triangle(*shot, kFrameWidth, kFrameHeight);
  if (!small.ok()) return std::nullopt;
  auto jpeg = image::encode_jpeg(small.value(), kFrameQuality);
  if (!jpeg.ok()) return std::nullopt;

  const fs::UniqueFd dir = open_frame_folder();
  if (!dir) return std::nullopt;
  // Whatever stands at the name (a frame left by a run that was cut short, or anything else) is
  // replaced by a new file of this user's alone; a link there is removed, never followed.
  if (::unlinkat(dir.get(), kReplayFrameName, 0) != 0 && errno != ENOENT) return std::nullopt;
  fs::UniqueFd file(::openat(dir.get(), kReplayFrameName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return std::nullopt;
  const FrameFile remove_after(dir.get(), kReplayFrameName);
  if (::fchmod(file.get(), 0600) != 0) return std::nullopt;
  const std::string_view bytes(reinterpret_cast<const char*>(jpeg.value().data()), jpeg.value().size());
  if (fs::write_all(file.get(), bytes) != 0) return std::nullopt;
  if (file.close() != 0) return std::nullopt;
  // The call blocks this thread for as long as the model takes (its own time limit).
  return services.describe_screen(replay_frame_folder() / kReplayFrameName, model);
}

}  // namespace orvela::replay
