// The application shell facility: the desktop web-view application as the native side uses it.
//
// The shell is built like the desktop framework builds an application: plugins are registered in
// order, state is handed over as managed state, a set-up hook and the IPC handler are registered,
// the application is built from the packaged context (which creates its windows), and the event
// loop runs on the main thread until the application exits. At run time the native side reaches
// windows by label, the tray icon by id, sends events to every window or to one, and asks the
// application to exit.
//
// Every function may be called from any thread; a backend carries window operations out on its
// event-loop thread when it has to.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "base/ipc/command.h"
#include "base/json/value.h"
#include "base/result.h"

namespace orvela::platform {

// An image: width x height pixels of 4 bytes each (red, green, blue, alpha; straight alpha), rows
// top to bottom.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
  bool operator==(const Rgba&) const = default;
};

// Logical pixels.
struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

// Logical pixels.
struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// A monitor as the framework reports it: its position and size in physical pixels and its scale
// factor (physical pixels per logical pixel).
struct Monitor {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double scale_factor = 1.0;
};

// ---------------------------------------------------------------------------------------------
// The packaged application context: what the application is built from.

struct WindowConfig {
  std::string label;
  std::string url;  // the page, relative to the embedded assets
  std::string title;
  double width = 800;
  double height = 600;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  std::optional<Rgba> background_color;
};

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct AppContext {
  PackageInfo package;
  std::vector<WindowConfig> windows;  // created, in this order, when the application is built
  std::optional<Image> default_window_icon;
  UpdaterConfig updater;
  std::map<std::string, std::string> assets;  // embedded front-end files by path
};

// ---------------------------------------------------------------------------------------------
// Events that the shell delivers to the native side.

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // For a close request: keep the window open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  Position position;  // physical pixels of the pointer
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::optional<Image> icon;
  std::vector<TrayMenuItem> menu;  // in display order
  bool show_menu_on_left_click = true;
  std::function<void(const std::string& item_id)> on_menu_event;
  std::function<void(const TrayIconEvent& event)> on_icon_event;
};

enum class RunEvent { Ready, ExitRequested, Exit };

// The arguments and working folder of a later start of the program, handed to the running one.
using SecondInstanceHandler =
    std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

// A framework plugin, registered by name. The single-instance plugin carries its hand-over
// callback.
struct Plugin {
  std::string name;
  SecondInstanceHandler on_second_instance;  // single instance only
};

namespace plugins {
inline constexpr const char* kSingleInstance = "single-instance";
inline constexpr const char* kUpdater = "updater";
inline constexpr const char* kProcess = "process";
inline constexpr const char* kNotification = "notification";
inline constexpr const char* kDialog = "dialog";
inline constexpr const char* kFileSystem = "fs";
}  // namespace plugins

// The hook run once when the application is built and its windows exist. An error ends the
// process with the panic "Failed to setup app: {error}".
using SetupHook = std::function<Status()>;

// The IPC handler: takes one call and its responder; answers false (without replying) when it does
// not know the command, and the shell then rejects the call with "Command {} not found".
using InvokeHandler = std::function<bool(ipc::Call call, ipc::Responder respond)>;

using RunEventHandler = std::function<void(RunEvent event)>;
using WindowEventHandler = std::function<void(WindowEvent& event)>;

enum class BuildOutcome {
  Running,     // this process is the application; run the event loop
  HandedOver,  // another instance runs and received this start; end with exit code 0
};

// The single-instance facility that a shell uses.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  // Makes this process the running instance, whose on_second then receives the hand-overs of later
  // starts (on a thread of the facility), and answers true; or, when another instance already
  // runs, hands it args and cwd and answers false.
  virtual Result<bool> acquire(const std::vector<std::string>& args, const std::string& cwd,
                               SecondInstanceHandler on_second) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // ---- Events -------------------------------------------------------------------------------

  // Sends a named event to every window. The payload is given as its compact JSON text, so a
  // record keeps its declaration order and its 32-bit floats their shortest form.
  virtual void emit_all(const std::string& event, const std::string& payload_json) = 0;
  // Sends a named event to the window with the given label.
  virtual void emit_to(const std::string& label, const std::string& event,
                       const std::string& payload_json) = 0;

  // ---- Building and running the application --------------------------------------------------

  virtual void add_plugin(Plugin plugin) = 0;

  // Managed state: one value per type, looked up by commands.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    manage_any(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(managed_any(std::type_index(typeid(T))));
  }

  virtual void set_setup(SetupHook hook) = 0;
  virtual void set_invoke_handler(InvokeHandler handler) = 0;

  // Initialises the plugins in their order (the single-instance hand-over first), creates the
  // context's windows and runs the set-up hook.
  virtual Result<BuildOutcome> build(AppContext context) = 0;

  // Runs the event loop on the calling thread until the application exits; the handler receives
  // the run events, the last one being Exit. Answers the exit code.
  virtual int run(RunEventHandler on_event) = 0;

  // Asks the application to exit with the code; the event loop ends after the event it is
  // handling.
  virtual void exit(int code) = 0;

  // The packaged context's default window icon, once the application is built.
  virtual std::optional<Image> default_window_icon() const = 0;

  // ---- Windows by label ---------------------------------------------------------------------
  // Operations on a label without a window fail with "window not found: {label}".

  virtual bool has_window(const std::string& label) const = 0;
  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status set_focus(const std::string& label) = 0;
  virtual Status minimize(const std::string& label) = 0;
  virtual Status unminimize(const std::string& label) = 0;
  virtual Result<bool> is_visible(const std::string& label) const = 0;
  virtual Result<bool> is_minimized(const std::string& label) const = 0;
  virtual Result<Position> position(const std::string& label) const = 0;
  virtual Status set_position(const std::string& label, Position position) = 0;
  virtual Result<Size> size(const std::string& label) const = 0;
  virtual Status set_size(const std::string& label, Size size) = 0;
  virtual Status set_always_on_top(const std::string& label, bool on_top) = 0;
  // The recorder pill's style: clicks never activate the window, and it stays above normal
  // windows.
  virtual Status apply_pill_style(const std::string& label) = 0;
  // Lets mouse input pass through the window (true) or be received by it (false).
  virtual Status set_ignore_cursor_events(const std::string& label, bool ignore) = 0;
  // The monitor the window is on; nothing when it is on none.
  virtual Result<std::optional<Monitor>> current_monitor(const std::string& label) const = 0;
  virtual Status set_icon(const std::string& label, const Image& icon) = 0;
  // The big icon that the task bar shows for the window; a replaced icon is released.
  virtual Status set_taskbar_icon(const std::string& label, const Image& icon) = 0;
  virtual Status set_background_color(const std::string& label, Rgba color) = 0;
  // Registers the window's event handler (one per window; a later one replaces it).
  virtual Status on_window_event(const std::string& label, WindowEventHandler handler) = 0;

  // ---- Tray ---------------------------------------------------------------------------------

  // Builds a tray icon; it stays registered until the process ends.
  virtual Status create_tray(TrayConfig config) = 0;
  virtual bool has_tray(const std::string& id) const = 0;
  virtual Status set_tray_icon(const std::string& id, const Image& icon) = 0;

 protected:
  virtual void manage_any(std::type_index type, std::shared_ptr<void> state) = 0;
  virtual std::shared_ptr<void> managed_any(std::type_index type) const = 0;
};

}  // namespace orvela::platform
