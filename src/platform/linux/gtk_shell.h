// The desktop application shell on Linux: GTK 3 windows, each holding a WebKitGTK web view that
// shows one embedded page.
//
// Pages are served by the custom scheme "orvela" (host "app") from the packaged context's assets,
// with the policy headers of platform::serve_asset. A page calls the native side through the
// script message handler "orvela", which answers each message with the reply text; events are
// delivered by calling window.__orvelaDeliver in the page (see docs/page-bridge.md). Navigation
// and new windows outside orvela://app/ are refused. Local storage persists in the data folder's
// "webview" folder. The windows' pages share one web process (an end of it ends every page; each
// window logs it), and draw without hardware acceleration where GL would draw in software.
//
// The tray icon is an Ayatana application indicator with a menu; such an indicator reports no
// clicks on the icon itself, so a tray's on_icon_event is never called. Notifications are calls to
// the desktop's notification server on the session bus, made without waiting on the UI thread;
// dialogs go through GTK's native file chooser and message dialogs.
//
// Threads: the UI thread is the thread that calls build; it must be the thread that initialised
// GTK (init_display). post() queues a task under a mutex and wakes GLib's default main context.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/shell.h"

namespace orvela::platform::linux_backend {

// Switches read from the environment; each is off unless its variable is set (any value).
inline constexpr const char* kTraceEnv = "ORVELA_SHELL_TRACE";
inline constexpr const char* kDevtoolsEnv = "ORVELA_DEVTOOLS";
inline constexpr const char* kSmokeQuitEnv = "ORVELA_SMOKE_QUIT";
inline constexpr const char* kSmokeRestartEnv = "ORVELA_SMOKE_RESTART";

struct GtkShellOptions {
  // The arguments and working folder of this start, handed over when another instance runs.
  std::vector<std::string> args;
  std::string cwd = "/";
  // The single-instance facility; none: every build runs.
  std::shared_ptr<InstanceLock> instance_lock;
  // The program's data folder, which must exist (the shell never makes it); the web views keep
  // their storage and cache in its folder "webview" (mode 0700). Empty: the web views keep
  // nothing (ephemeral storage).
  std::filesystem::path data_folder;
  // When the program started: trace lines carry the time since then.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // One line per window state change and per page call and reply, on standard error.
  bool trace = false;
  // The web inspector of the pages.
  bool devtools = false;
  // Test action: once the main window is shown and its page has loaded, the main page calls
  // smoke_command (none: no action) through its own bridge, after the delay.
  std::string smoke_command;
  int smoke_delay_ms = 0;
  // Called once, on the UI thread, when the main window's page has first loaded, with a way to run
  // scripts in the pages (as run_page_script does); a measuring program starts its measure there.
  using PageScriptRunner = std::function<void(const std::string& label, const std::string& body,
                                              std::function<void(Result<std::string>)> done)>;
  std::function<void(PageScriptRunner run_script)> on_main_page_loaded;
  // How long a notification, or the question whether notifications can be shown, waits for the
  // desktop's notification server before it counts as not shown.
  std::chrono::milliseconds notification_wait{10000};
  // Where trace lines go; standard error when none is given.
  std::function<void(const std::string& line)> trace_sink;
};

// Fills the switches from the environment: kTraceEnv, kDevtoolsEnv, kSmokeQuitEnv (a value of
// more than 1 is the delay in milliseconds) and kSmokeRestartEnv (the same with the page's restart
// instead of quit_app).
GtkShellOptions switches_from_env(GtkShellOptions options);

// Whether the pages may draw through the GPU: not when GL is told to draw in software
// (`libgl_always_software`: the value of LIBGL_ALWAYS_SOFTWARE, or null) nor when `dri_folder`
// (/dev/dri) holds no GPU render node that this process may open. GL would then be Mesa's software
// renderer, which costs the page process about a hundred megabytes and processor time, for pages
// that draw as well without it; the web views then draw without hardware acceleration.
bool gpu_drawing_available(const char* libgl_always_software, const std::filesystem::path& dri_folder);

// Initialises GTK on the calling thread (which becomes the only thread that may build a
// GtkShell). Fails with one line for the user when there is no usable display.
Status init_display();

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void post(std::function<void()> task) override;
  bool on_ui_thread() const override;
  void emit_all(const std::string& event, const std::string& payload_json) override;
  void emit_to(const std::string& label, const std::string& event,
               const std::string& payload_json) override;
  void add_plugin(Plugin plugin) override;
  void set_setup(SetupHook hook) override;
  void set_invoke_handler(InvokeHandler handler) override;
  Result<BuildOutcome> build(AppContext context) override;
  int run(RunEventHandler on_event) override;
  void exit(int code) override;
  std::optional<Image> default_window_icon() const override;

  bool has_window(const std::string& label) const override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status set_focus(const std::string& label) override;
  Status minimize(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) const override;
  Result<bool> is_minimized(const std::string& label) const override;
  Result<Position> position(const std::string& label) const override;
  Status set_position(const std::string& label, Position position) override;
  Result<Size> size(const std::string& label) const override;
  Status set_size(const std::string& label, Size size) override;
  Status set_always_on_top(const std::string& label, bool on_top) override;
  Status apply_pill_style(const std::string& label) override;
  Status set_ignore_cursor_events(const std::string& label, bool ignore) override;
  Result<std::optional<Monitor>> current_monitor(const std::string& label) const override;
  Status set_icon(const std::string& label, const Image& icon) override;
  Status set_taskbar_icon(const std::string& label, const Image& icon) override;
  Status set_background_color(const std::string& label, Rgba color) override;
  Status on_window_event(const std::string& label, WindowEventHandler handler) override;
  Status close(const std::string& label) override;
  Status maximize(const std::string& label) override;
  Status unmaximize(const std::string& label) override;
  Status toggle_maximize(const std::string& label) override;
  Result<bool> is_maximized(const std::string& label) const override;
  Result<bool> is_focused(const std::string& label) const override;
  Result<std::string> title(const std::string& label) const override;
  Status start_dragging(const std::string& label) override;

  void open_dialog(const std::string& parent_label, FileDialogOptions options,
                   std::function<void(Result<std::vector<std::string>>)> done) override;
  void save_dialog(const std::string& parent_label, FileDialogOptions options,
                   std::function<void(Result<std::optional<std::string>>)> done) override;
  void message_dialog(const std::string& parent_label, const std::string& title,
                      const std::string& message, MessageKind kind,
                      std::function<void(Status)> done) override;
  // Notifications go to the desktop's notification server without the UI thread waiting for it:
  // notifications_permitted answers with what was last heard, check_notifications and
  // send_notification answer once the server has (or notification_wait has passed). The
  // synchronous notify is not available.
  bool notifications_permitted() const override;
  void check_notifications(std::function<void(bool permitted)> done) override;
  void send_notification(const std::string& title, const std::string& body,
                         std::function<void(Status)> done) override;

  void restart() override;
  bool restart_requested() const override;

  Status create_tray(TrayConfig config) override;
  bool has_tray(const std::string& id) const override;
  Status set_tray_icon(const std::string& id, const Image& icon) override;

  // ---- For tests [ui] ---------------------------------------------------------------------

  // Runs a script in the window's page once it has loaded (as events are delivered) and hands
  // its result, converted to JSON text, to done; a script that returns a promise is awaited. The
  // script is the body of a function ("return …").
  void run_page_script(const std::string& label, const std::string& body,
                       std::function<void(Result<std::string>)> done);
  // The folder that holds the tray icons' image files (empty before a tray exists).
  std::filesystem::path tray_icon_folder() const;
  // The window's page address as the web view shows it.
  Result<std::string> page_uri(const std::string& label) const;

  struct Impl;

 private:
  void manage_any(std::type_index type, std::shared_ptr<void> state) override;
  std::shared_ptr<void> managed_any(std::type_index type) const override;

  std::shared_ptr<Impl> impl_;
};

}  // namespace orvela::platform::linux_backend
