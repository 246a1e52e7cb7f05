// Reading a session's event log (events.jsonl): as a stream of JSON values, one line at a time,
// and selecting events by their time stamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "base/json/value.h"
#include "recording/event_codec.h"

namespace orvela::recording {

inline constexpr const char* kEventsFile = "events.jsonl";

// The longest line of an event log that is read (its line feed not counted); a longer line is
// skipped as a line that does not parse. A recorded event stays far below it (a drag of the most
// points is some tens of kilobytes).
inline constexpr size_t kMaxEventLineBytes = size_t{1} << 20;

// The lines of a log text that parse as JSON, in order. A line ends at a line feed (a carriage
// return just before it is removed); a last line without a line feed counts. Lines that do not
// parse, empty lines among them, are dropped without notice.
std::vector<json::Value> parse_event_lines(std::string_view text);

// An event log read line by line, so that what a reader keeps is what it builds from the events
// and never the file. The file is opened without following a link and must be a regular file of
// at most kMaxEventLogBytes; otherwise it counts as missing.
class EventLogStream {
 public:
  explicit EventLogStream(const std::filesystem::path& path);

  // Whether the file could be opened.
  bool opened() const { return fd_.valid(); }

  // Reads the file from its start and hands every line that parses as JSON to `each`, in file
  // order, with the rules of parse_event_lines (and kMaxEventLineBytes). False when the file
  // turns out unreadable on the way: a read failure, bytes that are not UTF-8 anywhere in it, or
  // growth past kMaxEventLogBytes; whatever was handed over then counts as nothing, as for a file
  // that cannot be read. Each call reads the file anew.
  bool for_each(const std::function<void(json::Value& event)>& each);

 private:
  fs::UniqueFd fd_;
};

// Every event of a log file in memory (empty when the file cannot be read); for small logs only:
// the analysis, the steps and the frame viewer read the file as a stream.
std::vector<json::Value> read_event_log(const std::filesystem::path& path);

// The last "End" line of a log file; none when it has none or cannot be read.
std::optional<RecordedEnd> read_log_end(const std::filesystem::path& path);

// The time stamps (event_ts) of the events that have one, in list order.
std::vector<uint64_t> collect_event_timestamps(const std::vector<json::Value>& events);

// Keeps, in their order, the events whose time stamp is present and lies in [start, end); drops
// every other event, those without a time stamp included.
void retain_events_in_window(std::vector<json::Value>& events, uint64_t start, uint64_t end);

}  // namespace orvela::recording
