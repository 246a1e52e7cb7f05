// The desktop's accessibility, on from the program's start to its end: toolkits that build their
// accessibility tree only when asked (Chromium, Firefox, Qt) show it to the recorder then.
//
// The switch is the person's setting and outlives the program, so the program notes the person's
// value in a small file of the data folder before it turns the switch on, and at its end puts that
// value back, but only while the switch still holds the value the program set (a person who
// changed it meanwhile keeps the change). A note found at the start means that the last run ended
// without putting the value back (it was killed): the value in that note stays the person's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/accessibility_switch.h"

namespace orvela::app {

// The note's file in the data folder, and the most of it that is read.
inline constexpr const char* kAccessibilityNoteName = "desktop_accessibility.json";
inline constexpr uint64_t kMaxAccessibilityNoteBytes = 4096;

// Turns the switch on and holds it for this process, with the note at `note`. Nothing is held when
// the switch is null, already on (with no note: the person has it on), cannot be read or set (one
// log line; the program goes on without it), or when the note cannot be written (the switch is
// then left as it is). Once per process: a second call while a hold is kept does nothing.
void hold_desktop_accessibility_on(std::shared_ptr<platform::AccessibilitySwitch> sw,
                                   const std::filesystem::path& note);

// Puts the person's value back when the switch still holds the one this process set, and removes
// the note (kept when the value could not be read or put back, so that the next start does it).
// Nothing when no hold is kept. Any thread; a second caller waits for the first and then finds
// nothing held.
void put_desktop_accessibility_back();

}  // namespace orvela::app
