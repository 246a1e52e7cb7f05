// The save-and-close fallback for Excel, Word and PowerPoint after a successful click.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace orvela::replay {

// True when the lower-cased name contains "excel", "winword", "word", "powerpnt" or "powerpoint".
bool is_office_app(std::string_view app);

// Repeats a save (or, in Excel, a close with saving) through the application's automation, when
// the application and the label call for one; logs the outcome.
void office_com_fallback(const platform::Platform& p, std::string_view app, std::string_view label);

}  // namespace orvela::replay
