// The application shell facility: the desktop web-view application as the native side uses it.
//
// The shell is built like the desktop framework builds an application: plugins are registered in
// order, state is handed over as managed state, a set-up hook and the IPC handler are registered,
// the application is built from the packaged context (which creates its windows), and the event
// loop runs on the main thread until the application exits. At run time the native side reaches
// windows by label, the tray icon by id, sends events to every window or to one, and asks the
// application to exit.
//
// Threads. The shell owns one UI thread: the thread that builds the application and runs its
// event loop (build, then run). Every window and tray operation, and exit, runs on the UI thread
// only; the shell calls the set-up hook, the IPC handler, the window, tray and run-event handlers
// there too. Any other thread reaches the UI thread through post (fire and forget) or on_ui (run
// and wait for the result). Events (emit_all, emit_to) may be sent from any thread; the shell hands
// them to the UI thread for delivery, in the order they were sent. Managed state may be looked up
// from any thread. Each function below names the threads that may call it:
//   [any]  any thread;
//   [ui]   the UI thread only (a backend may treat another caller as a broken invariant);
//   [init] any thread, before build.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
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
  double width = 800;  // logical pixels, as are the minimum sizes
  double height = 600;
  // The smallest size the user (or a page) may give the window; none: no limit.
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;  // placed in the middle of its screen when created
  bool visible = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = false;   // maximized when created
  bool fullscreen = false;  // full screen when created
  bool decorations = true;  // the native frame and title bar
  bool transparent = false;
  bool shadow = true;  // the window manager's shadow around an undecorated window
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool focus = true;      // focused when first shown
  bool focusable = true;  // may take the keyboard focus at all
  // Files dropped on the window are handled by the shell (not by the page's own drop handling).
  bool drag_drop = true;
  // The web view's own zoom keys (Ctrl with plus, minus, zero and the wheel).
  bool zoom_hotkeys = false;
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

// One embedded front-end file: its content type and its bytes, Brotli-compressed.
struct Asset {
  std::string mime;
  std::string brotli;
};

struct AppContext {
  PackageInfo package;
  std::vector<WindowConfig> windows;  // created, in this order, when the application is built
  std::optional<Image> default_window_icon;
  UpdaterConfig updater;
  std::map<std::string, Asset> assets;  // embedded front-end files by path ("/index.html")
  // The content security policy of every page, before the per-response additions.
  std::string csp;
  // The SHA-256 hash sources ("'sha256-…'") of the embedded script files, and of each page's
  // inline scripts by page path.
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> inline_script_hashes;
  // The shell's built-in commands the pages may call, as "facility|command".
  std::vector<std::string> capability;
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

// ---------------------------------------------------------------------------------------------
// Dialogs and notifications.

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "json", "zip"
};

struct FileDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::string default_path;  // a folder, or a file name for a save dialog
  bool multiple = false;     // open: several files may be chosen
  bool directory = false;    // open: choose folders instead of files
};

enum class MessageKind { Info, Warning, Error };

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

// The hook run once, on the UI thread, when the application is built and its windows exist. An
// error ends the process with the panic "Failed to setup app: {error}".
using SetupHook = std::function<Status()>;

// The IPC handler, called on the UI thread: takes one call and its responder; answers false
// (without replying) when it does not know the command, and the shell then rejects the call with
// "Command {} not found". A handler that knows the command must not run its body on the UI
// thread; it calls the responder on the UI thread (posting the reply there) when the body ends.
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
  // starts (on a thread of the facility, not the UI thread), and answers true; or, when another instance already
  // runs, hands it args and cwd and answers false.
  virtual Result<bool> acquire(const std::vector<std::string>& args, const std::string& cwd,
                               SecondInstanceHandler on_second) = 0;
};

// What on_ui answers: the function's result, or nothing when it could not run because the event
// loop has ended; for a function without a result, whether it ran.
template <class R>
using UiResult = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;

// The event a shell sends to a window's page when the window was resized; the payload is
// {"width","height"} in logical pixels.
inline constexpr const char* kResizedEvent = "orvela://resize";

// The error text of a window operation that could not run because the event loop has ended.
inline constexpr const char* kEventLoopEndedText = "the application's event loop has ended";

class Shell {
 public:
  virtual ~Shell() = default;

  // ---- Threads ------------------------------------------------------------------------------

  // [any] Runs the task on the UI thread, after the tasks posted before it (first in, first out).
  // Tasks posted before the event loop runs wait for it. A task that can no longer run (posted
  // after the event loop ended, or still queued when it ends) is destroyed without running.
  virtual void post(std::function<void()> task) = 0;

  // [any] Whether the calling thread is the UI thread.
  virtual bool on_ui_thread() const = 0;

  // [any] Runs f on the UI thread and waits for it: at once when called on the UI thread,
  // otherwise through post. Answers f's result (for an f without one: true), or nothing (false)
  // when f could not run because the event loop ended. The UI thread never waits for other
  // threads, so this cannot deadlock unless the UI thread itself waits for the caller.
  template <class F>
  UiResult<std::invoke_result_t<F&>> on_ui(F f) {
    using R = std::invoke_result_t<F&>;
    if (on_ui_thread()) {
      if constexpr (std::is_void_v<R>) {
        f();
        return true;
      } else {
        return std::optional<R>(f());
      }
    }
    struct Slot {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      UiResult<R> result{};
      void finish() {
        {
          std::lock_guard<std::mutex> lock(mu);
          done = true;
        }
        cv.notify_all();
      }
    };
    // Marks the slot done when the last copy of the task goes, run or not.
    struct Guard {
      explicit Guard(std::shared_ptr<Slot> s) : slot(std::move(s)) {}
      Guard(const Guard&) = delete;
      Guard& operator=(const Guard&) = delete;
      ~Guard() { slot->finish(); }
      std::shared_ptr<Slot> slot;
    };
    auto slot = std::make_shared<Slot>();
    auto guard = std::make_shared<Guard>(slot);
    post([guard, f]() mutable {
      if constexpr (std::is_void_v<R>) {
        f();
        guard->slot->result = true;
      } else {
        guard->slot->result.emplace(f());
      }
      guard->slot->finish();
    });
    guard.reset();
    std::unique_lock<std::mutex> lock(slot->mu);
    slot->cv.wait(lock, [&] { return slot->done; });
    return std::move(slot->result);
  }

  // ---- Events -------------------------------------------------------------------------------

  // [any] Sends a named event to every window. The payload is given as its compact JSON text, so a
  // record keeps its declaration order and its 32-bit floats their shortest form. The event is
  // delivered on the UI thread, after the events sent before it.
  virtual void emit_all(const std::string& event, const std::string& payload_json) = 0;
  // [any] Sends a named event to the window with the given label; delivered like emit_all.
  virtual void emit_to(const std::string& label, const std::string& event,
                       const std::string& payload_json) = 0;

  // ---- Building and running the application --------------------------------------------------

  // [init]
  virtual void add_plugin(Plugin plugin) = 0;

  // Managed state: one value per type, looked up by commands. [init] to manage, [any] to look up.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    manage_any(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(managed_any(std::type_index(typeid(T))));
  }

  // [init]
  virtual void set_setup(SetupHook hook) = 0;
  // [init]
  virtual void set_invoke_handler(InvokeHandler handler) = 0;

  // [ui: the calling thread becomes the UI thread] Initialises the plugins in their order (the
  // single-instance hand-over first), creates the context's windows and runs the set-up hook.
  virtual Result<BuildOutcome> build(AppContext context) = 0;

  // [ui: the thread that built the application] Runs the event loop on the calling thread until
  // the application exits; the handler receives the run events, the last one being Exit. Answers
  // the exit code.
  virtual int run(RunEventHandler on_event) = 0;

  // [ui] Asks the application to exit with the code; the event loop ends after the task it is
  // running, and the tasks still queued are dropped.
  virtual void exit(int code) = 0;

  // [any] The packaged context's default window icon, once the application is built.
  virtual std::optional<Image> default_window_icon() const = 0;

  // ---- Windows by label [ui] ------------------------------------------------------------------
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
  // Registers the window's event handler (one per window; a later one replaces it). The handler
  // is called on the UI thread.
  virtual Status on_window_event(const std::string& label, WindowEventHandler handler) = 0;

  // Asks the window to close, as its title bar's close button does: the window's handler gets a
  // close request and may keep the window; otherwise it is destroyed for the rest of the run.
  virtual Status close(const std::string& label) { return unavailable("close", label); }
  virtual Status maximize(const std::string& label) { return unavailable("maximize", label); }
  virtual Status unmaximize(const std::string& label) { return unavailable("unmaximize", label); }
  virtual Status toggle_maximize(const std::string& label) {
    return unavailable("toggle_maximize", label);
  }
  virtual Result<bool> is_maximized(const std::string& label) const {
    return err(unavailable_text("is_maximized", label));
  }
  virtual Result<bool> is_focused(const std::string& label) const {
    return err(unavailable_text("is_focused", label));
  }
  virtual Result<std::string> title(const std::string& label) const {
    return err(unavailable_text("title", label));
  }
  // Starts moving the window with the pointer, from the press the page is handling.
  virtual Status start_dragging(const std::string& label) {
    return unavailable("start_dragging", label);
  }

  // ---- Dialogs and notifications [ui] ---------------------------------------------------------
  // A dialog is modal to the window of parent_label; done is called once, on the UI thread, with
  // the chosen paths (empty or none when the user cancelled) or the error.

  virtual void open_dialog(const std::string& parent_label, FileDialogOptions options,
                           std::function<void(Result<std::vector<std::string>>)> done) {
    (void)options;
    done(err(unavailable_text("open_dialog", parent_label)));
  }
  virtual void save_dialog(const std::string& parent_label, FileDialogOptions options,
                           std::function<void(Result<std::optional<std::string>>)> done) {
    (void)options;
    done(err(unavailable_text("save_dialog", parent_label)));
  }
  virtual void message_dialog(const std::string& parent_label, const std::string& title,
                              const std::string& message, MessageKind kind,
                              std::function<void(Status)> done) {
    (void)title, (void)message, (void)kind;
    done(unavailable("message_dialog", parent_label));
  }
  // Whether desktop notifications can be shown. A shell that has to ask the desktop answers with
  // what it last heard, without waiting.
  virtual bool notifications_permitted() const { return false; }
  virtual Status notify(const std::string& title, const std::string& body) {
    (void)body;
    return unavailable("notify", title);
  }
  // The same two, for a desktop that may take its time: done is called once, on the UI thread,
  // with the answer, or once the notification was shown (or with the reason it was not). A shell
  // that answers at once calls done before returning.
  virtual void check_notifications(std::function<void(bool permitted)> done) {
    done(notifications_permitted());
  }
  virtual void send_notification(const std::string& title, const std::string& body,
                                 std::function<void(Status)> done) {
    done(notify(title, body));
  }

  // [ui] Ends the application like exit(0) and starts the program again, with the same
  // arguments, once this process has let go of everything (the caller of run sees
  // restart_requested()).
  virtual void restart() { exit(0); }
  virtual bool restart_requested() const { return false; }

  // ---- Tray [ui] ------------------------------------------------------------------------------

  // Builds a tray icon; it stays registered until the process ends. Its handlers are called on the
  // UI thread.
  virtual Status create_tray(TrayConfig config) = 0;
  virtual bool has_tray(const std::string& id) const = 0;
  virtual Status set_tray_icon(const std::string& id, const Image& icon) = 0;

 protected:
  static std::string unavailable_text(const char* op, const std::string& label) {
    return std::string(op) + " is not available on this desktop (" + label + ")";
  }
  static Status unavailable(const char* op, const std::string& label) {
    return err(unavailable_text(op, label));
  }
  virtual void manage_any(std::type_index type, std::shared_ptr<void> state) = 0;
  virtual std::shared_ptr<void> managed_any(std::type_index type) const = 0;
};

}  // namespace orvela::platform
