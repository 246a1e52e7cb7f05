// Reading a session's event log (events.jsonl) as generic JSON values, and selecting events by
// their time stamps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"

namespace orvela::recording {

inline constexpr const char* kEventsFile = "events.jsonl";

// The lines of a log text that parse as JSON, in order. A line ends at a line feed (a carriage
// return just before it is removed); a last line without a line feed counts. Lines that do not
// parse, empty lines among them, are dropped without notice.
std::vector<json::Value> parse_event_lines(std::string_view text);

// The text of a log file; empty when it is missing, unreadable, not UTF-8 or larger than
// kMaxEventLogBytes.
std::string read_event_log_text(const std::filesystem::path& path);

// parse_event_lines of read_event_log_text.
std::vector<json::Value> read_event_log(const std::filesystem::path& path);

// The time stamps (event_ts) of the events that have one, in list order.
std::vector<uint64_t> collect_event_timestamps(const std::vector<json::Value>& events);

// Keeps, in their order, the events whose time stamp is present and lies in [start, end); drops
// every other event, those without a time stamp included.
void retain_events_in_window(std::vector<json::Value>& events, uint64_t start, uint64_t end);

}  // namespace orvela::recording
