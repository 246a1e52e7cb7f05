// The steps that are not clicks: scrolling, dragging, typing (named keys, or a text with the run's
// variables filled in) and, for any other action type, a pause of about the recorded length; and
// type_text, which types a text key by key or, for a long one, through the clipboard.
//
// These actions are not verified: each writes an "EXECUTED (unverified)" or "read/wait" line and
// leaves the screen check to the next step. They run on the worker's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <map>

#include "base/result.h"
#include "replay/worker.h"

namespace orvela::replay {

// Bounds of one step, so that a pattern from outside cannot hold a run for hours: wheel turns of
// one scroll step, points of one drag path (a longer path is thinned evenly, keeping its end),
// entries of typed_keys, and the bytes of a text once its variables are filled in.
inline constexpr uint32_t kMaxScrollTurns = 1000;
inline constexpr size_t kMaxDragPoints = 2000;
inline constexpr size_t kMaxTypedKeys = 10000;
inline constexpr size_t kMaxTypedBytes = 1 << 20;

// Texts longer than this many characters are pasted through the clipboard.
inline constexpr size_t kKeyByKeyLimit = 100;

// Each step answers ok once all its input went out, or why it did not: the first event that
// could not be sent (the run's gate refused it, or the injector failed) ends the step, which sends
// nothing more and waits no longer. Each checks the stop between its events.

// "scroll": max(scroll_count, 1) wheel turns of three notches down, 100 ms apart, where the pointer
// is; during a run it is first brought over the step's application when it is elsewhere.
Status scroll_step(const RunContext& run, const store::BehaviorStep& step, uint32_t n,
                   std::string_view app, const ReplayJob& job);

// "drag": presses the left button at the scaled start point, moves along the recorded path (or 24
// points of the straight line to the end point) and releases. A start point that rounds to (0, 0)
// sends nothing.
Status drag_step(const RunContext& run, const store::BehaviorStep& step, uint32_t n,
                 std::string_view app, const ReplayJob& job);

// "type": the named keys and single characters of typed_keys, or else typed_text with the
// variables replaced (followed by Enter in a search window). A text that cannot be typed whole
// (too long with its variables) is not typed and is no success.
Status type_step(const RunContext& run, const store::BehaviorStep& step, uint32_t n,
                 std::string_view app, const ReplayJob& job);

// Any other action type: a pause of duration_ms held within 200..1,500 ms; false when the run was
// stopped during it.
bool wait_step(const RunContext& run, const store::BehaviorStep& step, uint32_t n, std::string_view app,
               const ReplayJob& job);

// Types a text as typeable_text gives it (a log line names the control characters left out): key
// by key (20 ms per character, Enter and 60 ms for a line break) up to kKeyByKeyLimit characters,
// ending at the first input failure, which it answers; a longer text is put on the clipboard,
// checked, pasted with Ctrl+V and the clipboard's old text put back (an empty text when it held
// none). A clipboard that could not be read, set or checked types nothing. Control and V are
// always let go at the end.
Status type_text(const platform::Platform& p, std::string_view text);

// The virtual key of a named key of typed_keys ("Tab", "Enter", "ArrowUp", ...); none for any
// other name.
std::optional<uint32_t> named_key(std::string_view name);

// One thing a type step presses for its typed_keys: a character typed as such, or a key pressed
// with the modifiers held around it.
struct KeyPress {
  std::string text;                 // a character to type; empty for a key
  uint32_t vk = 0;                  // the key to press, when `text` is empty; 0: nothing
  std::vector<uint32_t> modifiers;  // pressed before the key, let go after it in reverse order
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// The typed_keys of a step as the person pressed them (at most kMaxTypedKeys entries):
// - a modifier ("Ctrl", "Alt", "Shift", "Meta", "AltGr") is held for the entry after it, several
//   in a row together: "Ctrl", "s" presses Ctrl+S (the character's key on a US layout), never a
//   typed "s"; a modifier with nothing after it presses nothing;
// - characters (an entry of one character, or a punctuation key by its name: "Dot" is ".") are
//   gathered into runs, typed character by character; Shift alone before one makes it the shifted
//   character of a US layout ("Shift", "a" is "A"); the job's variables are applied to each run,
//   so a recorded file name is typed as its replacement;
// - named keys (Enter, Tab, arrows, ...) are pressed where they were; other names (F-keys,
//   Unknown(n)) press nothing (an entry with vk 0 keeps their place) and drop the modifiers held
//   for them.
// None when the runs with their variables would be longer than kMaxTypedBytes together.
std::optional<std::vector<KeyPress>> plan_typed_keys(const std::vector<std::string>& keys,
                                                     const std::map<std::string, std::string>& variables);

// The text of a type step after the variables are replaced; none when it would grow beyond
// kMaxTypedBytes. One pass from left to right: at each place the longest recorded text (key) that
// starts there is replaced, and the scan goes on after it, so a replacement is never replaced in
// turn. An empty key replaces nothing.
std::optional<std::string> with_variables(std::string_view text,
                                          const std::map<std::string, std::string>& variables);

// A text as it is typed, and how many control characters were left out of it.
struct TypeableText {
  std::string text;
  size_t left_out = 0;
};
// A CR LF pair and a lone CR become one line feed (one Enter); tabs and line feeds stay; every
// other control character (U+0000..U+001F, U+007F, U+0080..U+009F) is left out. Everything else
// stays byte for byte.
TypeableText typeable_text(std::string_view text);

// The start of a text shown while it is typed: at most 30 bytes, cut at a character boundary.
std::string typing_preview(std::string_view text);

}  // namespace orvela::replay
