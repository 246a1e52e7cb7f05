// Keys pressed right after a click or a focus-moving key (Tab, Enter, Escape), or right after
// another window got the keyboard focus, go to the element that the click, key or window gives the
// focus, and the desktop announces that focus only some milliseconds later (GTK 3 some 2-3 ms, GTK 4
// up to 14 ms, Chromium some 370 ms after a Tab). Judged at once, such a key would be judged against
// the field the focus left: the first character of a password, or a whole burst, would be logged.
//
// So a click, a focus-moving key, or a change of the window in front (or of the focus outside any
// wait) opens a focus wait, and the keys pressed while it is open are held unjudged until the focus
// the input went to is known:
// - a focus announced after it, in the application of the window in front: for a click, one that
//   lies under the click point (a window clicked into first restores its old focus, which does not
//   count);
// - from kFocusWaitLimit on, the focused element asked for, when it lies under the click point (for
//   a window change it is asked at once, and counts when it lies inside the window and is not the
//   element the focus was found in before the change);
// - at kFocusSettleLimit, the element the focus is in, only where the input need not move the focus:
//   Enter or Escape, Tab in a multi-line text, or a click on something that takes no focus.
// Otherwise the focus cannot be known. Each held key is then recorded (with its own time stamp) or
// dropped as that focus says: every key in a password field; a key that types a character where the
// focus cannot be known (a key that types none, a named key or a shortcut, is kept in its place).
// Every line that comes after a held key (clicks, scrolls, other keys, window changes) waits behind
// it, so the log keeps the order of the input. The waiting is done by a thread of its own
// (FocusHold), never by the input hook's thread, and never with the recorder lock held.
//
// A key pressed with no wait open is judged at once by the focus the facility last heard of, in the
// window where the focus was last found; in a window whose application shows no focus, the
// characters typed are dropped, and the recording names the application ("Typing in {app} was not
// recorded: {reason}", and the stop's typing_left_out).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <thread>

#include "base/time.h"
#include "desktop/accessibility_worker.h"
#include "platform/platform.h"
#include "recording/recorder_state.h"

namespace orvela::recording {

// How long the keys after a click or a focus-moving key wait for a focus to be announced before the
// focused element is asked for.
inline constexpr std::chrono::milliseconds kFocusWaitLimit{200};
// How long a focus wait lasts at most: then the focus that is not known drops the characters typed.
inline constexpr std::chrono::milliseconds kFocusSettleLimit{1000};

// What is known about the element that has the keyboard focus.
struct FocusCheck {
  enum class Answer { normal, password, unknown };
  Answer answer = Answer::unknown;
  std::string why;  // for unknown: why it cannot be told
};

// The reasons a focus cannot be known, as the log says them.
inline constexpr std::string_view kNoTree = "its window shows no accessibility tree";
inline constexpr std::string_view kNoFocusedElement = "no element has the focus";
inline constexpr std::string_view kNotAnnounced = "the focus it went to was not announced";
inline constexpr std::string_view kNoWindow = "no window has the keyboard focus";

// The password check of the focus as the facility last heard of it (focused_is_password): cheap,
// for every key. A failed check, a desktop without the facility, or no focused element at all
// cannot tell where the key goes.
FocusCheck check_focus(const platform::Platform& p);

// The same, asking the facility for the focused element itself (focused_element): a round trip.
FocusCheck ask_focus(const platform::Platform& p);

// Whether a key press is dropped by the answer: every key in a password field, and a key that
// types a character where the focus cannot be known.
bool drops_key(const FocusCheck& focus, bool types_char);

// The window that has the keyboard focus, as the windows facility tells it: its handle (0: none),
// process and rectangle, and the name of its application (as the steps name it, from its title).
// Not known without a windows facility (then no window is told apart from another).
struct Foreground {
  bool facility = false;
  uint64_t handle = 0;
  uint32_t pid = 0;
  platform::Rect rect;
  std::string app;
  std::string why;  // when there is none: why
};
Foreground foreground_of(const platform::Platform& p);

// A key that types a character was dropped in the application for the reason: the first time in
// a recording, one log line names it, and it joins the typing left out.
void note_left_out(RecorderState& s, const std::string& app, const std::string& why);

// Notes the answer for key presses about to be judged: the hook's values in the recorder state, and
// one "🔒" log line when keys start being held back and when the reason changes. True when the keys
// are to be dropped (a password field, or a focus that cannot be told).
bool note_focus_check(RecorderState& s, const FocusCheck& focus, uint64_t now_ms);

// Whether the key (by its virtual-key code) moves the focus: Tab (also with Shift, or Alt for
// another window), Enter and Escape.
bool moves_focus(uint32_t vk);

// Opens a focus wait of the kind `what` gives (its cause, click point, key, element before), which
// counts the focus announced so far; the focused element is asked for from `limit` on. The newest
// wait is replaced when it holds no key; when it does, the new wait needs a focus announced after
// the one that the older wait needs. The focus announced so far is counted by the accessibility
// facility (none: nothing announced).
void open_focus_wait(RecorderState& s, platform::Accessibility* accessibility,
                     std::chrono::milliseconds limit, FocusWait what);

// A key press while the newest focus wait is open (it holds keys already, or is not past its
// settle limit): its line is held in that wait (true). False when no wait is open: the key is
// judged at once.
bool hold_key(RecorderState& s, platform::Accessibility* accessibility, std::string line, bool types_char,
              KeyLine key_line = nullptr);

// The stages of a wait at which its focus is looked at.
enum class WaitStage { announced, asked, final };

// The focus of a wait as the facilities tell it now at the stage: none while it is not known yet
// (never at the final stage). With it, where the focus was found.
struct WaitFocus {
  FocusCheck focus;
  FocusPlace place;
};
std::optional<WaitFocus> judge_wait(const platform::Platform& p, const FocusWait& wait, WaitStage stage);

// The focus of the oldest wait is known: its keys are written or dropped as `focus` says, and the
// lines behind them are written up to the first key of a later wait; the place is where the focus
// was found (the keys dropped for a focus not known name its application). Nothing happens when
// that wait is no longer the oldest (the held lines were flushed meanwhile).
void resolve_focus_wait(RecorderState& s, uint64_t id, const FocusCheck& focus, const FocusPlace& place);

// A click or drag released before the identity of the control pressed was in: its line is held, and
// every line after it waits behind it.
void hold_press(RecorderState& s, uint64_t press_ts, PressLine render);

// The identity of a press's control is in: its held line is rendered with it, and what is ready is
// written. Nothing happens when no line of that press is held.
void complete_press(RecorderState& s, uint64_t press_ts, std::optional<std::string> label,
                    std::optional<store::ControlIdentity> target);

// Every wait resolved with the same answer (at the place where the focus was last found), every
// held press written without the identity it still lacks; nothing is held afterwards.
void release_held(RecorderState& s, const FocusCheck& focus);

// At the stop of a recording: the presses still waiting for their control's identity get the time
// its question may take (real time, without the recorder lock), then each wait is judged at once as
// at its settle limit (without the recorder lock while asking), and what is held is written. The time a
// question may take is that of the given accessibility workers.
void flush_held_keys(const platform::Platform& p, const desktop::AccessibilityWorkers& workers,
                     const SharedRecorderState& state);

// The thread that waits for the focus of held keys. It is woken by the hook when a wait gets its
// first key; it then waits (on the accessibility facility, or the process clock) without the
// recorder lock, and resolves the waits one after the other until nothing is held. The facility is
// that of the bundle `platform` gives at each wait (none: a bundle without facilities).
class FocusHold {
 public:
  FocusHold(SharedRecorderState state, std::function<platform::Platform()> platform,
            std::chrono::milliseconds limit = kFocusWaitLimit);
  ~FocusHold();
  FocusHold(const FocusHold&) = delete;
  FocusHold& operator=(const FocusHold&) = delete;

  std::chrono::milliseconds limit() const { return limit_; }

  // Called by the hook (the recorder lock may be held): never waits.
  void wake();

 private:
  void run();
  // Resolves the oldest wait while something is held.
  void drain();
  // Judges the wait until its focus is known; none when it was resolved elsewhere.
  std::optional<WaitFocus> settle_wait(const FocusWait& wait);

  SharedRecorderState state_;
  const std::function<platform::Platform()> platform_;
  const std::chrono::milliseconds limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool busy_ = false;
  uint64_t wakes_ = 0;
  // Counts the thread as running for a script clock from the wake until it waits again.
  ClockHold hold_;
  std::thread thread_;
};

}  // namespace orvela::recording
