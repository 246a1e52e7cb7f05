// The input hook of a recording: it turns the user's presses, releases, pointer moves, wheel turns
// and key presses into the lines of the session's event log (events.jsonl), keeps the pending
// press in the recorder state, hands each press point to the click-label resolver, and keeps key
// presses typed into a password field out of the log.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/input.h"
#include "recording/recorder_state.h"

namespace orvela::recording {

// ---- The lines of events.jsonl -------------------------------------------------------------------

// A press and release close together: at the press point.
struct RecordedClick {
  double x = 0;
  double y = 0;
  std::string button;
  uint64_t ts = 0;  // the press time
  std::optional<std::string> label;
  std::optional<std::string> window;
};

// A left press and release further apart than the drag distance.
struct RecordedDrag {
  double from_x = 0;
  double from_y = 0;
  double to_x = 0;
  double to_y = 0;
  std::vector<std::array<double, 2>> path;  // in sampling order
  std::string button;                       // always "left"
  uint64_t ts = 0;                          // the press time
  std::optional<std::string> label;
  std::optional<std::string> window;
};

struct RecordedKey {
  std::string key;  // the key name
  uint64_t ts = 0;
};

struct RecordedScroll {
  int64_t delta = 0;  // wheel notches, positive away from the user
  uint64_t ts = 0;
};

struct RecordedWindowChange {
  std::string title;
  std::optional<std::string> url;
  uint64_t ts = 0;
};

using RecordedEvent =
    std::variant<RecordedClick, RecordedDrag, RecordedKey, RecordedScroll, RecordedWindowChange>;

// The line of an event, without its line feed: one compact JSON object whose first key "type"
// names the kind ("Click", "Drag", "Key", "Scroll", "WindowChange"), the other keys following in
// the order of the fields above. Numbers of pixels are written as the shortest decimal that reads
// back the same, with ".0" for whole numbers (512.0); a value that is not finite as null.
std::string event_line(const RecordedEvent& event);

// Appends the event's line to the session's log when a recording runs and the log is open;
// otherwise does nothing. A failed write loses the event without a word. The caller holds the
// recorder state's lock, so lines of the hook and of the window tracker never mix.
void write_event(RecorderState& state, const RecordedEvent& event);

// ---- Names -------------------------------------------------------------------------------------

// The name written for a key by its Windows virtual-key code: "a" to "z" for the letters whatever
// the shift state, "Shift", "Ctrl", " " for the space bar, ..., and "Unknown(n)" for every code
// without a name of its own.
std::string key_name(uint32_t vk);

// "left", "right", "middle", or "other" for the side buttons.
std::string button_name(platform::PointerButton button);

// ---- Windows under a point ---------------------------------------------------------------------

// Whether the top-level window under the screen point belongs to this process; false when there
// is no window there or the look-up fails.
bool point_in_own_window(double x, double y);

// The title of the top-level window under the screen point, as read into 512 UTF-16 units;
// nothing for no window, one of this program's own windows, an untitled window or a failed
// look-up.
std::optional<std::string> window_title_at_point(double x, double y);

// ---- The hook ----------------------------------------------------------------------------------

// A left press and release further apart than this (in pixels) are a drag.
inline constexpr double kDragDistance = 6.0;
// A drag path keeps at most this many points ...
inline constexpr size_t kMaxDragPoints = 600;
// ... and takes a pointer position only this far (on one axis) from the last point it took.
inline constexpr double kDragStep = 2.0;
// Wheel rotation per notch.
inline constexpr int32_t kWheelUnitsPerNotch = 120;
// Slow-callback reports: the wait for the recorder lock, the password-field check and the whole
// callback, in milliseconds.
inline constexpr int64_t kSlowLockWaitMs = 50;
inline constexpr int64_t kSlowPasswordCheckMs = 50;
inline constexpr int64_t kSlowCallbackMs = 100;

// Process-wide values of the hook, for the whole process (a new recording does not reset them):
// the time of the latest key press that reached the password-field check, and that check's result:
// whether key presses are held back (a password field has the focus, or the check could not tell)
// and whether the check could not tell.
inline std::atomic<uint64_t> password_check_ms{0};
inline std::atomic<bool> password_field_focused{false};
inline std::atomic<bool> password_check_unknown{false};

// What the hook shares with the other recorder threads. Without click points (null), presses are
// not handed to a resolver.
struct HookShared {
  ClickPoints click_points;
  SharedRecorderState recorder_state;
  ResolvedLabel resolved;
};

// The hook callback, for each event of the desktop's input. Does nothing at all while no
// recording is active. Every key press is checked against the focused element: a key pressed in a
// password field, or when the check fails or cannot be made, is dropped (never logged). The timing
// lines it may write name the kind of an event only ("key" for every key event), never a key.
void on_input_event(const platform::InputEvent& event, const HookShared& shared);

// Installs on_input_event with the shared values on the platform's input hook.
Result<platform::HookId> install_input_hook(HookShared shared);

// Body of the "input-listener" thread: installs the hook and then waits for the rest of the
// process (the callbacks run where the hook facility delivers them). When the hook cannot be
// installed, the thread ends without a word and no input is recorded.
void input_listener_main(ClickPoints click_points, SharedRecorderState recorder_state,
                         ResolvedLabel resolved);

// Tests only: the hook's process-wide values back at their start values.
void reset_hook_values_for_tests();

}  // namespace orvela::recording
