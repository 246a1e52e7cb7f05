// The simulated desktop: one in-memory model behind every desktop facility.
//
// The model holds top-level windows (title, process, executable, rectangle, z-order, visibility,
// minimised, the foreground window) with a tree of controls each (sim_controls.h), the
// applications that a launch puts on screen, the pointer and the keyboard's modifier and Caps Lock
// state, the installed input hooks, the clipboard and the input desktop. The facilities answer
// from it: the windows calls, an accessibility tree of the controls, a framebuffer drawn from
// the windows (sim_render.h) and an OCR that reads back what was drawn (sim_ocr.h).
//
// Input. A test plays a person through play(): the hooks receive that input without the injected
// flag. The injector's input reaches the hooks with the flag and is kept for assertions. Either
// kind then acts on the model, after every hook has seen it, while the input desktop is
// "Default":
// - a button press over a window brings that window to the front and makes it the foreground
//   window (any window, the program's own ones too); over the desktop background it leaves no
//   window in the foreground. A left press on a focusable, enabled control gives it the focus.
//   A left release over the same control as its press is a click: a check box or radio button
//   toggles, then the control's on_click effects run. Wheel turns and other buttons change
//   nothing else.
// - a key press goes to the focused control of the foreground window: the control's own key
//   reaction for that key, if any; else an edit field takes typed characters (letters honour
//   Shift and Caps Lock; digits, space and US punctuation; Unicode keystrokes type their
//   character), Backspace, Delete, Home, End, ArrowLeft and ArrowRight move and delete at the
//   caret, Ctrl+A selects the whole text (the next typing replaces it), Ctrl+C and Ctrl+X copy
//   (and cut) a text so selected (never a password field's), Ctrl+V pastes the clipboard's text
//   (its first line in a single-line field), Enter breaks the line in a multiline field; a
//   clickable control (button, check box, link, list and menu item, ...) clicks with Enter or
//   Space. Keys the control leaves alone: Tab and Shift+Tab move the focus through the window's
//   focusable controls in tree order, then the window's own key reactions run. Alt+Tab, anywhere,
//   brings the next window in the z-order to the front. Key releases only update the modifiers.
// - reactions change texts, titles, the clipboard and the focus, open and close windows, and
//   launch programs (through the launcher, normally the bundle's processes facility, whose
//   starts open the windows of a matching application).
//
// The accessibility facility announces each change of the focus (the foreground window or its
// focused control) at once, or, with a focus announcement delay set, that long after the change on
// the process clock, as some toolkits do: until then focused_is_password answers for the element
// that had the focus (the only place where the model reads the clock).
//
// The explicit answers a test can set (add_element, set_focused_password, set_ocr_words) win over
// the model while they are set. Each facility has a failure switch that makes every call of that
// facility fail with a given text; the accessibility facility also has a delay switch that makes
// its calls slow or hang. A short log of the facility calls is kept for assertions.
//
// Every call is safe from any thread. Hook callbacks run on the thread that plays or injects the
// input, outside the model's lock, so a callback may call back into the model. Launches run
// outside the lock too. The model reads no clock (but for a late focus announcement) and draws no
// random numbers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "platform/desktop.h"
#include "platform/processes.h"
#include "platform/sim/sim_controls.h"
#include "platform/sim/sim_ocr.h"
#include "platform/sim/sim_render.h"

namespace orvela::platform::sim {

class SimDesktop final : public Windows,
                         public InputHook,
                         public Injector,
                         public ScreenCapture,
                         public Accessibility,
                         public Ocr,
                         public Clipboard,
                         public Session {
 public:
  // The process id that the simulated program itself runs as.
  static constexpr uint32_t kOwnProcessId = 1000;
  // The size of the simulated first display.
  static constexpr uint32_t kScreenWidth = 1920;
  static constexpr uint32_t kScreenHeight = 1080;
  // Bounds of the model: windows on the desktop, controls in one window (at any depth), the depth
  // of a control tree, and the length of a text (a title, a name, a control's text) in bytes.
  // Typing beyond the text bound is dropped; the other bounds are checked where scenes are read.
  static constexpr size_t kMaxWindows = 256;
  static constexpr size_t kMaxControls = 512;
  static constexpr size_t kMaxDepth = 8;
  static constexpr size_t kMaxText = 4096;
  // The first process id given to scene windows without one, and to programs started without a
  // launcher.
  static constexpr uint32_t kFirstScenePid = 4000;

  explicit SimDesktop(uint32_t own_process_id = kOwnProcessId);
  ~SimDesktop() override;

  enum class Facility { windows, input_hook, injector, capture, accessibility, ocr, clipboard, session };
  // Makes every later call of the facility fail with the text (none: work again). The windows
  // facility's own_process_id never fails.
  void set_failure(Facility facility, std::optional<std::string> error);

  // ---- Windows ----------------------------------------------------------------------------------
  Found<WindowInfo> foreground_window() override;
  Found<WindowHandle> foreground_handle() override;
  Found<WindowInfo> window(WindowHandle handle) override;
  Found<WindowHandle> window_at(Point p) override;
  Found<WindowHandle> root_window(WindowHandle handle) override;
  Found<WindowHandle> owner_window(WindowHandle handle) override;
  Found<std::string> window_title(WindowHandle handle) override;
  Found<bool> window_visible(WindowHandle handle) override;
  uint32_t own_process_id() override;
  // Every window, hidden and minimised ones too, topmost first.
  Result<std::vector<WindowInfo>> top_level_windows() override;
  // As a window manager does it, with no input: the window is restored when minimised, goes on
  // top and becomes the foreground window. A hidden window, or one that is gone, fails. A window
  // opened with `activatable` false is left where it is (the request is taken, nothing happens),
  // as with a window manager that refuses it. While activation is switched off, every call fails
  // with kActivationNotSupported.
  Status activate_window(WindowHandle handle) override;
  bool can_activate_windows() override;
  // Whether activate_window works on this desktop (true at start; a load_scene keeps it).
  void set_activation_supported(bool supported);

  // Adds a top-level window on top of the others, or replaces the one with the same handle (which
  // keeps its place). A handle of 0 gets the next free handle. Returns the window's handle. The
  // foreground does not change. A window opened from a WindowInfo has no controls.
  WindowHandle open_window(WindowInfo window);
  // The same for a window with controls and key reactions; the focus goes where spec.focus says.
  WindowHandle open_window(WindowSpec spec);
  // Removes a window; when it was in the foreground, no window is.
  void close_window(WindowHandle handle);
  // Closes a window as its application would: when it was in the foreground, the topmost shown
  // window becomes the foreground window.
  void dismiss_window(WindowHandle handle);
  // Puts a window in the foreground and on top of the others (restoring it when minimised); an
  // unknown handle leaves no window in the foreground.
  void focus(WindowHandle handle);
  // Leaves no window in the foreground.
  void clear_foreground();
  void set_title(WindowHandle handle, std::string title);
  void set_visible(WindowHandle handle, bool visible);
  void set_rect(WindowHandle handle, Rect rect);
  // A minimised window is neither drawn nor found at a point, and is not the foreground window
  // (minimising the foreground window leaves none). IsWindowVisible stays as it was.
  void set_minimised(WindowHandle handle, bool minimised);

  // ---- The model: scenes, controls, applications, launches ------------------------------------
  // Replaces the desktop with the scene: screen, applications and windows (the launch log and the
  // keyboard state start afresh; hooks, failure switches, the clipboard, the injected-input log and
  // the explicit answers stay). Windows without a process id get one per executable path (one each
  // when they name none), from kFirstScenePid. Returns the windows' handles in scene order.
  std::vector<WindowHandle> load_scene(Scene scene);
  // Adds an application that later launches put on screen.
  void add_application(AppSpec app);
  // The executable path of the first application that a start of the program (a path or a name)
  // puts on screen; none when no application matches.
  std::optional<std::string> application_for(std::string_view program) const;

  // The windows, topmost first.
  std::vector<WindowView> windows_in_z_order() const;
  std::optional<WindowView> window_view(WindowHandle handle) const;
  // The topmost window with exactly this title.
  std::optional<WindowHandle> find_window(std::string_view title) const;
  // A control of a window by automation id, else by name, depth first in tree order.
  std::optional<ControlView> find_control(WindowHandle handle, std::string_view key) const;
  // The foreground window and its focused control (none when it has no focused control); none when
  // no window is in the foreground.
  std::optional<std::pair<WindowHandle, std::optional<ControlView>>> focused_control() const;
  // Sets a control's text as its application would (the caret goes to the end); false when there
  // is no such window or control.
  bool set_control_text(WindowHandle handle, std::string_view key, std::string text);
  // Moves a control (automation id, else name) so that its rectangle's top-left corner lies at
  // `to` in the client area; its children move by the same offset. False when there is no such
  // window or control.
  bool move_control(WindowHandle handle, std::string_view key, Point to);
  // Removes a control with everything under it (the window's focus goes when it was there).
  // False when there is no such window or control.
  bool remove_control(WindowHandle handle, std::string_view key);

  using Launcher = std::function<Result<ProcessId>(const ProcessSpec&)>;
  // Where launches go: the bundle's processes facility, whose starts come back through
  // process_started. Without one, the desktop gives the process an id itself and opens its
  // windows at once.
  void set_launcher(Launcher launcher);
  // Starts a program as a reaction does.
  Result<ProcessId> launch(const ProcessSpec& spec);
  // A program was started: logs the launch and opens the windows of the first application that
  // matches it, for that process, the last one in the foreground. Returns the opened windows.
  std::vector<WindowHandle> process_started(ProcessId pid, const ProcessSpec& spec);
  // Every start since the scene was loaded, oldest first.
  std::vector<LaunchRecord> launches() const;

  // The facility calls, oldest first, as short texts ("foreground_window", "element_at 10,20",
  // "capture_first_display", ...); the last 512 are kept.
  std::vector<std::string> calls() const;
  void clear_calls();
  // ---- Input hook and injector -----------------------------------------------------------------
  Result<HookId> install_hook(Callback callback) override;
  Status uninstall_hook(HookId id) override;
  // Fails while the input hook's failure switch is set (no call is logged: it is asked often).
  Status hook_status(HookId id) override;
  // The foreground window's changes, told to the hook after the input event that made them (a
  // click, Alt+Tab, a key's reaction), or after the script action that made them (a window opened
  // or brought forward); a change back and forth between two looks is not told.
  Result<bool> watch_input_focus(HookId id, FocusCallback on_change) override;
  // Tells the watching hooks when the foreground window is another than at the last telling.
  void tell_input_focus();
  Status send_key(uint32_t vk, bool down) override;
  Status send_text(std::string_view utf8) override;
  Status move_pointer(Point to) override;
  Result<Point> pointer_position() override;
  Status send_button(PointerButton button, bool down) override;
  Status send_wheel(int32_t wheel_x, int32_t wheel_y) override;

  // A person's input: delivered to the hooks without the injected flag (whatever the event says).
  // A mouse event moves the pointer to its point.
  void play(InputEvent event);
  // The pointer's position.
  Point pointer() const;
  // Whether Caps Lock is on (a press of Caps Lock, played or injected, toggles it).
  bool caps_lock() const;
  // How many hooks are installed.
  size_t hook_count() const;
  // Every event that the injector sent, oldest first, as the hooks received it.
  std::vector<InputEvent> injected_input() const;
  void clear_injected_input();

  // ---- Screen capture ----------------------------------------------------------------------------
  Result<uint32_t> monitor_count() override;
  Found<Bitmap> capture_first_display() override;
  Result<int32_t> dpi() override;
  // The displays side by side: [0, 0, width × monitors, height]; empty with no display or while
  // the capture facility fails.
  Rect virtual_screen() override;

  // The first display's size (1920×1080 at start), the number of displays (1; 0 leaves none to
  // capture) and the DPI (96).
  void set_screen_size(uint32_t width, uint32_t height);
  void set_monitor_count(uint32_t count);
  void set_dpi(int32_t dpi);
  // The font scale of the drawing (1 to 4; 1 at start).
  void set_text_scale(uint32_t scale);
  ScreenSpec screen() const;
  // How many captures the OCR remembers.
  size_t remembered_frames() const;

  // ---- Accessibility ----------------------------------------------------------------------------
  // From the model: the focused control of the foreground window (false when that window has no
  // focused control: the window itself has the focus); none when no window is in the foreground.
  // While a change of the focus waits for its announcement, the answer is for the element that
  // had the focus before it.
  Found<bool> focused_is_password() override;
  // The announced changes of the focus; no facility call is logged and no switch applies.
  uint64_t focus_changes() override;
  // Waits on the process clock until a change is announced after `seen`, at most `limit`; answers
  // false at once while the facility fails.
  bool wait_focus_change(uint64_t seen, std::chrono::milliseconds limit) override;
  // From the model: the topmost shown window at the point, and in its client area the topmost
  // visible control there (a child over its parent, a later control over an earlier one), with
  // its accessible name, automation id, type, screen rectangle and password flag (no window of its
  // own); where no control is, the window itself as a Window element named by its title. None
  // over a control without accessible element (custom-drawn content).
  Found<Element> element_at(Point p) override;
  Found<ElementIdentity> identity_at(Point p) override;
  // From the model: the window as a Window element (see element_tree), with its controls in the
  // tree below it down to `max_depth` levels (0: the window alone). Minimised and hidden windows
  // too; none for a handle that is no window.
  Found<ElementNode> window_element(WindowHandle window, uint32_t max_depth) override;
  // From the model. Elements: a window is a Window element named by its title, with its
  // rectangle, handle and process, and the handle as its reference. A control is described as
  // element_at describes it, with its window's process, a reference of its own (good until the
  // control or its window goes), and as clickable point the centre of the part of it that its
  // window's client area and its parents leave visible (none when nothing is). The tree below an
  // element: its visible controls in tree order; a hidden control, a control without accessible
  // element, and what lies under them are left out. None for a reference to an element that is
  // gone or is in no tree.
  Found<ElementNode> element_tree(ElementRef element, uint32_t max_depth) override;
  // From the model, in pre-order: each visible top-level window as top_level_elements lists them
  // (depth 1), each followed by its tree (its controls at depth 2 and below). The match runs
  // outside the model's lock, on a copy taken at the call.
  Found<Element> find_first(uint32_t max_depth, const ElementMatch& match) override;
  // From the model: every visible top-level window (minimised ones included), topmost first, as a
  // Window element named by its title, with its rectangle, handle and process.
  Result<std::vector<Element>> top_level_elements() override;
  // From the model: the foreground window's focused control; the window's own element when it has
  // no focused control in its tree; none when no window is in the foreground.
  Found<Element> focused_element() override;
  // From the model: buttons, split buttons, links and menu items have the Invoke pattern:
  // invoking runs the control's click reaction (its on_click effects) with no input, no pointer
  // move and no change of the foreground, and answers true (a disabled control fails with
  // "element is not enabled"). Other controls and windows answer false. A reference to an
  // element that is gone fails.
  Result<bool> invoke(ElementRef element) override;

  // The invocations so far, oldest first, one text each: "WINDOW_TITLE/CONTROL" with the
  // control's automation id, else its name.
  std::vector<std::string> invocations() const;
  void clear_invocations();

  // Slowness of the accessibility facility: every call waits `delay` of real time before it
  // answers (0: none; this also ends a hang), or, while `hang` is set, blocks until the switch is
  // set back. The waits take no lock of the model. A load_scene keeps the switch.
  void set_accessibility_delay(std::chrono::milliseconds delay);
  void set_accessibility_hang(bool hang);
  // How many accessibility calls are waiting on the switch now.
  size_t accessibility_calls_waiting() const;
  // How long after a change of the focus it is announced (0: at once, as at start). A load_scene
  // keeps it.
  void set_focus_announcement_delay(std::chrono::milliseconds delay);

  // An explicit answer that wins over the model: none (the model answers again, as at start), or
  // whether the focused element is a password field.
  void set_focused_password(std::optional<bool> is_password);
  // Adds an element above those added before: element_at answers the last added element whose
  // rectangle holds the point, before asking the model.
  void add_element(Element element);
  void clear_elements();

  // ---- OCR ---------------------------------------------------------------------------------------
  // The words of the remembered capture that the image is (sim_ocr.h); none for any other image.
  Result<std::vector<OcrWord>> recognize(const Bitmap& image) override;
  // Words that every later recognition reads instead (an empty list: the model answers again, as
  // at start).
  void set_ocr_words(std::vector<OcrWord> words);
  // How many recognitions ran (failed ones included).
  size_t ocr_calls() const;

  // ---- Clipboard ---------------------------------------------------------------------------------
  Result<ClipboardHolds> clipboard_holds() override;
  Result<bool> owns_clipboard() override;
  Found<std::string> clipboard_text() override;
  Status set_clipboard_text(std::string_view utf8) override;
  // Empties the clipboard, as another program may.
  void clear_clipboard();
  // The clipboard as another program sees and sets it: no failure switch, no call logged.
  std::optional<std::string> clipboard_contents() const;
  // Whether the clipboard holds what the program set last (owns_clipboard, without a call).
  bool clipboard_is_ours() const;
  void put_clipboard_text(std::string text);
  // Another program puts something other than plain text on the clipboard (a picture, rich text),
  // with `plain` as its plain-text form where it offers one.
  void put_clipboard_other(std::optional<std::string> plain);

  // ---- Session -----------------------------------------------------------------------------------
  Found<std::string> input_desktop_name() override;
  bool secure_desktop_up() override;
  Result<std::shared_ptr<KeepAwakeRequest>> keep_awake() override;
  // The input desktop's name ("Default" at start; none: its name cannot be read). The session
  // failure switch stands for an input desktop that cannot be opened.
  void set_input_desktop_name(std::optional<std::string> name);
  // How many keep-awake requests are held now.
  size_t keep_awake_requests() const;

 private:
  struct Hook;
  struct Win {
    WindowInfo info;
    bool minimised = false;
    bool activatable = true;
    std::vector<Control> controls;
    std::vector<KeyReaction> on_key;
    uint32_t focus = 0;  // the focused control's id; 0 for none
  };
  // A pending left press: where it went down, for the click at its release.
  struct Press {
    PointerButton button = PointerButton::left;
    WindowHandle window = 0;
    uint32_t control = 0;
  };

  std::optional<std::string> failure_locked(Facility f) const;
  void note_locked(std::string call);
  // Hands an event to every installed hook, one hook after the other, on the calling thread, and
  // then to the model.
  void deliver(const InputEvent& event);
  void dispatch(const InputEvent& event);
  Status inject(InputEvent event);

  // The model's side of input; programs to start are collected for after the lock.
  void apply(const InputEvent& event);
  void apply_mouse_locked(const MouseEvent& m, std::vector<ProcessSpec>& launches);
  void apply_key_locked(const KeyEvent& k, std::vector<ProcessSpec>& launches);
  // The character a key event types with the keyboard as it is now (KeyEvent::typed).
  char32_t typed_char_locked(const KeyEvent& k) const;
  // Whether a key press comes while Ctrl, the left Alt or Win is held (AltGr is none of them).
  bool shortcut_held_locked(const KeyEvent& k) const;
  bool edit_key_locked(Control& c, const KeyCombo& combo, char32_t typed);
  void click_locked(WindowHandle h, uint32_t control, std::vector<ProcessSpec>& launches);
  // A copy inside the simulated desktop (a control's Ctrl+C, a reaction): the clipboard holds the
  // text and is no longer the program's.
  void take_clipboard_locked(std::string text);
  void run_effects_locked(WindowHandle h, const std::vector<Effect>& effects, std::vector<ProcessSpec>& launches);
  void run_launches(const std::vector<ProcessSpec>& launches);

  WindowHandle open_locked(WindowSpec spec);
  void close_locked(WindowHandle h);
  void dismiss_locked(WindowHandle h);
  void activate_locked(WindowHandle h);
  // The topmost shown window, other than `except`.
  std::optional<WindowHandle> top_shown_locked(WindowHandle except = 0) const;
  std::optional<WindowHandle> window_at_locked(Point p) const;
  std::optional<WindowHandle> find_window_locked(std::string_view title) const;
  bool shown(const Win& w) const { return w.info.visible && !w.minimised; }
  // The topmost control at the point in a window (null when none).
  Control* control_at_locked(Win& w, Point p);
  ControlView view_of(const Win& w, const Control& c) const;
  // A control as an element; `clip` is the part of the screen its parents leave visible.
  Element element_of(const Win& w, const Control& c, const Rect& clip) const;
  Element window_element_of(const Win& w) const;
  // The control as an element with the children that are in the tree, down to `levels` levels
  // below it.
  ElementNode element_tree_of(const Win& w, const Control& c, uint32_t levels, const Rect& clip) const;
  ElementNode window_tree_of(const Win& w, uint32_t max_depth) const;
  // Waits as the accessibility delay switch says (outside the model's lock).
  void stall_accessibility() const;
  WindowView view_of(const Win& w) const;
  RenderInput render_input_locked() const;

  // The focus as the accessibility facility tells it: a window (0 for none in the foreground) and
  // its focused control (0 for none).
  struct FocusTarget {
    WindowHandle window = 0;
    uint32_t control = 0;
    friend bool operator==(const FocusTarget&, const FocusTarget&) = default;
  };
  FocusTarget focus_target_locked() const;
  // Notes a change of the model's focus since the last look, and announces the changes that are
  // due.
  void track_focus_locked();
  Found<bool> password_of_locked(const FocusTarget& target) const;

  mutable std::mutex mu_;
  std::map<Facility, std::string> failures_;

  uint32_t own_pid_;
  WindowHandle next_handle_ = 0x10000;
  std::map<WindowHandle, Win> windows_;
  std::vector<WindowHandle> z_order_;  // topmost first
  std::optional<WindowHandle> foreground_;
  bool activation_supported_ = true;
  uint32_t next_control_id_ = 1;
  std::vector<AppSpec> applications_;
  std::vector<LaunchRecord> launches_;
  Launcher launcher_;
  uint32_t next_pid_ = kFirstScenePid;

  Point pointer_;
  std::optional<Press> press_;
  // The keyboard: the keys held down, Caps Lock, and a high surrogate waiting for its low half.
  std::vector<uint32_t> keys_down_;
  bool caps_lock_ = false;
  char16_t pending_high_ = 0;
  HookId next_hook_ = 1;
  std::vector<std::shared_ptr<Hook>> hooks_;
  // The foreground window as last told to the hooks that watch the input focus (0: none).
  WindowHandle focus_told_ = 0;
  std::vector<InputEvent> injected_;

  uint32_t screen_width_ = kScreenWidth;
  uint32_t screen_height_ = kScreenHeight;
  uint32_t monitor_count_ = 1;
  int32_t dpi_ = 96;
  uint32_t text_scale_ = 1;
  FrameMemory frames_;

  std::optional<bool> focused_password_;
  // The focus announcements: the focus at the last look, the focus last announced, the changes
  // waiting for their announcement (when due on the process clock's monotonic time, and to what),
  // the count of announced changes, the delay, and the waits to wake at a change.
  std::optional<FocusTarget> focus_seen_;
  FocusTarget focus_announced_;
  std::deque<std::pair<int64_t, FocusTarget>> focus_due_;
  uint64_t focus_changes_ = 0;
  std::chrono::milliseconds focus_delay_{0};
  std::vector<WakeSignal*> focus_waiters_;
  std::vector<Element> elements_;  // the last added on top
  std::vector<std::string> invocations_;

  // The accessibility delay switch, under its own lock.
  struct Stall {
    std::mutex mu;
    std::condition_variable changed;
    std::chrono::milliseconds delay{0};
    bool hang = false;
    uint64_t generation = 0;  // counts the changes of the switch
    size_t waiting = 0;
  };
  mutable Stall stall_;

  std::vector<OcrWord> ocr_words_;
  size_t ocr_calls_ = 0;

  std::optional<std::string> clipboard_;
  // Whether the clipboard holds something besides plain text (clipboard_ is then its plain form).
  bool clipboard_other_ = false;
  // Whether the clipboard holds what the program set last through the facility: any other change
  // (another program's, a copy in a control) takes it away.
  bool clipboard_ours_ = false;

  std::optional<std::string> input_desktop_ = std::string("Default");
  struct AwakeCount {
    std::atomic<size_t> held{0};
  };
  struct AwakeRequest;
  const std::shared_ptr<AwakeCount> awake_;

  std::deque<std::string> calls_;
};

}  // namespace orvela::platform::sim
