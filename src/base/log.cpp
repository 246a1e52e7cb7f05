#include "base/log.h"

#include <unistd.h>

#include <memory>

#include "base/fd.h"
#include "base/guarded.h"
#include "base/text.h"

namespace orvela {

namespace {

// The installed sink; null: standard error. The lock is held only to copy or swap the pointer.
using SinkSlot = Guarded<std::shared_ptr<const LogSink>>;

SinkSlot& sink_slot() {
  static SinkSlot* const slot = new SinkSlot();  // outlives every static destructor
  return *slot;
}

// Text and line feed in one buffer, handed to write(2) once; the loop only runs again after a
// partial write (which a pipe or terminal does not do for a line of ordinary length). A failure
// is dropped: there is nowhere left to report a failing log.
void write_line(int fd, std::string_view text) {
  std::string buf;
  buf.reserve(text.size() + 1);
  buf.append(text);
  buf.push_back('\n');
  (void)fs::write_all(fd, buf);
}

// Whether a text may hold something that escape_controls writes otherwise: a byte outside
// printable ASCII (a control character, or a byte of a longer UTF-8 sequence, which may be a C1
// control, a line separator or invalid).
bool may_need_escapes(std::string_view text) {
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) return true;
  }
  return false;
}

}  // namespace

void log_line(std::string_view text) {
  // One call is one line, whatever its text holds: texts that come from outside (a window title,
  // a pattern's label, a word read off the screen) cannot end it, forge another line or reach a
  // terminal as control sequences. Escaping is idempotent, so a text escaped before stays as is.
  if (may_need_escapes(text)) {
    log_text_as_is(text::escape_controls(text));
  } else {
    log_text_as_is(text);
  }
}

void log_text_as_is(std::string_view text) {
  const std::shared_ptr<const LogSink> sink = sink_slot().get();
  // The sink runs outside the lock, so it may itself log or swap sinks.
  if (sink) {
    (*sink)(text);
  } else {
    write_line(STDERR_FILENO, text);
  }
}

void out_line(std::string_view text) { write_line(STDOUT_FILENO, text); }

LogSink set_log_sink(LogSink sink) {
  std::shared_ptr<const LogSink> next;
  if (sink) next = std::make_shared<const LogSink>(std::move(sink));
  // `next` takes the old sink, which is released outside the lock.
  sink_slot().with([&](std::shared_ptr<const LogSink>& held) { held.swap(next); });
  return next ? *next : LogSink();
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    unsigned control = 0x100;  // no control character
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < text.size()) {
      // U+0080..U+009F, the C1 controls, are encoded as C2 80..C2 9F.
      const unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        control = next;
        ++i;
      }
    }
    if (control != 0x100) {
      out += "\\u{";
      text::append_hex(out, control);
      out.push_back('}');
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace orvela
