// The input hook of a recording: it turns the user's presses, releases, pointer moves, wheel turns
// and key presses into the lines of the session's event log (events.jsonl), keeps the pending
// press in the recorder state, hands each press point to the click-label resolver, and keeps key
// presses typed into a password field out of the log.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/record.h"
#include "base/result.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "recording/event_codec.h"
#include "recording/recorder_state.h"
#include "store/pattern.h"

namespace orvela::recording {

// Appends the event's line to the session's log when a recording runs and the log is open;
// otherwise does nothing. While a key press is held (focus_hold.h), the line waits behind it. A
// failed write loses the event without a word. The caller holds the recorder state's lock, so
// lines of the hook and of the window tracker never mix.
void write_event(RecorderState& state, const RecordedEvent& event);
// The same for a line already rendered.
void write_line(RecorderState& state, const std::string& line);

// ---- Windows under a point ---------------------------------------------------------------------

// Whether the top-level window under the screen point belongs to this process; false when there
// is no window there or the look-up fails.
bool point_in_own_window(const platform::Platform& p, double x, double y);

// The title of the top-level window under the screen point, as read into 512 UTF-16 units;
// nothing for no window, one of this program's own windows, an untitled window or a failed
// look-up.
std::optional<std::string> window_title_at_point(const platform::Platform& p, double x, double y);

// The program (desktop::window_program_of) of the top-level window under the screen point;
// nothing for no window, one of this program's own windows, an unknown program or a failed
// look-up.
std::optional<std::string> window_app_at_point(const platform::Platform& p, double x, double y);

// ---- The hook ----------------------------------------------------------------------------------

// A left press and release further apart than this (in pixels) are a drag.
inline constexpr double kDragDistance = 6.0;
// A drag path keeps at most this many points ...
inline constexpr size_t kMaxDragPoints = 600;
// ... and takes a pointer position only this far (on one axis) from the last point it took.
inline constexpr double kDragStep = 2.0;
// What a release waits for the pressed control's identity beyond the question's own limit (the
// question may wait that long once the accessibility worker took it).
inline constexpr std::chrono::milliseconds kPressIdentityMargin{50};
// Wheel rotation per notch.
inline constexpr int32_t kWheelUnitsPerNotch = 120;
// Slow-callback reports: the wait for the recorder lock, the password-field check and the whole
// callback, in milliseconds.
inline constexpr int64_t kSlowLockWaitMs = 50;
inline constexpr int64_t kSlowPasswordCheckMs = 50;
inline constexpr int64_t kSlowCallbackMs = 100;

class FocusHold;

// What the hook shares with the other recorder threads. Without click points (null), presses are
// not handed to a resolver. Without a focus hold (null), every key press is judged at once;
// install_input_hook gives the hook one when none is given.
struct HookShared {
  ClickPoints click_points;
  SharedRecorderState recorder_state;
  ResolvedLabel resolved;
  std::shared_ptr<FocusHold> focus_hold;
  // The platform bundle the hook reads the desktop through, asked at each event; none: a bundle
  // without facilities.
  std::function<platform::Platform()> platform;
};

// The hook callback, for each event of the desktop's input. Does nothing at all while no
// recording is active. Every key press is checked against the focused element: a key pressed in a
// password field, or when the check fails or cannot be made, is dropped (never logged). A key
// pressed right after a click or a focus-moving key is held until the focus that these lead to is
// known, and judged by it (focus_hold.h). The timing lines it may write name the kind of an event
// only ("key" for every key event), never a key.
void on_input_event(const platform::InputEvent& event, const HookShared& shared);

// The hook's callback at a change of where the keyboard's input goes (another window has the X
// input focus or is in front): while a recording runs, a focus wait opens for the window in front
// (focus_hold.h). Does nothing while no recording is active.
void on_input_focus_change(const HookShared& shared);

// Installs on_input_event with the shared values on the input hook of the bundle that
// shared.platform gives, and on_input_focus_change where the hook follows the input focus.
Result<platform::HookId> install_input_hook(HookShared shared);

// Body of the "input-listener" thread: installs the hook and then waits for the rest of the
// process (the callbacks run where the hook facility delivers them). When the hook cannot be
// installed, the thread ends without a word and no input is recorded.
void input_listener_main(std::function<platform::Platform()> platform, ClickPoints click_points,
                         SharedRecorderState recorder_state, ResolvedLabel resolved);

}  // namespace orvela::recording

