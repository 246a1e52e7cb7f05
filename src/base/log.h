// Line-atomic logging: each line goes to standard error with one write, so lines from different
// threads never mix. Tests install a sink to capture lines.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace orvela {

// Writes the text and a line feed to the log sink (standard error by default). The text is
// written with its control characters escaped (text::escape_controls), so that it stays one line
// whatever it holds.
void log_line(std::string_view text);

// Writes the text and a line feed to the log sink as it is, line feeds included: for the program's
// own texts of several lines (a panic's), never for a text that holds anything from outside.
void log_text_as_is(std::string_view text);

// Writes the line only if `logged` is still false, and sets it: a condition that lasts is logged
// once, however often it is met, from whichever thread meets it first.
inline void log_line_once(std::atomic<bool>& logged, std::string_view text) {
  if (!logged.exchange(true)) log_line(text);
}

// Writes the text and a line feed to standard output with one write (traces meant for stdout).
void out_line(std::string_view text);

using LogSink = std::function<void(std::string_view line)>;
// Installs a sink for log_line (an empty function restores standard error). Returns the old one.
LogSink set_log_sink(LogSink sink);

// The quoted debug form of a text: enclosed in double quotes, with backslashes and quotes escaped
// and control characters written as escapes.
std::string debug_quote(std::string_view text);

}  // namespace orvela
