#include "recording/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/fs.h"
#include "recording/bounded_read.h"
#include "recording/steps.h"

namespace orvela::recording {
namespace {

// The bytes read from the file at once.
inline constexpr size_t kReadChunk = 64 * 1024;

// Strict UTF-8 validation of a text fed piece by piece: the rules of utf8::is_valid, with a
// sequence allowed to continue in the next piece.
class Utf8Check {
 public:
  // False as soon as the text so far cannot be valid.
  bool feed(std::string_view s) {
    for (const char ch : s) {
      const auto b = static_cast<unsigned char>(ch);
      if (need_ == 0) {
        if (b < 0x80) continue;
        lo_ = 0x80;
        hi_ = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
          need_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
          need_ = 2;
          if (b == 0xE0) lo_ = 0xA0;  // overlong
          if (b == 0xED) hi_ = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
          need_ = 3;
          if (b == 0xF0) lo_ = 0x90;  // overlong
          if (b == 0xF4) hi_ = 0x8F;  // above U+10FFFF
        } else {
          return ok_ = false;
        }
      } else {
        if (b < lo_ || b > hi_) return ok_ = false;
        lo_ = 0x80;
        hi_ = 0xBF;
        --need_;
      }
    }
    return true;
  }
  // Whether the whole text was valid: no bad byte and no sequence left open at its end.
  bool complete() const { return ok_ && need_ == 0; }

 private:
  int need_ = 0;
  unsigned char lo_ = 0x80;
  unsigned char hi_ = 0xBF;
  bool ok_ = true;
};

// One line of the log without its line feed: a carriage return before the line feed is dropped,
// an empty line or one that does not parse is skipped.
void take_line(std::string_view line, bool ended, const std::function<void(json::Value&)>& each) {
  if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return;
  auto parsed = json::parse(line);
  if (parsed.ok()) each(parsed.value());
}

}  // namespace

std::vector<json::Value> parse_event_lines(std::string_view text) {
  std::vector<json::Value> events;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    take_line(text.substr(pos, end - pos), !last, [&](json::Value& e) { events.push_back(std::move(e)); });
    pos = last ? text.size() : end + 1;
  }
  return events;
}

EventLogStream::EventLogStream(const std::filesystem::path& path) {
  // Never through a link; only a regular file is kept.
  fs::UniqueFd fd = fs::open_no_follow(path);
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxEventLogBytes) return;
  fd_ = std::move(fd);
}

bool EventLogStream::for_each(const std::function<void(json::Value& event)>& each) {
  if (!fd_) return false;
  const std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  Utf8Check utf8;
  std::string line;       // the start of a line that goes on in the next chunk
  bool too_long = false;  // the current line passed kMaxEventLineBytes: it is skipped
  uint64_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd_.get(), buffer.get(), kReadChunk, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    offset += static_cast<uint64_t>(n);
    const std::string_view chunk(buffer.get(), static_cast<size_t>(n));
    if (offset > kMaxEventLogBytes || !utf8.feed(chunk)) return false;
    size_t pos = 0;
    while (pos < chunk.size()) {
      const size_t end = chunk.find('\n', pos);
      const bool ended = end != std::string_view::npos;
      const std::string_view piece = chunk.substr(pos, (ended ? end : chunk.size()) - pos);
      if (!too_long && line.size() + piece.size() > kMaxEventLineBytes) {
        too_long = true;
        line.clear();
      }
      if (!ended) {
        if (!too_long) line.append(piece);
        break;
      }
      if (!too_long) {
        if (line.empty()) {
          take_line(piece, true, each);
        } else {
          line.append(piece);
          take_line(line, true, each);
          line.clear();
        }
      }
      too_long = false;
      pos = end + 1;
    }
  }
  if (!utf8.complete()) return false;
  if (!too_long && !line.empty()) take_line(line, false, each);
  return true;
}

std::vector<json::Value> read_event_log(const std::filesystem::path& path) {
  std::vector<json::Value> events;
  EventLogStream log(path);
  if (!log.for_each([&](json::Value& e) { events.push_back(std::move(e)); })) return {};
  return events;
}

std::optional<RecordedEnd> read_log_end(const std::filesystem::path& path) {
  EventLogStream log(path);
  std::optional<RecordedEnd> end;
  if (!log.for_each([&](json::Value& line) {
        const json::Value* type = line.find("type");
        if (type == nullptr || !type->is_string() || type->as_string() != decltype(RecordedEnd::type)::name) return;
        if (std::optional<RecordedEvent> e = read_recorded_event(line)) end = std::get<RecordedEnd>(std::move(*e));
      })) {
    return std::nullopt;
  }
  return end;
}

std::vector<uint64_t> collect_event_timestamps(const std::vector<json::Value>& events) {
  std::vector<uint64_t> out;
  out.reserve(events.size());
  for (const json::Value& e : events) {
    if (auto ts = event_ts(e)) out.push_back(*ts);
  }
  return out;
}

void retain_events_in_window(std::vector<json::Value>& events, uint64_t start, uint64_t end) {
  std::erase_if(events, [&](const json::Value& e) {
    const auto ts = event_ts(e);
    return !ts || *ts < start || *ts >= end;
  });
}

}  // namespace orvela::recording
