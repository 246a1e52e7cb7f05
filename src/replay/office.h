// The save-and-close fallback for Excel, Word and PowerPoint after a successful click.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orvela::replay {

// True when the lower-cased name contains "excel", "winword", "word", "powerpnt" or "powerpoint".
bool is_office_app(std::string_view app);

// The command line that the fallback hands to the command interpreter for an application and a
// click label: one of four fixed PowerShell calls (Excel save or close, Word save, PowerPoint
// save), or the empty text when the pair calls for none. No recorded text goes into it.
std::string office_script(std::string_view app, std::string_view label);

// How long the fallback waits for the command interpreter to end before it stops it and counts
// the attempt as failed (an automation call can hang while the application shows a dialog), and
// how often it looks.
inline constexpr std::chrono::seconds kOfficeFallbackLimit{60};
inline constexpr std::chrono::milliseconds kOfficeFallbackPoll{100};

// Repeats a save (or, in Excel, a close with saving) through the application's automation, when
// the application and the label call for one: runs "cmd" "/C" with the script through the
// bundle's processes and waits for it on the process clock. Logs "COM fallback succeeded for
// '{label}' in {app}" and records the experience on exit code 0; logs "COM fallback failed for
// '{label}' in {app}" when the interpreter does not start, ends otherwise or outlasts the limit.
void office_com_fallback(const platform::Platform& p, std::string_view app, std::string_view label);

}  // namespace orvela::replay
