// The clipboard facility: the text on the system clipboard.
//
// Threads: any thread; the calls of one process are serialised by the facility.
#pragma once

#include <string>
#include <string_view>

#include "base/found.h"
#include "base/result.h"

namespace orvela::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The clipboard's text (UTF-8); none when the clipboard holds no text.
  virtual Found<std::string> clipboard_text() = 0;

  // Replaces the clipboard's contents with the text.
  virtual Status set_clipboard_text(std::string_view utf8) = 0;
};

}  // namespace orvela::platform
