// The simulated desktop's model parts: controls with their reactions, window and application
// specs, a scene, and the read-back views.
//
// Coordinates: a window's rectangle is in screen pixels. A control's rectangle is relative to
// its window's client area (the window minus its one-pixel frame and its title bar), children
// included: every control of a window, at any depth, is placed relative to the same client
// area. The facilities (element_at, the views) answer absolute screen rectangles.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"
#include "platform/processes.h"
#include "platform/sim/sim_keys.h"
#include "platform/windows.h"

namespace orvela::platform::sim {

struct WindowSpec;

// One thing a reaction does. The window an effect acts on is the reacting control's window
// unless `window` names another one by its title (the topmost window with exactly that title).
struct Effect {
  enum class Kind {
    set_text,           // the text of `control` becomes `text` (or the text of `from`)
    append_text,        // `text` (or the text of `from`) is added to the end of `control`'s text
    set_title,          // the window's title becomes `text`
    open_window,        // `open` is opened in front and becomes the foreground window
    close_window,       // the window closes (dismiss_window)
    focus_window,       // the window comes to the front and becomes the foreground window
    launch,             // `program` is started with `args` (through the processes facility)
    copy_to_clipboard,  // the clipboard's text becomes `text` (or the text of `from`)
    set_focus,          // `control` gets the keyboard focus
  };
  Kind kind = Kind::set_text;
  std::string window;   // empty: the reacting control's window
  std::string control;  // a control of that window: automation id, else name
  std::string text;
  // A control of the reacting control's window whose text is taken instead of `text`. A password
  // field gives nothing.
  std::optional<std::string> from;
  std::shared_ptr<const WindowSpec> open;
  std::string program;
  std::vector<std::string> args;
};

// The effects that a key (with its modifiers) runs.
struct KeyReaction {
  KeyCombo key;
  std::vector<Effect> effects;
};

// One control of a window, as a scene declares it and as the model keeps it.
struct Control {
  int32_t control_type = control_type::kButton;
  std::string name;           // the accessible name
  std::string automation_id;  // empty for none
  Rect rect;                  // relative to the window's client area
  std::string text;           // what the control shows (an edit field's contents)
  bool password = false;      // shows its text masked, one '*' per character
  std::optional<bool> focusable;  // none: by its type (edit fields and clickable controls)
  bool enabled = true;
  bool visible = true;
  bool checked = false;    // check boxes and radio buttons
  bool multiline = false;  // an edit field that takes Enter as a line break (a Document always does)
  // False for content that the accessibility layer cannot resolve (custom-drawn): the control and
  // everything under it are in no element tree and no search; element_at over it finds nothing.
  bool accessible = true;
  // A picture's seed (1 to 2147483647; 0 for none): the control draws a pattern of coloured
  // blocks derived from it instead of its look and text.
  uint32_t picture = 0;
  // The automation id of the control in the same window that labels this one (a caption beside an
  // unnamed field); empty for none. The tree reports that control's name as this one's label.
  std::string labelled_by;
  std::vector<Effect> on_click;
  std::vector<KeyReaction> on_key;
  // Run after a key changed an edit field's text (an editor marking its document modified).
  std::vector<Effect> on_change;
  std::vector<Control> children;

  // Kept by the model: the control's id on the desktop (0 until the window is opened), the caret
  // of an edit field (in characters from the start) and whether its whole text is selected.
  uint32_t id = 0;
  size_t caret = 0;
  bool all_selected = false;
};

// Whether controls of the type take typed text, go down and up as a click with Enter and Space,
// and take the focus when not told otherwise.
bool is_editable_type(int32_t type);
bool is_activatable_type(int32_t type);
bool is_focusable(const Control& c);
// The name that the accessibility tree reports: the accessible name; for a control that shows a
// caption (not an edit field) without one, its text.
std::string accessible_name(const Control& c);

// The control type id of a short name ("Button", "Edit", ...), matched exactly.
std::optional<int32_t> control_type_of(std::string_view name);

// A top-level window as a scene declares it.
struct WindowSpec {
  // Title, process id, executable path and name, visibility, rectangle, owner. A handle of 0 gets
  // the next free handle.
  WindowInfo info;
  bool minimised = false;
  // Whether activation requests bring the window forward (false: they are taken and ignored).
  bool activatable = true;
  std::vector<Control> controls;  // drawn in order: later ones on top
  std::vector<KeyReaction> on_key;  // keys the focused control leaves alone
  // The control that has the focus when the window opens (automation id or name): none for the
  // first focusable control in tab order, the empty text for no control.
  std::optional<std::string> focus;
  // The title of the window this one is transient for (WM_TRANSIENT_FOR: its owner, info.owner),
  // the topmost window of that title when this one opens; none, or no such window, for no owner.
  std::optional<std::string> transient_for;
};

// An application that a launch puts on screen: a start of a program whose path is `exe_path`, or
// whose file name (or file name without ".exe") is the file name of `exe_path` or one of the
// aliases (letter case ignored), opens `windows` for the new process, the last one in front.
struct AppSpec {
  std::string exe_path;
  std::vector<std::string> aliases;
  std::vector<WindowSpec> windows;
};

// Whether a program as a launch names it starts the application.
bool app_matches(const AppSpec& app, std::string_view program);

// A program that exists on the simulated system besides the applications (a server, a command-line
// tool): a start of a program whose path is `program`, or whose file name (or file name without
// ".exe") is the file name of `program` (letter case ignored), succeeds. Without `runs` the process
// ends at once with `exit_code`, having written `output` (kept when the start pipes its output);
// with `runs` it runs until it is stopped. An `installed` program that lies directly in
// /usr/local/bin, /usr/bin or /bin is one that Processes::installed_program finds by its file name.
struct ProgramSpec {
  std::string program;
  bool runs = false;
  int exit_code = 0;
  std::string output;
  bool installed = false;
};

// Whether a program as a start names it is the declared program.
bool program_matches(const ProgramSpec& declared, std::string_view program);

// Whether a name (no folder) is the file name of the path, letter case ignored, with or without
// ".exe" on either side.
bool file_name_matches(std::string_view path, std::string_view name);

// The file name of a path with either separator ("C:\\Apps\\notes.exe" gives "notes.exe").
std::string file_name_of(std::string_view path);

struct ScreenSpec {
  uint32_t width = 1920;
  uint32_t height = 1080;
  int32_t dpi = 96;
  uint32_t monitors = 1;
  // The scale of the font (1 to 4): text cells are 6×12 pixels times the scale.
  uint32_t text_scale = 1;
  friend bool operator==(const ScreenSpec&, const ScreenSpec&) = default;
};

// A whole desktop: windows opened in list order (each on top of the ones before), and the one in
// the foreground (an index into `windows`; none: no window).
struct Scene {
  ScreenSpec screen;
  std::vector<AppSpec> applications;
  std::vector<ProgramSpec> programs;
  std::vector<WindowSpec> windows;
  std::optional<size_t> foreground;
};

// ---- Layout ------------------------------------------------------------------------------------

// The height of a window's title bar at a text scale.
int32_t title_bar_height(uint32_t text_scale);
// A window's client area on the screen: inside the one-pixel frame, below the title bar.
Rect client_rect(const Rect& window, uint32_t text_scale);
// A rectangle moved by an offset.
Rect offset_rect(const Rect& r, int32_t dx, int32_t dy);
// The common part of two rectangles (empty when they do not meet).
Rect intersect(const Rect& a, const Rect& b);
bool is_empty(const Rect& r);

// ---- Read-back views -----------------------------------------------------------------------------

// A control as the model holds it now, with its rectangle on the screen. `text` is the real text,
// password fields included: whoever shows a view masks it.
struct ControlView {
  uint32_t id = 0;
  int32_t control_type = 0;
  std::string name;
  std::string automation_id;
  std::string text;
  Rect rect;  // on the screen
  bool password = false;
  bool focusable = false;
  bool enabled = true;
  bool visible = true;
  bool checked = false;
  bool multiline = false;
  bool accessible = true;
  uint32_t picture = 0;
  bool focused = false;
  size_t caret = 0;
  std::vector<ControlView> children;
};

struct WindowView {
  WindowInfo info;
  bool minimised = false;
  bool foreground = false;
  std::vector<ControlView> controls;
};

// One program started on the simulated desktop, and the windows its start opened.
struct LaunchRecord {
  ProcessId pid = 0;
  std::string program;
  std::vector<std::string> args;
  std::vector<WindowHandle> windows;
};

// The text of a password field as every read-back shows it: one '*' per character.
std::string masked(std::string_view text);

}  // namespace orvela::platform::sim
