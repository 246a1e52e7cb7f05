#include "recording/frames.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/fs.h"

namespace orvela::recording {
namespace {

inline constexpr std::string_view kFramePrefix = "frame_";

std::string four_digits(uint64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04llu", static_cast<unsigned long long>(n));
  return buf;
}

// The digits of a frame's number without leading zeros ("" for 0), or nothing when the stem is
// not "frame_" followed by digits only.
std::optional<std::string> frame_number_digits(std::string_view file_name) {
  std::string_view stem = file_name.substr(0, file_name.rfind('.'));
  stem.remove_prefix(kFramePrefix.size());
  if (stem.empty()) return std::nullopt;
  for (char c : stem) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const size_t first = stem.find_first_not_of('0');
  return std::string(first == std::string_view::npos ? std::string_view() : stem.substr(first));
}

}  // namespace

std::string frame_file_name(uint64_t number) { return "frame_" + four_digits(number) + ".jpg"; }

std::string frame_description_name(uint64_t position) {
  return "frame_" + four_digits(position) + "_desc.txt";
}

bool is_frame_file_name(std::string_view file_name) {
  // The extension is what follows the last dot; a name that starts with its only dot has none.
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  if (file_name.substr(dot + 1) != "jpg") return false;
  const std::string_view stem = file_name.substr(0, dot);
  return fs::is_utf8(stem) && stem.starts_with(kFramePrefix);
}

FrameListing list_frame_files(const std::filesystem::path& dir) {
  FrameListing out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    out.error = fs::os_error_text(ec.value());
    return out;
  }
  out.listed = true;
  struct Entry {
    std::optional<std::string> digits;
    std::string name;
    std::filesystem::path path;
  };
  std::vector<Entry> entries;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_frame_file_name(name)) continue;
    entries.push_back({frame_number_digits(name), name, it->path()});
  }
  // Numbered frames by their number (fewer digits first, then digit by digit), then the others;
  // equal numbers (frame_1.jpg and frame_0001.jpg) by name.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.digits.has_value() != b.digits.has_value()) return a.digits.has_value();
    if (a.digits && *a.digits != *b.digits) {
      if (a.digits->size() != b.digits->size()) return a.digits->size() < b.digits->size();
      return *a.digits < *b.digits;
    }
    return a.name < b.name;
  });
  out.files.reserve(entries.size());
  for (Entry& e : entries) out.files.push_back(std::move(e.path));
  return out;
}

}  // namespace orvela::recording
