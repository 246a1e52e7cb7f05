#include "recording/event_log.h"

#include <algorithm>

#include "base/fs.h"
#include "recording/bounded_read.h"
#include "recording/steps.h"

namespace orvela::recording {

std::vector<json::Value> parse_event_lines(std::string_view text) {
  std::vector<json::Value> events;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      auto parsed = json::parse(line);
      if (parsed.ok()) events.push_back(std::move(parsed.value()));
    }
    pos = last ? text.size() : end + 1;
  }
  return events;
}

std::string read_event_log_text(const std::filesystem::path& path) {
  auto text = fs::read_regular_text_file(path, kMaxEventLogBytes);
  if (!text.ok()) return {};
  return std::move(text.value());
}

std::vector<json::Value> read_event_log(const std::filesystem::path& path) {
  return parse_event_lines(read_event_log_text(path));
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
