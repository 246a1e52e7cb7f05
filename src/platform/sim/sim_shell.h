// The simulated application shell: windows, tray and events held in memory, an event loop that a
// test can run on a thread or drive tick by tick, and a log of every call.
//
// It stands for the desktop shell wherever no screen is needed: in tests and in the headless
// driver. A test plays the user and the pages through its simulation functions (invoke, close a
// window, click the tray icon, pick a tray menu item); they are delivered on the event loop like
// the desktop shell delivers them.
//
// It follows the shell's thread rules and checks them: a window or tray operation, exit or
// invoke_now called off the UI thread is a broken invariant (a panic). The UI thread is the thread
// that last began to build the application, to run the event loop (run) or to run queued tasks
// (run_pending, run_until); before any of these, the thread that constructed the shell. While run
// is running on one thread, no other thread may take the loop over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"

namespace orvela::platform::sim {

// An event as the shell sent it: to every window (empty target) or to the window of a label.
struct EmittedEvent {
  std::string target;
  std::string name;
  std::string payload;  // compact JSON text

  json::Value payload_value() const { return json::parse(payload).value_or(json::Value()); }
};

// What a window looks like from outside.
struct WindowState {
  WindowConfig config;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  Position position;
  Size size;
  bool always_on_top = false;
  bool pill_style = false;      // no-activate + topmost applied
  int pill_style_applied = 0;   // how many times
  bool ignore_cursor_events = false;
  std::optional<Monitor> monitor;
  std::optional<Image> icon;
  std::optional<Image> taskbar_icon;
  int taskbar_icons_released = 0;  // replaced big icons that were released
  std::optional<Rgba> background_color;
  bool has_event_handler = false;
  bool maximized = false;
  Size restored_size;  // the size before the window was maximized
  int drags = 0;       // window drags started
};

// A desktop notification as it was sent.
struct SentNotification {
  std::string title;
  std::string body;
};

struct TrayState {
  std::string id;
  std::string tooltip;
  std::optional<Image> icon;
  std::vector<TrayMenuItem> menu;
  bool show_menu_on_left_click = true;
  int menu_shown = 0;  // how many times the menu opened
};

// Single instance within one process: shells whose locks share a registry and a key act as starts
// of one program. The running instance keeps the key until its lock is destroyed.
class InProcessInstanceLock final : public InstanceLock {
 public:
  explicit InProcessInstanceLock(std::string key);
  ~InProcessInstanceLock() override;
  Result<bool> acquire(const std::vector<std::string>& args, const std::string& cwd,
                       SecondInstanceHandler on_second) override;

 private:
  std::string key_;
  bool holder_ = false;
};

struct SimShellOptions {
  // The arguments and working folder of this start, handed over when another instance runs.
  std::vector<std::string> args;
  std::string cwd = "/";
  // The single-instance facility; none: every build runs.
  std::shared_ptr<InstanceLock> instance_lock;
  // The monitor that new windows are on.
  std::optional<Monitor> monitor = Monitor{0, 0, 1920, 1080, 1.0};
  // How many entries the call log and the event log keep (the newest ones).
  size_t log_limit = 4096;
};

class SimShell final : public Shell {
 public:
  explicit SimShell(SimShellOptions options = {});
  ~SimShell() override;

  // Shell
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
  Status create_tray(TrayConfig config) override;
  bool has_tray(const std::string& id) const override;
  Status set_tray_icon(const std::string& id, const Image& icon) override;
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
  bool notifications_permitted() const override;
  Status notify(const std::string& title, const std::string& body) override;
  void restart() override;
  bool restart_requested() const override;

  // ---- Simulation: the pages and the user [any thread unless noted] ------------------------

  // A page calls a command: delivered on the event loop. The responder receives exactly one
  // reply, on the UI thread, unless the event loop ends first (then none, like a page that is
  // gone).
  void invoke(ipc::Call call, ipc::Responder respond);
  // [UI thread] The same, delivered at once on the calling thread (for tests that drive the loop
  // tick by tick). A reply that the handler posts still comes through the queue.
  void invoke_now(ipc::Call call, ipc::Responder respond);
  // The user closes a window (title-bar close button); delivered on the event loop.
  void request_close(const std::string& label);
  // The user clicks the tray icon; delivered on the event loop. The menu opens on a right-button
  // release, and on a left-button release when the tray shows its menu on a left click.
  void tray_icon_event(const std::string& id, TrayIconEvent event);
  // The user picks a tray menu item; delivered on the event loop.
  void tray_menu_select(const std::string& id, const std::string& item_id);
  // Runs the tasks queued so far on the calling thread, which becomes the UI thread (a test
  // driving the loop tick by tick). Answers how many ran.
  size_t run_pending();
  // Runs queued tasks on the calling thread (which becomes the UI thread) as they arrive, until
  // done() answers true (asked before waiting and after each task) or the time limit passes.
  // Answers whether done() became true.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

  // ---- Inspection and failure switches [any thread unless noted] -----------------------------

  // The newest calls (at most log_limit), oldest first.
  std::vector<std::string> calls() const;
  void clear_calls();
  // The newest events sent (at most log_limit), oldest first.
  std::vector<EmittedEvent> events() const;
  std::vector<std::string> plugins() const;
  std::optional<WindowState> window(const std::string& label) const;
  std::optional<TrayState> tray(const std::string& id) const;
  bool exit_requested() const;
  std::optional<int> exit_code() const;
  // Whether build handed this start over to a running instance.
  bool handed_over() const;
  // How many tasks wait in the event loop's queue.
  size_t queued_tasks() const;
  // Calls a function for every event sent from now on, at once on the sending thread (what was
  // sent, before delivery).
  void add_event_listener(std::function<void(const EmittedEvent&)> listener);
  // Calls a function for every event sent from now on as the pages receive it: on the UI thread,
  // in the order the events were sent.
  void add_delivery_listener(std::function<void(const EmittedEvent&)> listener);
  // Makes every later call of the named operation ("show", "set_icon", "create_tray", ...) fail
  // with the text; nothing clears the switch.
  void set_failure(const std::string& op, std::optional<std::string> text);
  // The answers of the next dialogs, first in first out; a dialog without a scripted answer is
  // cancelled by the user (no paths; a message dialog is simply dismissed).
  void script_open_dialog(Result<std::vector<std::string>> answer);
  void script_save_dialog(Result<std::optional<std::string>> answer);
  // The notifications sent so far (at most log_limit, the newest), oldest first.
  std::vector<SentNotification> notifications() const;
  // Whether the desktop allows notifications (yes unless switched off).
  void set_notifications_permitted(bool permitted);
  // Places a window on a monitor (or on none).
  void set_monitor(const std::string& label, std::optional<Monitor> monitor);
  // Adds a window outside the packaged context (a test that needs one without building).
  void add_window(WindowConfig config);
  // [UI thread] Removes a window as if it had been destroyed.
  void destroy_window(const std::string& label);

 private:
  struct Window {
    WindowState state;
    WindowEventHandler handler;
  };
  struct Tray {
    TrayState state;
    TrayConfig config;
  };

  void manage_any(std::type_index type, std::shared_ptr<void> state) override;
  std::shared_ptr<void> managed_any(std::type_index type) const override;

  // Called with mu_ held.
  void record(std::string call);
  // Called with mu_ held: a broken invariant unless the calling thread is the UI thread.
  void require_ui_locked(const std::string& op) const;
  void require_ui(const std::string& op) const;
  // Called with mu_ held: the calling thread becomes the UI thread (never while run runs on
  // another thread).
  void claim_ui_locked(const char* how);
  // Queues a task, or drops it when the event loop has ended; the lock is released on return.
  void enqueue(std::unique_lock<std::mutex>& lock, std::function<void()> task);
  std::optional<std::string> failure(const std::string& op) const;
  Window* find(const std::string& label);
  const Window* find(const std::string& label) const;
  // Runs op on the window under the lock after the failure switch; records the call.
  Status window_op(const std::string& op, const std::string& label, const std::string& detail,
                   const std::function<void(Window&)>& change);
  void emit(const std::string& target, const std::string& event, const std::string& payload_json);
  // Tells the window's page its new size.
  void emit_resized(const std::string& label, Size size);
  // On the UI thread: hands an event to the delivery listeners.
  void deliver_event(const EmittedEvent& e);
  void deliver(ipc::Call call, ipc::Responder respond);
  void fire_window_event(const std::string& label, WindowEvent& event);

  SimShellOptions options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::thread::id ui_thread_;
  bool running_ = false;     // run is running (on ui_thread_)
  bool loop_ended_ = false;  // the event loop has ended: posted tasks are dropped
  bool handed_over_ = false;
  std::deque<std::string> calls_;
  std::deque<EmittedEvent> events_;
  std::vector<std::function<void(const EmittedEvent&)>> listeners_;
  std::vector<std::function<void(const EmittedEvent&)>> delivery_listeners_;
  std::vector<Plugin> plugins_;
  std::map<std::type_index, std::shared_ptr<void>> managed_;
  SetupHook setup_;
  InvokeHandler invoke_;
  std::map<std::string, Window> windows_;
  std::vector<std::string> window_order_;
  std::map<std::string, Tray> trays_;
  std::map<std::string, std::string> failures_;
  std::deque<std::function<void()>> tasks_;
  bool exit_requested_ = false;
  std::optional<int> exit_code_;
  bool built_ = false;
  std::optional<Image> default_icon_;
  std::deque<Result<std::vector<std::string>>> open_answers_;
  std::deque<Result<std::optional<std::string>>> save_answers_;
  std::deque<SentNotification> notifications_;
  bool notifications_permitted_ = true;
  bool restart_requested_ = false;
};

}  // namespace orvela::platform::sim
