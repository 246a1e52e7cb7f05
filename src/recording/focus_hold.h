// Keys pressed right after a click or a focus-moving key (Tab, Enter, Escape) go to the element
// that the click or key gives the focus, and the desktop announces that focus only a few
// milliseconds later (GTK 3 some 2-3 ms, GTK 4 up to 14 ms). Judged at once, such a key would be
// judged against the field the focus left: the first character of a password, or a whole burst,
// would be logged.
//
// So a click or focus-moving key opens a focus wait, and the keys pressed while it is open are held
// unjudged until the focus it leads to is known: a focus announced after it, or, kFocusWaitLimit
// without one, the focused element asked for directly. Each held key is then recorded (with its own
// time stamp) or dropped as that focus says; a focus that cannot be known drops it. Every line that
// comes after a held key (clicks, scrolls, other keys, window changes) waits behind it, so the log
// keeps the order of the input. The waiting is done by a thread of its own (FocusHold), never by
// the input hook's thread, and never with the recorder lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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

// What is known about the element that has the keyboard focus.
struct FocusCheck {
  enum class Answer { normal, password, unknown };
  Answer answer = Answer::unknown;
  std::string why;  // for unknown: why it cannot be told
};

// The password check of the focus as the facility last heard of it (focused_is_password): cheap,
// for every key. A failed check, or a desktop without the facility, cannot tell. "No focused
// element" is an answer: the key is typed into no field at all, so not into a password field.
FocusCheck check_focus(const platform::Platform& p);

// The same, asking the facility for the focused element itself (focused_element): a round trip.
// It is asked after a click or a focus-moving key, so no focused element at all is no answer
// either: the focus went somewhere the facility cannot see.
FocusCheck ask_focus(const platform::Platform& p);

// Notes the answer for key presses about to be judged: the hook's values in the recorder state, and
// one "🔒" log line when keys start being held back and when the reason changes. True when the keys
// are to be dropped (a password field, or a focus that cannot be told).
bool note_focus_check(RecorderState& s, const FocusCheck& focus, uint64_t now_ms);

// Whether the key (by its virtual-key code) moves the focus: Tab (also with Shift, or Alt for
// another window), Enter and Escape.
bool moves_focus(uint32_t vk);

// A click or a focus-moving key: opens a focus wait that counts the focus announced so far. The
// newest wait is replaced when it holds no key; when it does, the new wait needs a focus announced
// after the one that the older wait needs. The focus announced so far is counted by the
// accessibility facility (none: nothing announced).
void open_focus_wait(RecorderState& s, platform::Accessibility* accessibility,
                     std::chrono::milliseconds limit);

// A key press while the newest focus wait is open: its line is held in that wait (true). False when
// no wait is open (none, or the newest one without keys has its focus announced or is past its
// limit, and is closed): the key is judged at once.
bool hold_key(RecorderState& s, platform::Accessibility* accessibility, std::string line);

// The focus of the oldest wait is known: its keys are written or dropped as `focus` says, and the
// lines behind them are written up to the first key of a later wait. Nothing happens when that wait
// is no longer the oldest (the held lines were flushed meanwhile).
void resolve_focus_wait(RecorderState& s, uint64_t id, const FocusCheck& focus);

// A click or drag released before the identity of the control pressed was in: its line is held, and
// every line after it waits behind it.
void hold_press(RecorderState& s, uint64_t press_ts, PressLine render);

// The identity of a press's control is in: its held line is rendered with it, and what is ready is
// written. Nothing happens when no line of that press is held.
void complete_press(RecorderState& s, uint64_t press_ts, std::optional<std::string> label,
                    std::optional<store::ControlIdentity> target);

// Every wait resolved with the same answer, every held press written without the identity it
// still lacks; nothing is held afterwards.
void release_held(RecorderState& s, const FocusCheck& focus);

// At the stop of a recording: the presses still waiting for their control's identity get the time
// its question may take (real time, without the recorder lock), then what is held is judged by the
// focus asked for at once (without the recorder lock while asking), and written. The time a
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
