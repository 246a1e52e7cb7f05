// What the files of the desktop shell share: the shell's state (GtkShell::Impl) and a few small
// helpers. Private to src/platform/linux/gtk_*.cpp.
//
// gtk_shell.cpp: the switches, the display, tasks and the event loop, build and run;
// gtk_windows.cpp: the windows and their web views; gtk_bridge.cpp: the custom scheme, the calls
// from the pages and the events to them; gtk_tray.cpp: the tray; gtk_dialogs.cpp: file and message
// dialogs; gtk_notifications.cpp: desktop notifications.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/ipc/rejections.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/rt.h"
#include "base/text.h"
#include "platform/linux/gerror.h"
#include "platform/linux/gtk_shell.h"

namespace orvela::platform::linux_backend {

namespace gtk_detail {

inline constexpr const char* kScheme = "orvela";
inline constexpr const char* kPageOrigin = "orvela://app/";
inline constexpr const char* kHandlerName = "orvela";
// The largest call message a page may send.
inline constexpr size_t kMaxMessageBytes = 16 * 1024 * 1024;
// Events waiting for a page to finish loading, per window; the oldest go first beyond this.
inline constexpr size_t kMaxPendingPageActions = 4096;
// Tasks run per turn of the main loop before other sources get their turn.
inline constexpr int kTasksPerTurn = 64;

std::string not_found(const std::string& label);
std::string json_string(std::string_view s);
// The reply text of the page bridge.
std::string reply_text(const ipc::Reply& r);
// A GdkPixbuf of an image, or the reason it cannot be one.
Result<GdkPixbuf*> pixbuf_of(const Image& image);
// A private folder: created with mode 0700 when missing; an existing one must be a real folder
// of this user, and is set to 0700. Its parent must exist: the shell makes no folder above its
// own (the data folder is made, private, by the program before the shell is built).
Status private_folder(const std::filesystem::path& dir);
// Once GTK is up, before any page: how WebKit brings the pages' drawing to the windows, chosen
// for the screen (gtk_window_shape.cpp).
void choose_page_drawing();

}  // namespace gtk_detail

using namespace gtk_detail;

struct GtkShell::Impl : std::enable_shared_from_this<GtkShell::Impl> {
  // What a page does once it has loaded: deliver an event, run a script.
  using PageAction = std::function<void(WebKitWebView*)>;

  struct Win {
    Impl* impl = nullptr;
    std::string label;
    WindowConfig config;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    GtkCssProvider* css = nullptr;
    WindowEventHandler handler;
    bool loaded = false;
    std::deque<PageAction> pending;
    GdkEvent* last_press = nullptr;
    bool ignore_cursor = false;
    bool pill = false;
    bool configured = false;
    int x = 0, y = 0, width = -1, height = -1;
    GdkWindowState state = static_cast<GdkWindowState>(0);
    GdkPixbuf* icon = nullptr;
    GdkPixbuf* big_icon = nullptr;
  };

  struct Tray {
    TrayConfig config;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::filesystem::path icon_file;
  };

  explicit Impl(GtkShellOptions o) : options(std::move(o)), ui_thread(std::this_thread::get_id()) {
    if (!options.trace_sink) {
      options.trace_sink = [](const std::string& line) {
        const std::string text = line + "\n";
        (void)!::write(2, text.data(), text.size());
      };
    }
  }

  ~Impl() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(mu);
      loop_ended = true;
      dropped.swap(tasks);
    }
    if (built && std::this_thread::get_id() == ui_thread) {
      // The native side's handlers hear nothing more once the shell itself goes.
      std::vector<std::string> labels = window_order;
      for (const std::string& label : labels) {
        if (Win* w = find(label)) {
          w->handler = nullptr;
          gtk_widget_destroy(w->window);
        }
      }
      for (auto& [id, t] : trays) release_tray(t);
      trays.clear();
    }
    if (std::this_thread::get_id() == ui_thread) stop_notifications();
    if (web_context) g_object_unref(web_context);
    if (!tray_folder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(tray_folder, ec);
    }
  }

  // ---- Threads and tasks ----------------------------------------------------------------------

  bool is_ui() const {
    std::lock_guard<std::mutex> lock(mu);
    return std::this_thread::get_id() == ui_thread;
  }

  void require_ui(const char* op) const {
    if (!is_ui()) rt::panic(std::string("shell operation `") + op + "` called off the UI thread");
  }

  static void forget_weak(gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); }

  static gboolean run_tasks(gpointer data) {
    std::shared_ptr<Impl> self = static_cast<std::weak_ptr<Impl>*>(data)->lock();
    if (!self) return G_SOURCE_REMOVE;
    for (int i = 0; i < kTasksPerTurn; ++i) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(self->mu);
        if (self->exit_requested || self->loop_ended || self->tasks.empty()) {
          self->tasks_scheduled = false;
          return G_SOURCE_REMOVE;
        }
        task = std::move(self->tasks.front());
        self->tasks.pop_front();
      }
      task();
    }
    return G_SOURCE_CONTINUE;
  }

  void post(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mu);
    if (loop_ended) {
      lock.unlock();
      task = nullptr;  // destroyed outside the lock, without running
      return;
    }
    tasks.push_back(std::move(task));
    if (tasks_scheduled) return;
    tasks_scheduled = true;
    lock.unlock();
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &Impl::run_tasks, new std::weak_ptr<Impl>(weak_from_this()),
                          &Impl::forget_weak);
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  // ---- Trace ----------------------------------------------------------------------------------

  void trace(const std::string& what) const {
    if (!options.trace) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - options.started)
                        .count();
    options.trace_sink("orvela-shell: +" + std::to_string(ms) + "ms " + what);
  }

  // ---- Windows --------------------------------------------------------------------------------

  Win* find(const std::string& label);
  const Win* find(const std::string& label) const;

  Result<Win*> window_for(const char* op, const std::string& label);
  Result<const Win*> window_for(const char* op, const std::string& label) const;

  // Calls the window's handler with the event (the handler may close the window: callers look the
  // window up again afterwards).
  void fire(const std::string& label, WindowEvent& event);

  void fire(const std::string& label, WindowEventKind kind);

  // The close button's path: a close request, then the window goes unless it was kept.
  void request_close(const std::string& label);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);

  static void on_destroy(GtkWidget*, gpointer data);

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data);

  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data);

  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data);

  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer data);

  static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data);

  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data);

  static void on_realize(GtkWidget*, gpointer data);

  static void apply_input_shape(Win& w);

  // A transparent window: where no compositor runs, its X shape follows what its page draws
  // (gtk_window_shape.cpp).
  void follow_page_shape(GtkWidget* window, WebKitWebView* view, const std::string& label);

  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data);

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer data);

  static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                  gpointer data);

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

  // Only the application's own pages load; a link to the web that the user clicked opens in the
  // desktop's browser.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);

  // ---- Calls from the pages -------------------------------------------------------------------

  // One call's way back to its page (gtk_bridge.cpp).
  struct PendingReply;

  ipc::Responder responder(std::shared_ptr<PendingReply> pending, std::string label,
                           std::string cmd);

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);

  static Result<ipc::Call> read_call(JSCValue* value);

  // ---- Events to the pages --------------------------------------------------------------------

  void emit(const std::string& target, const std::string& event, const std::string& payload);

  void deliver(const std::string& target, const std::string& script);

  void page_action(Win& w, PageAction action);

  struct ScriptDone;

  static void on_script_done(GObject* source, GAsyncResult* result, gpointer data);

  void run_page_script(const std::string& label, const std::string& body,
                       std::function<void(Result<std::string>)> done);

  // ---- Test action ---------------------------------------------------------------------------

  void maybe_smoke_action();
  // Once, when the main page has first loaded: the options' hook.
  void tell_main_page_loaded();

  // ---- Notifications (gtk_notifications.cpp) --------------------------------------------------

  // At build: notifications are on when the application asked for them.
  void start_notifications(bool wanted, const std::string& app_name);
  // At the end: every call still waiting is given up.
  void stop_notifications();
  // Calls use(bus, "") with the session bus once it is connected, or use(nullptr, why) when it
  // could not be.
  void with_session_bus(std::function<void(GDBusConnection*, const std::string&)> use);
  // One method call to the notification server (params: a floating or owned reference that the
  // call takes), answered once: the reply (the callee's to unref) or why there was none.
  void call_server(const char* method, GVariant* params, const GVariantType* reply,
                   std::function<void(Result<GVariant*>)> done);
  // Asks whether a server is there; remembers and logs the answer.
  void check_server(std::function<void(bool)> done);
  // The same in the background, one at a time.
  void refresh_server();
  void heard_from_server(bool answered, const std::string& failure);

  // ---- Building -------------------------------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);

  Status make_web_context();

  void create_window(const WindowConfig& c);

  Status apply_background(Win& w, Rgba color);

  Status apply_icons(Win& w);

  // ---- Tray -----------------------------------------------------------------------------------

  Result<std::filesystem::path> ensure_tray_folder();

  // Writes the icon as a new PNG file of the tray folder (complete before it gets its name).
  Result<std::filesystem::path> write_tray_icon(const std::string& id, const Image& icon);

  static void on_tray_item(GtkMenuItem* item, gpointer data);

  void release_tray(Tray& t);

  // ---- State ----------------------------------------------------------------------------------

  GtkShellOptions options;
  mutable std::mutex mu;  // guards the members up to `built`
  std::thread::id ui_thread;
  std::deque<std::function<void()>> tasks;
  bool tasks_scheduled = false;
  bool loop_ended = false;
  bool exit_requested = false;
  int exit_code = 0;
  bool restart_flag = false;
  std::vector<Plugin> plugins;
  std::map<std::type_index, std::shared_ptr<void>> managed;
  SetupHook setup;
  InvokeHandler invoke;
  std::optional<Image> default_icon;
  bool built = false;

  // UI thread only.
  std::shared_ptr<const AppContext> context;
  WebKitWebContext* web_context = nullptr;
  bool gpu_drawing = true;  // false: the web views draw without hardware acceleration
  std::map<std::string, std::unique_ptr<Win>> windows;
  std::vector<std::string> window_order;
  std::map<std::string, Tray> trays;
  std::filesystem::path tray_folder;
  uint64_t tray_icon_serial = 0;
  bool in_main_loop = false;
  bool notifications_on = false;
  std::string notify_app;
  GCancellable* notify_cancel = nullptr;  // cancelled when the shell ends
  GDBusConnection* notify_bus = nullptr;
  bool notify_connecting = false;
  std::deque<std::function<void(GDBusConnection*, const std::string&)>> notify_waiting;
  size_t notify_calls_waiting = 0;
  bool notify_refreshing = false;
  // When the server last answered or failed to, and which.
  std::optional<std::pair<std::chrono::steady_clock::time_point, bool>> notify_server;
  bool notify_failure_logged = false;
  bool main_shown = false;
  bool main_loaded = false;
  bool main_ready_told = false;
  bool smoke_action_sent = false;
};

}  // namespace orvela::platform::linux_backend
