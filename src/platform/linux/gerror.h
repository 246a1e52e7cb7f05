// The text of a GLib error, as the Linux backend's pieces report it.
#pragma once

#include <glib.h>

#include <cstddef>
#include <string>

namespace orvela::platform {

// The longest error text kept from a GError unless a caller says otherwise.
inline constexpr size_t kMaxErrorBytes = 1024;

// A GError's message, bounded in length; `fallback` when there is none.
inline std::string gerror_message(const GError* e, size_t max_bytes = kMaxErrorBytes,
                                  const char* fallback = "unknown error") {
  if (!e || !e->message) return fallback;
  std::string text(e->message);
  if (text.size() > max_bytes) text.resize(max_bytes);
  return text;
}

}  // namespace orvela::platform
