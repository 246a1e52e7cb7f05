// Where a run's input may go: the check that every event the replay injects passes right before it
// is sent.
//
// The worker opens a scope for each piece of input it makes: a step of an application, the Enter
// that answers a pop-up, or bringing an application forward (the activation of its window, which
// is no input but passes the same checks through admit_action). Before every key, character,
// button press and wheel turn, and every pointer move, the gate in this order
//   1. refuses once the run is stopped, and once the scope has refused before (a step that was
//      refused injects nothing more);
//   2. pauses while the person uses the mouse or keyboard (the worker's pause, which the pill's
//      Stop can end), and then checks everything again;
//   3. refuses while the secure desktop is up;
//   4. refuses a pointer move outside the virtual screen, and any event but a move with no button
//      held while a security prompt is up (security_prompt_up);
//   5. checks the window the event reaches: keys go to the window in front, pointer presses, wheel
//      turns and moves with a button held to the topmost window under the pointer. In a step's
//      scope that window must belong to the step's application (see belongs_to_app); a window of
//      this program never does. A key whose window does not belong is given one chance: the
//      application is brought forward and, when it comes, the keys go on. A pointer event is not:
//      its point was chosen on the screen as it was, so the step is refused.
//   6. keys of a step go only to the window that was in front at its first key, and only while the
//      focus stays in the control that had it then (a Tab, Shift+Tab or Enter of the step may move
//      it inside that window; after a pause it must be where it was before the pause). A step that
//      expects its keys in a recorded control (expect_focus) types only when the focused control is
//      that one, before its first key and after every pause, and its own keys never move the focus
//      for the keys after them.
//   7. a press or wheel turn of a step after a pause first moves the pointer back to the point the
//      step put it, and asks the control there again: a press never lands where the person left
//      the pointer, nor on another control.
// A pause lets go of every key and button the run holds, so nothing stays pressed while the person
// works; the press that was waiting is then refused once (kHeldLetGoText), for the step to decide
// whether to start its chord again or to give up. Releases of keys and buttons that the run holds
// always go through, also after a stop; a release of what the run no longer holds sends nothing.
// Moves with no button held are checked by 1 to 4 only.
//
// The gate is used on the worker's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/accessibility_worker.h"
#include "platform/platform.h"
#include "replay/run.h"
#include "store/app_name.h"
#include "store/pattern.h"

namespace orvela::replay {

// The step's input could not reach its application (a window of another program, or of this one,
// took its place).
inline constexpr const char* kNotInFrontPrefix = "Could not bring ";
inline constexpr const char* kNotInFrontSuffix = " to the front";
std::string not_in_front_text(std::string_view app);

// A pause let go of keys or buttons the step held: the event that waited is refused (once).
inline constexpr const char* kHeldLetGoText = "The keys and buttons the step held were let go while you worked";
// After a pause, the control at the step's point is not the one it was.
inline constexpr const char* kControlChangedText = "The control under the pointer changed while you worked";
// The pointer is not where the step put it, and no pause of the person's explains it.
inline constexpr const char* kPointerMovedText = "The pointer was moved away from the step's point";
// The person's input cannot be watched any more: the run ends.
inline constexpr const char* kNoHookText =
    "Replay needs to see your mouse and keyboard to pause for you, and cannot here";

// Whether a window belongs to an application: its application name (its program, or for an
// application named by the title rule app_from_title of its title; store/app_name.h) equals
// `app` ignoring case, or it is a dialog, menu or pop-up of the same process owned (through at
// most eight owners) by such a window. This program's own windows belong to nothing; an empty
// application owns no window; a window that cannot be read belongs to nothing.
bool belongs_to_app(const platform::Platform& p, platform::WindowHandle window, const store::AppName& app);

class InputGate : public std::enable_shared_from_this<InputGate> {
 public:
  struct Hooks {
    // The pause while the person uses the mouse or keyboard; false when the run was stopped
    // during it.
    std::function<bool()> pause_for_person;
    // Brings the step's application forward; true when it came.
    std::function<bool(const store::AppName& app)> bring_forward;
  };

  // `raw` is the platform the run drives; the gate's injector sends through raw.injector. `human`
  // tells when the person uses the mouse or keyboard. The focused element is asked on `workers`
  // (none: workers of the gate's own).
  InputGate(platform::Platform raw, std::shared_ptr<RunControl> control, SharedReplayStatus status,
            std::shared_ptr<HumanInput> human, Hooks hooks,
            std::shared_ptr<desktop::AccessibilityWorkers> workers = nullptr);

  // The injector whose every event passes the gate.
  std::shared_ptr<platform::Injector> injector();

  // Scopes. Each one forgets an earlier refusal.
  // A step of `app` (recorded in a window titled `window_title`).
  void begin_step(store::AppName app, std::string window_title);
  // Keys to the window `window` alone (a pop-up answered with Enter).
  void begin_window(platform::WindowHandle window);
  // Bringing an application forward: pointer events anywhere but on this program's windows, and
  // window activations (admit_action) of any window but this program's.
  void begin_forward();
  // No scope: every event but a release is refused.
  void end_scope();

  // Lets go of every key and button the run still holds (at every end of a run).
  void release_held();

  // Why the scope refused an event; none while it has refused none.
  const std::optional<std::string>& refusal() const { return refusal_; }

  // The checks 1 to 3 and the window check of 5 for an action that reaches the window without
  // input (an accessibility invocation). Ok, or the refusal.
  Status admit_action(platform::WindowHandle window);
  // Whether the run was asked to stop.
  bool run_stopped() const { return stopped(); }
  // Whether a window belongs to the step's application (false outside a step's scope).
  bool belongs_to_step(platform::WindowHandle window);
  // For wheel turns, which go where the pointer is: true when the pointer is over a window of the
  // step's application, or has been moved to the middle of the step's application window in front
  // (where that window shows); false otherwise.
  bool point_at_step_window();

  // The control the step's next press is meant for: after a pause, before that press, the pointer is
  // moved back to `at`, the control there must be the one that was there when the pause began, and
  // `check` asks it again (ok: it is the step's control). Without an aim the point is where the step
  // put the pointer last. Forgotten at the end of the scope.
  using PressCheck = std::function<Status(platform::Point at)>;
  void expect_press(platform::Point at, PressCheck check);
  // The control the step's keys are meant for, as the recorder named it (none: wherever the focus
  // is at the first key). Forgotten at the end of the scope.
  void expect_focus(std::optional<store::ControlIdentity> target);

  // The point the step's next press is meant for, without a check of its own (one set for the same
  // point stays).
  void aim(platform::Point at);

 private:
  friend class GatedInjector;
  enum class Kind { key, pointer_press, pointer_move, action };
  enum class Scope { none, step, window, forward };
  struct Event {
    Kind kind;
    std::optional<platform::Point> at;          // pointer moves: the destination
    platform::WindowHandle window = 0;          // actions: the window acted on
    bool button_held = false;                   // pointer moves: a button is down
    bool moves_focus = false;                   // keys: a Tab or Enter, which may move the focus
  };

  Status admit(const Event& e);
  Status refuse(std::string why);
  bool stopped() const;
  // What a pause does as it begins: lets go of what the run holds, and notes what the step's
  // pointer and focus were.
  void pause_begins();
  // Checks 6 for a key that reaches `window`.
  Status key_in_place(const Event& e, platform::WindowHandle window);
  // Check 7 for a press or wheel turn.
  Status pointer_in_place();
  // A pointer move that went out.
  void placed(platform::Point at);
  // The element at a point as a comparable text; none when nothing answers there.
  std::optional<std::string> element_identity_at(platform::Point at);
  // The window the event reaches; none when nothing is there (or it cannot be read).
  std::optional<platform::WindowHandle> target_of(const Event& e);
  bool target_allowed(platform::WindowHandle window);
  bool own_window(platform::WindowHandle window);
  // The focused element as a comparable text; none when it cannot be read.
  std::optional<std::string> focus_identity();
  // Whether the focused control is the one expect_focus named: ok, or the refusal.
  Status focus_on_target();

  platform::Platform raw_;
  std::shared_ptr<RunControl> control_;
  SharedReplayStatus status_;
  std::shared_ptr<HumanInput> human_;
  Hooks hooks_;
  std::shared_ptr<desktop::AccessibilityWorkers> workers_;
  std::shared_ptr<platform::Injector> injector_;

  Scope scope_ = Scope::none;
  store::AppName app_;
  std::string window_title_;
  platform::WindowHandle window_ = 0;
  std::optional<std::string> refusal_;
  bool recovery_tried_ = false;
  // The focus at the scope's first key, and whether keys must find it again (after a pause or a
  // bring-forward).
  bool focus_taken_ = false;
  std::optional<std::string> focus_;
  bool focus_check_due_ = false;
  // The window in front at the scope's first key, and whether the last key may have moved the focus.
  platform::WindowHandle key_window_ = 0;
  bool focus_may_move_ = false;
  std::optional<store::ControlIdentity> focus_target_;
  // Processes of windows that belonged to the step's application: their untitled owner-less
  // windows (menus and pop-ups) belong too.
  std::set<uint32_t> app_processes_;
  bool in_hook_ = false;
  // A pause let go of what the run held: the next press is refused once.
  bool held_let_go_ = false;
  // Where the scope's pointer was put last (or was at the scope's start), the press it aims at, and
  // what a pause found there as it began.
  std::optional<platform::Point> placed_;
  std::optional<platform::Point> aim_;
  PressCheck press_check_;
  bool pointer_check_due_ = false;
  std::optional<platform::Point> snapshot_at_;
  std::optional<std::string> snapshot_;
};

// The gate of the run whose platform this is (its injector is the gate's); none for a platform
// that no run gates.
InputGate* gate_of(const platform::Platform& p);

}  // namespace orvela::replay
