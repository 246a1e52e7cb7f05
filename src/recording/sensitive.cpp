#include "recording/sensitive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <system_error>

#include "base/fs.h"
#include "base/text.h"
#include "recording/bounded_read.h"
#include "recording/frames.h"

namespace orvela::recording {
namespace {

// A row of the keyword table: the row matches a word when one of its keywords occurs in it (or,
// for the row that names two parts, when both occur in it).
struct KeywordRow {
  std::array<std::string_view, 4> any_of;
  std::array<std::string_view, 2> all_of;
  std::string_view category;
};

inline constexpr std::array<KeywordRow, 7> kKeywordRows = {{
    {{"password"}, {}, "Password"},
    {{"passwd"}, {}, "Password"},
    {{"account no", "account number", "routing number", "iban"}, {}, "Bank details"},
    {{"card number", "cvv", "cvc"}, {}, "Card details"},
    {{}, {"expiry", "card"}, "Card details"},
    {{"social security", "ssn"}, {}, "SSN"},
    {{"api key", "secret key", "private key"}, {}, "API/secret key"},
}};

// The fixed blur box: its offsets from the flag point and its size.
inline constexpr int64_t kBoxLeft = 110;
inline constexpr int64_t kBoxTop = 25;
inline constexpr int64_t kBoxWidth = 220;
inline constexpr int64_t kBoxHeight = 50;

inline constexpr int kBlurJpegQuality = 75;

// The lower-cased words of a frame and, for each, the text of the words that follow it on its
// line, so that keywords of several words can be looked up across word boundaries.
struct FrameWords {
  const std::vector<desktop::OcrText>& words;
  std::vector<std::string> lower;

  explicit FrameWords(const std::vector<desktop::OcrText>& w) : words(w) {
    lower.reserve(w.size());
    for (const desktop::OcrText& t : w) lower.push_back(text::to_lower(t.text));
  }

  // Whether the keyword occurs starting inside word i, reading on into the following words of
  // the same line joined by single spaces. A keyword without a space is looked up in word i alone.
  bool occurs_at(size_t i, std::string_view keyword) const {
    if (keyword.find(' ') == std::string_view::npos) return lower[i].find(keyword) != std::string::npos;
    const size_t spaces = static_cast<size_t>(std::count(keyword.begin(), keyword.end(), ' '));
    std::string joined = lower[i];
    for (size_t j = i + 1; j < words.size() && j <= i + spaces && words[j].line == words[i].line; ++j) {
      joined += ' ';
      joined += lower[j];
    }
    // A match that starts in a later word belongs to that word.
    const size_t at = joined.find(keyword);
    return at != std::string::npos && at < lower[i].size();
  }

  std::optional<std::string_view> category_at(size_t i) const {
    for (const KeywordRow& row : kKeywordRows) {
      bool hit = false;
      for (std::string_view k : row.any_of) {
        if (!k.empty() && occurs_at(i, k)) {
          hit = true;
          break;
        }
      }
      if (!hit && !row.all_of[0].empty()) {
        hit = std::all_of(row.all_of.begin(), row.all_of.end(),
                          [&](std::string_view k) { return lower[i].find(k) != std::string::npos; });
      }
      if (hit) return row.category;
    }
    return std::nullopt;
  }

  // The size of the area from word i's point to the far edges of word i and of every later word
  // of its line.
  std::pair<int32_t, int32_t> extent_from(size_t i) const {
    int64_t right = words[i].right;
    int64_t bottom = words[i].bottom;
    for (size_t j = i + 1; j < words.size() && words[j].line == words[i].line; ++j) {
      right = std::max<int64_t>(right, words[j].right);
      bottom = std::max<int64_t>(bottom, words[j].bottom);
    }
    const auto size = [](int64_t from, int64_t to) {
      return static_cast<int32_t>(std::clamp<int64_t>(to - from, 0, INT32_MAX));
    };
    return {size(words[i].x, right), size(words[i].y, bottom)};
  }
};

// Whether a name read from a file names an entry directly inside the session folder.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Whether nothing at all (not even a dangling link) stands at the path.
bool nothing_at(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
}

// Blurs the areas of a frame's flags and writes the frame back. Gives what went wrong.
Status blur_frame(const std::filesystem::path& file, const std::vector<const SensitiveFlag*>& flags) {
  auto bytes = fs::read_regular_file(file, kMaxFrameFileBytes);
  if (!bytes.ok()) return err(bytes.error());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes->data());
  auto frame = image::decode_jpeg(std::span<const uint8_t>(data, bytes->size()), kFrameDecodeLimits);
  if (!frame.ok()) return err(frame.error());
  for (const SensitiveFlag* f : flags) image::blur_box(*frame, flag_blur_area(*f, frame->width, frame->height));
  auto jpeg = image::encode_jpeg(*frame, kBlurJpegQuality);
  if (!jpeg.ok()) return err(jpeg.error());
  return fs::write_file_atomic(
      file, std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
}

}  // namespace

std::vector<SensitiveFlag> find_sensitive_words(const std::vector<desktop::OcrText>& words,
                                                std::string_view frame_file) {
  std::vector<SensitiveFlag> out;
  if (words.empty()) return out;
  const FrameWords frame(words);
  for (size_t i = 0; i < words.size(); ++i) {
    const auto category = frame.category_at(i);
    if (!category) continue;
    SensitiveFlag f;
    f.frame_file = std::string(frame_file);
    f.x = words[i].x;
    f.y = words[i].y;
    f.category = std::string(*category);
    const auto [width, height] = frame.extent_from(i);
    f.width = width;
    f.height = height;
    out.push_back(std::move(f));
  }
  return out;
}

std::string sensitive_flags_text(const std::vector<SensitiveFlag>& flags) {
  return json::to_pretty(flags);
}

Result<std::vector<SensitiveFlag>> read_sensitive_flags(std::string_view text) {
  auto flags = json::read<std::vector<SensitiveFlag>>(text);
  if (!flags.ok()) return flags;
  for (SensitiveFlag& f : *flags) {
    if (!f.width || !f.height) {
      f.width.reset();
      f.height.reset();
    }
  }
  return flags;
}

std::vector<SensitiveFlag> get_sensitive_flags(const std::filesystem::path& session_dir) {
  auto text = fs::read_regular_text_file(session_dir / kSensitiveFlagsFile, kMaxSmallFileBytes);
  if (!text.ok()) return {};
  auto flags = read_sensitive_flags(*text);
  if (!flags.ok()) return {};
  return std::move(flags.value());
}

std::string sensitive_flags_reply(const std::vector<SensitiveFlag>& flags) {
  // The reply leaves the area out.
  std::vector<SensitiveFlag> points = flags;
  for (SensitiveFlag& f : points) {
    f.width.reset();
    f.height.reset();
  }
  return json::to_compact(points);
}

Status remove_sensitive_flags(const std::filesystem::path& session_dir) {
  const std::filesystem::path file = session_dir / kSensitiveFlagsFile;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  if (::unlink(file.c_str()) != 0) return err(fs::os_error_text(errno));
  return {};
}

image::Rect flag_blur_box(int32_t x, int32_t y, uint32_t w, uint32_t h) {
  const int64_t fw = w;
  const int64_t fh = h;
  const int64_t left = std::min<int64_t>(std::max<int64_t>(int64_t{x} - kBoxLeft, 0), fw - 1);
  const int64_t top = std::min<int64_t>(std::max<int64_t>(int64_t{y} - kBoxTop, 0), fh - 1);
  return image::Rect{left, top, std::min(kBoxWidth, fw - left), std::min(kBoxHeight, fh - top)};
}

image::Rect flag_blur_area(const SensitiveFlag& flag, uint32_t w, uint32_t h) {
  const image::Rect box = flag_blur_box(flag.x, flag.y, w, h);
  if (!flag.width || !flag.height) return box;
  const image::Rect word = image::clamp_rect(
      image::Rect{flag.x, flag.y, std::max(*flag.width, 0), std::max(*flag.height, 0)}, w, h);
  if (word.width == 0 || word.height == 0) return box;
  const int64_t left = std::min(box.x, word.x);
  const int64_t top = std::min(box.y, word.y);
  const int64_t right = std::max(box.x + box.width, word.x + word.width);
  const int64_t bottom = std::max(box.y + box.height, word.y + word.height);
  return image::Rect{left, top, right - left, bottom - top};
}

Status blur_sensitive_areas(const std::filesystem::path& session_dir) {
  auto text = fs::read_regular_text_file(session_dir / kSensitiveFlagsFile, kMaxSmallFileBytes);
  if (!text.ok()) return err(text.error());
  auto flags = read_sensitive_flags(*text);
  if (!flags.ok()) return err(flags.error());

  // The flags of each frame in file order; frames in the order of their first flag.
  std::vector<std::string> frames;
  std::map<std::string, std::vector<const SensitiveFlag*>, std::less<>> by_frame;
  for (const SensitiveFlag& f : *flags) {
    auto [it, added] = by_frame.try_emplace(f.frame_file);
    if (added) frames.push_back(f.frame_file);
    it->second.push_back(&f);
  }

  std::vector<std::string> failures;
  std::vector<std::string> kept_frames;
  for (const std::string& name : frames) {
    Status done = [&]() -> Status {
      if (!is_plain_file_name(name)) return err("not a file name of the session folder");
      const std::filesystem::path file = session_dir / name;
      if (nothing_at(file)) return {};  // nothing left to hide
      return blur_frame(file, by_frame[name]);
    }();
    if (!done.ok()) {
      failures.push_back("Could not blur " + name + ": " + done.error());
      kept_frames.push_back(name);
    }
  }

  if (failures.empty()) return remove_sensitive_flags(session_dir);

  // The frames that could not be blurred keep their flags; the others' flags go.
  std::vector<SensitiveFlag> kept;
  for (const SensitiveFlag& f : *flags) {
    if (std::find(kept_frames.begin(), kept_frames.end(), f.frame_file) != kept_frames.end()) {
      kept.push_back(f);
    }
  }
  std::string message;
  for (const std::string& f : failures) {
    if (!message.empty()) message += "; ";
    message += f;
  }
  if (kept.size() != flags->size()) {
    Status rewritten =
        fs::write_file_atomic(session_dir / kSensitiveFlagsFile, sensitive_flags_text(kept));
    if (!rewritten.ok()) message += "; Could not update " + std::string(kSensitiveFlagsFile) + ": " + rewritten.error();
  }
  return err(std::move(message));
}

}  // namespace orvela::recording
