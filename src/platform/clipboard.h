// The clipboard facility: the text on the system clipboard.
//
// Threads: any thread; the calls of one process are serialised by the facility.
#pragma once

#include <string>
#include <string_view>

#include "base/found.h"
#include "base/result.h"

namespace orvela::platform {

// What the clipboard holds, as its offered formats say (never by reading another owner's content).
enum class ClipboardHolds {
  nothing,  // empty
  text,     // plain text alone
  other,    // anything else: a picture, files, rich text (with or without a plain-text form)
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // What the clipboard holds now.
  virtual Result<ClipboardHolds> clipboard_holds() = 0;

  // Whether the clipboard still holds what this program set last: this program owns it, and no
  // other program (nor the person's copy) has put anything on it since. Asked without reading any
  // other owner's content.
  virtual Result<bool> owns_clipboard() = 0;

  // The clipboard's text (UTF-8); none when the clipboard holds no text.
  virtual Found<std::string> clipboard_text() = 0;

  // Replaces the clipboard's contents with the text; this program owns the clipboard after it.
  virtual Status set_clipboard_text(std::string_view utf8) = 0;
};

}  // namespace orvela::platform
