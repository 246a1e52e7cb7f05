#include "platform/linux/gtk_shell.h"

#include <cairo.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/fs.h"
#include "base/ipc/rejections.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/rt.h"
#include "platform/page_assets.h"

namespace orvela::platform::linux_backend {

namespace {

constexpr const char* kScheme = "orvela";
constexpr const char* kPageOrigin = "orvela://app/";
constexpr const char* kHandlerName = "orvela";
// The largest call message a page may send.
constexpr size_t kMaxMessageBytes = 16 * 1024 * 1024;
// Events waiting for a page to finish loading, per window; the oldest go first beyond this.
constexpr size_t kMaxPendingPageActions = 4096;
// Tasks run per turn of the main loop before other sources get their turn.
constexpr int kTasksPerTurn = 64;
// How long the answer to "is a notification server there" is kept.
constexpr auto kNotifyServerRecheck = std::chrono::seconds(10);

std::string not_found(const std::string& label) { return "window not found: " + label; }

std::string json_string(std::string_view s) { return json::to_compact(json::Value(s)); }

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

std::string gerror_text(GError* e, const char* fallback) {
  return e && e->message ? std::string(e->message) : std::string(fallback);
}

// The reply text of the page bridge.
std::string reply_text(const ipc::Reply& r) {
  if (r.ok) return "{\"ok\":" + (r.body.empty() ? std::string("null") : r.body) + "}";
  return "{\"err\":" + json_string(r.body) + "}";
}

// A GdkPixbuf of an image, or the reason it cannot be one.
Result<GdkPixbuf*> pixbuf_of(const Image& image) {
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
    return err("icon size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
               " is not usable");
  }
  const size_t bytes = static_cast<size_t>(image.width) * image.height * 4;
  if (image.rgba.size() != bytes) {
    return err("icon data holds " + std::to_string(image.rgba.size()) + " bytes, not " +
               std::to_string(bytes));
  }
  GBytes* data = g_bytes_new(image.rgba.data(), bytes);
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8,
                                           static_cast<int>(image.width),
                                           static_cast<int>(image.height),
                                           static_cast<int>(image.width) * 4);
  g_bytes_unref(data);
  if (!p) return err("icon image could not be made");
  return p;
}

// A private folder: created with mode 0700 when missing; an existing one must be a real folder
// of this user, and is set to 0700. Its parent must exist: the shell makes no folder above its
// own (the data folder is made, private, by the program before the shell is built).
Status private_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return err("cannot create " + dir.string() + ": " + fs::os_error_text(errno));
  }
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) {
    return err("cannot read " + dir.string() + ": " + fs::os_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return err(dir.string() + " is not a folder of this user");
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return err("cannot protect " + dir.string() + ": " + fs::os_error_text(errno));
  }
  return {};
}

std::string file_pattern(const std::string& ext) {
  // GTK's patterns are case-sensitive: each letter matches both cases.
  std::string p = "*.";
  for (char c : ext) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += g_ascii_tolower(c);
      p += g_ascii_toupper(c);
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

GtkShellOptions switches_from_env(GtkShellOptions options) {
  options.trace = std::getenv(kTraceEnv) != nullptr;
  options.devtools = std::getenv(kDevtoolsEnv) != nullptr;
  const auto smoke_action = [&](const char* variable, const char* command) {
    const char* value = std::getenv(variable);
    if (!value) return;
    options.smoke_command = command;
    char* end = nullptr;
    const long delay = std::strtol(value, &end, 10);
    options.smoke_delay_ms =
        (end != value && *end == '\0' && delay > 1 && delay <= 600000) ? static_cast<int>(delay) : 0;
  };
  smoke_action(kSmokeQuitEnv, "quit_app");
  smoke_action(kSmokeRestartEnv, "plugin:process|restart");
  if (const char* bench = std::getenv(kBenchEnv)) {
    const std::string v = bench;
    options.bench_command = (v.empty() || v == "1") ? std::string("get_processing_status") : v;
  }
  return options;
}

Status init_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool none = (!x11 || !*x11) && (!wayland || !*wayland);
  if (none) {
    return err("Orvela needs a graphical desktop: no display was found (DISPLAY and "
               "WAYLAND_DISPLAY are not set).");
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::string which = x11 && *x11 ? std::string(x11) : std::string(wayland);
    return err("Orvela needs a graphical desktop: the display " + which +
               " could not be opened.");
  }
  return {};
}

// ---------------------------------------------------------------------------------------------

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

  void say(const std::string& what) const {
    options.trace_sink("orvela-shell: " + what);
  }

  // ---- Windows --------------------------------------------------------------------------------

  Win* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  const Win* find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  Result<Win*> window_for(const char* op, const std::string& label) {
    require_ui(op);
    Win* w = find(label);
    if (!w) return err(not_found(label));
    return w;
  }
  Result<const Win*> window_for(const char* op, const std::string& label) const {
    require_ui(op);
    const Win* w = find(label);
    if (!w) return err(not_found(label));
    return w;
  }

  // Calls the window's handler with the event (the handler may close the window: callers look the
  // window up again afterwards).
  void fire(const std::string& label, WindowEvent& event) {
    Win* w = find(label);
    if (!w || !w->handler) return;
    WindowEventHandler handler = w->handler;
    handler(event);
  }

  void fire(const std::string& label, WindowEventKind kind) {
    WindowEvent e(kind);
    fire(label, e);
  }

  // The close button's path: a close request, then the window goes unless it was kept.
  void request_close(const std::string& label) {
    WindowEvent e(WindowEventKind::CloseRequested);
    fire(label, e);
    if (e.close_prevented()) {
      trace("window " + label + " close prevented");
      return;
    }
    if (Win* w = find(label)) gtk_widget_destroy(w->window);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    Win* w = static_cast<Win*>(data);
    Impl* impl = w->impl;
    const std::string label = w->label;
    impl->trace("window " + label + " close requested");
    WindowEvent e(WindowEventKind::CloseRequested);
    impl->fire(label, e);
    if (e.close_prevented()) {
      impl->trace("window " + label + " close prevented");
      return TRUE;
    }
    return FALSE;  // GTK destroys the window
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    Win* raw = static_cast<Win*>(data);
    Impl* impl = raw->impl;
    const std::string label = raw->label;
    auto it = impl->windows.find(label);
    if (it == impl->windows.end() || it->second.get() != raw) return;
    std::unique_ptr<Win> w = std::move(it->second);
    impl->windows.erase(it);
    std::erase(impl->window_order, label);
    g_signal_handlers_disconnect_by_data(w->content, w.get());
    g_object_unref(w->content);
    if (w->css) g_object_unref(w->css);
    if (w->last_press) gdk_event_free(w->last_press);
    if (w->icon) g_object_unref(w->icon);
    if (w->big_icon) g_object_unref(w->big_icon);
    impl->trace("window " + label + " destroyed");
    if (w->handler) {
      WindowEvent destroyed(WindowEventKind::Destroyed);
      w->handler(destroyed);
    }
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    Win* w = static_cast<Win*>(data);
    Impl* impl = w->impl;
    const std::string label = w->label;
    // The first placement of a window that keeps its defined size is no change.
    const bool first = !w->configured;
    w->configured = true;
    const bool resized = e->width != w->width || e->height != w->height;
    const bool moved = !first && (e->x != w->x || e->y != w->y);
    w->width = e->width;
    w->height = e->height;
    w->x = e->x;
    w->y = e->y;
    if (resized) {
      impl->trace("window " + label + " resized " + std::to_string(e->width) + "x" +
                  std::to_string(e->height));
      // Keys in the order the pages expect: width, then height.
      impl->emit(label, kResizedEvent,
                 "{\"width\":" + std::to_string(e->width) + ",\"height\":" +
                     std::to_string(e->height) + "}");
      impl->fire(label, WindowEventKind::Resized);
    }
    if (moved && impl->find(label)) impl->fire(label, WindowEventKind::Moved);
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    Win* w = static_cast<Win*>(data);
    w->impl->trace("window " + w->label + " focused");
    w->impl->fire(w->label, WindowEventKind::Focused);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    Win* w = static_cast<Win*>(data);
    w->impl->trace("window " + w->label + " unfocused");
    w->impl->fire(w->label, WindowEventKind::Unfocused);
    return FALSE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    Win* w = static_cast<Win*>(data);
    w->state = e->new_window_state;
    const auto changed = e->changed_mask;
    const auto now = e->new_window_state;
    if (changed & GDK_WINDOW_STATE_MAXIMIZED) {
      w->impl->trace("window " + w->label +
                     ((now & GDK_WINDOW_STATE_MAXIMIZED) ? " maximized" : " unmaximized"));
    }
    if (changed & GDK_WINDOW_STATE_ICONIFIED) {
      w->impl->trace("window " + w->label +
                     ((now & GDK_WINDOW_STATE_ICONIFIED) ? " minimized" : " unminimized"));
    }
    return FALSE;
  }

  static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
    Win* w = static_cast<Win*>(data);
    Impl* impl = w->impl;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    impl->trace("window " + w->label + " shown " + std::to_string(width) + "x" +
                std::to_string(height) + " at " + std::to_string(x) + "," + std::to_string(y));
    if (w->label == "main") {
      impl->main_shown = true;
      impl->maybe_smoke_action();
    }
    return FALSE;
  }

  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
    Win* w = static_cast<Win*>(data);
    w->impl->trace("window " + w->label + " hidden");
    return FALSE;
  }

  static void on_realize(GtkWidget*, gpointer data) {
    Win* w = static_cast<Win*>(data);
    if (w->ignore_cursor) apply_input_shape(*w);
  }

  static void apply_input_shape(Win& w) {
    GdkWindow* gw = gtk_widget_get_window(w.window);
    if (!gw) return;  // applied when the window is realized
    if (w.ignore_cursor) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gw, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
    }
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
    Win* w = static_cast<Win*>(data);
    if (e->type == GDK_BUTTON_PRESS) {
      if (w->last_press) gdk_event_free(w->last_press);
      w->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
    }
    return FALSE;  // the page gets the press as well
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    Win* w = static_cast<Win*>(data);
    Impl* impl = w->impl;
    if (event == WEBKIT_LOAD_STARTED) {
      w->loaded = false;
      return;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    impl->trace("page " + w->label + " loaded " + (uri ? uri : ""));
    w->loaded = true;
    const std::string label = w->label;
    std::deque<PageAction> pending;
    pending.swap(w->pending);
    for (PageAction& action : pending) {
      Win* again = impl->find(label);
      if (!again || !again->loaded) break;
      action(again->view);
    }
    if (label == "main") {
      impl->main_loaded = true;
      impl->maybe_smoke_action();
      impl->maybe_bench();
    }
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer data) {
    Win* w = static_cast<Win*>(data);
    log_line("orvela: the page " + std::string(uri ? uri : "") + " of window " + w->label +
             " did not load: " + gerror_text(error, "unknown error"));
    return FALSE;
  }

  static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                  gpointer data) {
    Win* w = static_cast<Win*>(data);
    log_line("orvela: the page process of window " + w->label + " ended (" +
             (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "stopped") + ")");
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // pages open no windows
  }

  // Only the application's own pages load; a link to the web that the user clicked opens in the
  // desktop's browser.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    Win* w = static_cast<Win*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;  // responses: the default
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* raw = webkit_uri_request_get_uri(request);
    const std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && starts_with(uri, kPageOrigin)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    const bool web = starts_with(uri, "https://") || starts_with(uri, "http://");
    const bool clicked =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action);
    if (web && clicked) {
      w->impl->trace("window " + w->label + " opens " + uri + " in the browser");
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        log_line("orvela: the link " + uri + " could not be opened: " +
                 gerror_text(error, "no handler"));
        if (error) g_error_free(error);
      }
    } else if (!starts_with(uri, kPageOrigin)) {
      w->impl->trace("window " + w->label + " blocked " + uri);
    }
    return TRUE;
  }

  // ---- Calls from the pages -------------------------------------------------------------------

  // One call's way back to its page: the page's promise resolves to the reply text.
  struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;
    std::thread::id ui;
    bool sent = false;

    ~PendingReply() {
      if (std::this_thread::get_id() == ui) {
        // A call whose handler let it go unanswered is not left looking like an answer.
        if (!sent) send(reply_text(ipc::Reply::reject("the call was not answered")));
        release(this->reply, this->js);
        return;
      }
      // GLib objects of the UI thread are let go there.
      struct Refs {
        WebKitScriptMessageReply* reply;
        JSCContext* js;
      };
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            auto* r = static_cast<Refs*>(p);
            release(r->reply, r->js);
            delete r;
            return G_SOURCE_REMOVE;
          },
          new Refs{reply, js}, nullptr);
    }
    static void release(WebKitScriptMessageReply* reply, JSCContext* js) {
      if (reply) webkit_script_message_reply_unref(reply);
      if (js) g_object_unref(js);
    }
    void send(const std::string& text) {
      if (sent) return;
      sent = true;
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    }
  };

  ipc::Responder responder(std::shared_ptr<PendingReply> pending, std::string label,
                           std::string cmd) {
    std::weak_ptr<Impl> weak = weak_from_this();
    return [weak, pending, label, cmd](ipc::Reply r) {
      std::shared_ptr<Impl> self = weak.lock();
      if (!self) return;  // the shell is gone: the page is too
      std::string text = reply_text(r);
      auto send = [weak, pending, label, cmd, text = std::move(text)] {
        if (auto s = weak.lock(); s && !s->benchmarking) {
          s->trace("reply " + label + " " + cmd + " " +
                   (text.size() > 200 ? text.substr(0, 200) + "…" : text));
        }
        pending->send(text);
      };
      if (self->is_ui()) {
        send();
      } else {
        self->post(std::move(send));
      }
    };
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    Win* w = static_cast<Win*>(data);
    Impl* impl = w->impl;
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    pending->ui = std::this_thread::get_id();

    const char* uri = webkit_web_view_get_uri(w->view);
    if (!uri || !starts_with(uri, kPageOrigin)) {
      impl->trace("call refused from " + std::string(uri ? uri : "(no page)"));
      pending->send(reply_text(ipc::Reply::reject("calls are accepted only from Orvela's own pages")));
      return TRUE;
    }
    Result<ipc::Call> call = read_call(value);
    if (!call.ok()) {
      impl->trace("call " + w->label + " unreadable: " + call.error());
      pending->send(reply_text(ipc::Reply::reject(call.error())));
      return TRUE;
    }
    call.value().page = w->label;
    const std::string cmd = call.value().cmd;
    if (!impl->benchmarking) impl->trace("call " + w->label + " " + cmd);
    ipc::Responder respond = impl->responder(pending, w->label, cmd);
    InvokeHandler handler;
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      handler = impl->invoke;
    }
    if (!handler || !handler(std::move(call.value()), respond)) {
      respond(ipc::Reply::reject(ipc::not_found_text(cmd)));
    }
    return TRUE;
  }

  static Result<ipc::Call> read_call(JSCValue* value) {
    if (!jsc_value_is_string(value)) return err("the call is not a JSON text");
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes) return err("the call could not be read");
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (size > kMaxMessageBytes) {
      g_bytes_unref(bytes);
      return err("the call is larger than 16 MiB");
    }
    Result<json::Value> parsed = json::parse(std::string_view(data ? data : "", size));
    g_bytes_unref(bytes);
    if (!parsed.ok()) return err("the call is not valid JSON: " + parsed.error());
    const json::Value& v = parsed.value();
    if (!v.is_object()) return err("the call is not a JSON object");
    const json::Value* cmd = v.find("cmd");
    if (!cmd || !cmd->is_string() || cmd->as_string().empty()) {
      return err("the call names no command");
    }
    ipc::Call call;
    call.cmd = cmd->as_string();
    if (const json::Value* args = v.find("args"); args && !args->is_null()) {
      if (!args->is_object()) return err("the arguments of " + call.cmd + " are not an object");
      call.args = *args;
    }
    return call;
  }

  // ---- Events to the pages --------------------------------------------------------------------

  void emit(const std::string& target, const std::string& event, const std::string& payload) {
    const std::string body = payload.empty() ? std::string("null") : payload;
    // The text becomes part of a script: only well-formed JSON goes in.
    if (!json::parse(body).ok()) {
      log_line("orvela: event " + event + " not sent: its payload is not valid JSON");
      return;
    }
    std::string script = "window.__orvelaDeliver && window.__orvelaDeliver({\"event\":" +
                         json_string(event) + ",\"payload\":" + body + "})";
    post([weak = weak_from_this(), target, script = std::move(script)] {
      if (auto self = weak.lock()) self->deliver(target, script);
    });
  }

  void deliver(const std::string& target, const std::string& script) {
    auto action = [script](WebKitWebView* view) {
      webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    if (!target.empty()) {
      if (Win* w = find(target)) page_action(*w, action);
      return;
    }
    const std::vector<std::string> labels = window_order;
    for (const std::string& label : labels) {
      if (Win* w = find(label)) page_action(*w, action);
    }
  }

  void page_action(Win& w, PageAction action) {
    if (w.loaded) {
      action(w.view);
      return;
    }
    w.pending.push_back(std::move(action));
    while (w.pending.size() > kMaxPendingPageActions) {
      w.pending.pop_front();
      log_line("orvela: window " + w.label + " has not loaded its page: an old event was dropped");
    }
  }

  struct ScriptDone {
    std::function<void(Result<std::string>)> done;
  };

  static void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptDone> d(static_cast<ScriptDone*>(data));
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                        result, &error);
    if (!v) {
      const std::string text = gerror_text(error, "the script failed");
      if (error) g_error_free(error);
      d->done(err(text));
      return;
    }
    std::string out = "null";
    if (!jsc_value_is_undefined(v)) {
      if (char* j = jsc_value_to_json(v, 0)) {
        out = j;
        g_free(j);
      }
    }
    g_object_unref(v);
    d->done(out);
  }

  void run_page_script(const std::string& label, const std::string& body,
                       std::function<void(Result<std::string>)> done) {
    Win* w = find(label);
    if (!w) {
      done(err(not_found(label)));
      return;
    }
    page_action(*w, [body, done](WebKitWebView* view) {
      webkit_web_view_call_async_javascript_function(view, body.data(),
                                                     static_cast<gssize>(body.size()), nullptr,
                                                     nullptr, nullptr, nullptr, &Impl::on_script_done,
                                                     new ScriptDone{done});
    });
  }

  // ---- Test and measuring actions --------------------------------------------------------------

  void maybe_smoke_action() {
    if (options.smoke_command.empty() || smoke_action_sent || !main_shown || !main_loaded) return;
    if (options.bench_command && !bench_done) return;  // the measure ends first
    smoke_action_sent = true;
    trace("smoke: the main page calls " + options.smoke_command + " in " +
          std::to_string(options.smoke_delay_ms) + " ms");
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max(0, options.smoke_delay_ms)),
        [](gpointer data) -> gboolean {
          if (auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock()) {
            const std::string command = json::to_compact(json::Value(self->options.smoke_command));
            self->run_page_script("main",
                                  "return window.webkit.messageHandlers.orvela.postMessage("
                                  "JSON.stringify({cmd: " + command + ", args: {}}));",
                                  [](Result<std::string>) {});
          }
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Impl>(weak_from_this()), &Impl::forget_weak);
  }

  void maybe_bench() {
    if (!options.bench_command || bench_started) return;
    bench_started = true;
    benchmarking = true;
    trace("bench: the main page calls " + *options.bench_command);
    const int n = std::max(1, options.bench_calls);
    const std::string cmd = *options.bench_command;
    const std::string body =
        "const h = window.webkit.messageHandlers.orvela;"
        "const msg = JSON.stringify({cmd: " + json_string(cmd) + ", args: {}});"
        "const n = " + std::to_string(n) + "; const t = [];"
        "let last = ''; const start = performance.now();"
        "for (let i = 0; i < n; i++) { const s = performance.now();"
        "  last = await h.postMessage(msg); t.push(performance.now() - s); }"
        "const mean = (performance.now() - start) / n;"
        "t.sort((a, b) => a - b);"
        "return {mean: mean, p50: t[Math.floor(n * 0.5)], p90: t[Math.floor(n * 0.9)],"
        " max: t[n - 1], last: String(last)};";
    run_page_script("main", body, [weak = weak_from_this(), cmd, n](Result<std::string> r) {
      std::shared_ptr<Impl> self = weak.lock();
      if (!self) return;
      self->bench_done = true;
      self->benchmarking = false;
      self->maybe_smoke_action();
      if (!r.ok()) {
        self->say("bench " + cmd + " failed: " + r.error());
        return;
      }
      Result<json::Value> v = json::parse(r.value());
      auto num = [&](const char* key) {
        const json::Value* x = v.ok() ? v.value().find(key) : nullptr;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", x && x->is_number() ? x->as_double() : -1.0);
        return std::string(buf);
      };
      const json::Value* last = v.ok() ? v.value().find("last") : nullptr;
      // Pages see time in steps of about a millisecond: the mean of the whole run is the finer
      // figure.
      self->say("bench " + cmd + " x" + std::to_string(n) + ": mean " + num("mean") + " ms, p50 " +
          num("p50") + " ms, p90 " + num("p90") + " ms, max " + num("max") + " ms; last reply " +
          (last && last->is_string() ? last->as_string() : "?"));
    });
  }

  // ---- Building -------------------------------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    std::shared_ptr<Impl> self = static_cast<std::weak_ptr<Impl>*>(data)->lock();
    ServedAsset served;
    const char* raw = webkit_uri_scheme_request_get_uri(request);
    GUri* uri = raw ? g_uri_parse(raw, G_URI_FLAGS_NONE, nullptr) : nullptr;
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    if (!self || !self->context || !host || std::string_view(host) != "app") {
      served.status = 404;
      served.mime = "text/plain";
      served.body = "not found";
    } else {
      served = serve_asset(*self->context, g_uri_get_path(uri));
    }
    if (uri) g_uri_unref(uri);
    GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, served.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", served.mime.c_str());
    for (const auto& [name, value] : served.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  Status make_web_context() {
    WebKitWebsiteDataManager* data = nullptr;
    if (options.data_folder.empty()) {
      data = webkit_website_data_manager_new_ephemeral();
    } else {
      const std::filesystem::path base = options.data_folder / "webview";
      if (Status s = private_folder(base); !s.ok()) return s;
      const std::filesystem::path cache = base / "cache";
      if (Status s = private_folder(cache); !s.ok()) return s;
      data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                             "base-cache-directory", cache.c_str(), nullptr);
    }
    web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(web_context, kScheme, &Impl::on_scheme_request,
                                           new std::weak_ptr<Impl>(weak_from_this()),
                                           &Impl::forget_weak);
    return {};
  }

  void create_window(const WindowConfig& c) {
    auto w = std::make_unique<Win>();
    w->impl = this;
    w->label = c.label;
    w->config = c;
    w->width = static_cast<int>(c.width);
    w->height = static_cast<int>(c.height);
    GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    w->window = GTK_WIDGET(win);
    gtk_window_set_title(win, c.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(c.width), static_cast<int>(c.height));
    if (c.min_width || c.min_height) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(c.min_width.value_or(1));
      hints.min_height = static_cast<int>(c.min_height.value_or(1));
      gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(win, c.resizable);
    gtk_window_set_decorated(win, c.decorations);
    gtk_window_set_deletable(win, c.closable);
    gtk_window_set_keep_above(win, c.always_on_top);
    gtk_window_set_keep_below(win, c.always_on_bottom && !c.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, c.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, c.skip_taskbar);
    gtk_window_set_accept_focus(win, c.focusable);
    gtk_window_set_focus_on_map(win, c.focus && c.focusable);
    if (c.visible_on_all_workspaces) gtk_window_stick(win);
    if (c.maximized) gtk_window_maximize(win);
    if (c.fullscreen) gtk_window_fullscreen(win);
    if (c.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (c.transparent) {
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window))) {
        gtk_widget_set_visual(w->window, rgba);
      }
      gtk_widget_set_app_paintable(w->window, TRUE);
    }
    if (default_icon) {
      if (Result<GdkPixbuf*> p = pixbuf_of(*default_icon); p.ok()) {
        w->icon = p.value();
        gtk_window_set_icon(win, w->icon);
      }
    }

    w->content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content,
                                                                           kHandlerName, nullptr);
    g_signal_connect(w->content, "script-message-with-reply-received::orvela",
                     G_CALLBACK(&Impl::on_message), w.get());
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                           "user-content-manager", w->content, "settings",
                                           settings, nullptr));
    g_object_unref(settings);
    if (c.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    }
    if (!c.resizable) {
      // A window that cannot be resized is as large as its content asks.
      gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(c.width),
                                  static_cast<int>(c.height));
    }
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));

    Win* raw = w.get();
    g_signal_connect(win, "delete-event", G_CALLBACK(&Impl::on_delete), raw);
    g_signal_connect(win, "destroy", G_CALLBACK(&Impl::on_destroy), raw);
    g_signal_connect(win, "configure-event", G_CALLBACK(&Impl::on_configure), raw);
    g_signal_connect(win, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), raw);
    g_signal_connect(win, "focus-out-event", G_CALLBACK(&Impl::on_focus_out), raw);
    g_signal_connect(win, "window-state-event", G_CALLBACK(&Impl::on_state), raw);
    g_signal_connect(win, "map-event", G_CALLBACK(&Impl::on_map), raw);
    g_signal_connect(win, "unmap-event", G_CALLBACK(&Impl::on_unmap), raw);
    g_signal_connect(win, "realize", G_CALLBACK(&Impl::on_realize), raw);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(&Impl::on_button_press), raw);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), raw);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(&Impl::on_load_failed), raw);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_gone),
                     raw);
    g_signal_connect(w->view, "create", G_CALLBACK(&Impl::on_create), raw);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), raw);

    windows.emplace(c.label, std::move(w));
    window_order.push_back(c.label);
    if (c.background_color && !c.transparent) (void)apply_background(*raw, *c.background_color);

    std::string page = c.url;
    while (!page.empty() && page.front() == '/') page.erase(page.begin());
    const std::string uri = std::string(kPageOrigin) + page;
    char size_text[64];
    std::snprintf(size_text, sizeof size_text, "%gx%g", c.width, c.height);
    std::string min_text = "none";
    if (c.min_width || c.min_height) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%gx%g", c.min_width.value_or(0), c.min_height.value_or(0));
      min_text = buf;
    }
    trace("window " + c.label + " created " + size_text + " min " + min_text +
          " visible=" + (c.visible ? "true" : "false") +
          " decorated=" + (c.decorations ? "true" : "false") +
          " resizable=" + (c.resizable ? "true" : "false") +
          " transparent=" + (c.transparent ? "true" : "false") +
          " above=" + (c.always_on_top ? "true" : "false") +
          " skip_taskbar=" + (c.skip_taskbar ? "true" : "false") +
          " centred=" + (c.center ? "true" : "false") + " title=" + json_string(c.title) +
          " page=" + uri);
    webkit_web_view_load_uri(raw->view, uri.c_str());
    if (c.visible) gtk_widget_show(raw->window);
  }

  Status apply_background(Win& w, Rgba color) {
    GdkRGBA c{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
    webkit_web_view_set_background_color(w.view, &c);
    if (!w.css) {
      w.css = gtk_css_provider_new();
      gtk_style_context_add_provider(gtk_widget_get_style_context(w.window),
                                     GTK_STYLE_PROVIDER(w.css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    char css[128];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.4f); }",
                  unsigned{color.r}, unsigned{color.g}, unsigned{color.b}, color.a / 255.0);
    GError* error = nullptr;
    if (!gtk_css_provider_load_from_data(w.css, css, -1, &error)) {
      const std::string text = gerror_text(error, "the colour was refused");
      if (error) g_error_free(error);
      return err(text);
    }
    return {};
  }

  Status apply_icons(Win& w) {
    GList* list = nullptr;
    if (w.icon) list = g_list_append(list, w.icon);
    if (w.big_icon) list = g_list_append(list, w.big_icon);
    gtk_window_set_icon_list(GTK_WINDOW(w.window), list);
    g_list_free(list);
    return {};
  }

  // ---- Tray -----------------------------------------------------------------------------------

  Result<std::filesystem::path> ensure_tray_folder() {
    if (!tray_folder.empty()) return tray_folder;
    std::filesystem::path base;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
      base = std::filesystem::path(runtime) / "orvela";
      if (!private_folder(base).ok()) base.clear();
    }
    if (base.empty()) {
      if (options.data_folder.empty()) return err("no folder for the tray icon's images");
      base = options.data_folder;
    }
    const std::filesystem::path dir = base / ("tray-icons-" + std::to_string(::getpid()));
    if (Status s = private_folder(dir); !s.ok()) return err(s.error());
    tray_folder = dir;
    return dir;
  }

  // Writes the icon as a new PNG file of the tray folder (complete before it gets its name).
  Result<std::filesystem::path> write_tray_icon(const std::string& id, const Image& icon) {
    Result<std::filesystem::path> dir = ensure_tray_folder();
    if (!dir.ok()) return err(dir.error());
    Result<GdkPixbuf*> p = pixbuf_of(icon);
    if (!p.ok()) return err(p.error());
    gchar* buf = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save_to_buffer(p.value(), &buf, &size, "png", &error, nullptr);
    g_object_unref(p.value());
    if (!saved) {
      const std::string text = gerror_text(error, "the image could not be encoded");
      if (error) g_error_free(error);
      return err(text);
    }
    std::string safe;
    for (char c : id) safe += g_ascii_isalnum(c) ? c : '-';
    const std::filesystem::path file =
        dir.value() / (safe + "-" + std::to_string(++tray_icon_serial) + ".png");
    Status written = fs::write_file_atomic(file, std::string_view(buf, size));
    g_free(buf);
    if (!written.ok()) return err(written.error());
    return file;
  }

  static void on_tray_item(GtkMenuItem* item, gpointer data) {
    Impl* impl = static_cast<Impl*>(data);
    const char* tray_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvela-tray"));
    const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvela-item"));
    if (!tray_id || !item_id) return;
    auto it = impl->trays.find(tray_id);
    if (it == impl->trays.end() || !it->second.config.on_menu_event) return;
    impl->trace("tray " + std::string(tray_id) + " menu " + item_id);
    auto handler = it->second.config.on_menu_event;
    handler(item_id);
  }

  void release_tray(Tray& t) {
    if (t.indicator) {
      app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(t.indicator);
      t.indicator = nullptr;
    }
    if (t.menu) {
      gtk_widget_destroy(t.menu);
      g_object_unref(t.menu);
      t.menu = nullptr;
    }
    if (!t.icon_file.empty()) {
      std::error_code ec;
      std::filesystem::remove(t.icon_file, ec);
    }
  }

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
  std::map<std::string, std::unique_ptr<Win>> windows;
  std::vector<std::string> window_order;
  std::map<std::string, Tray> trays;
  std::filesystem::path tray_folder;
  uint64_t tray_icon_serial = 0;
  bool in_main_loop = false;
  bool notifications_on = false;
  mutable std::optional<std::pair<std::chrono::steady_clock::time_point, bool>> notify_server;
  bool main_shown = false;
  bool main_loaded = false;
  bool smoke_action_sent = false;
  bool bench_started = false;
  bool bench_done = false;
  bool benchmarking = false;  // the calls of the measure are not traced one by one
};

// ---------------------------------------------------------------------------------------------

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

GtkShell::~GtkShell() = default;

void GtkShell::post(std::function<void()> task) { impl_->post(std::move(task)); }

bool GtkShell::on_ui_thread() const { return impl_->is_ui(); }

void GtkShell::emit_all(const std::string& event, const std::string& payload_json) {
  impl_->emit("", event, payload_json);
}

void GtkShell::emit_to(const std::string& label, const std::string& event,
                       const std::string& payload_json) {
  impl_->emit(label, event, payload_json);
}

void GtkShell::add_plugin(Plugin plugin) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->plugins.push_back(std::move(plugin));
}

void GtkShell::manage_any(std::type_index type, std::shared_ptr<void> state) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->managed.emplace(type, std::move(state));  // a type already managed keeps its first value
}

std::shared_ptr<void> GtkShell::managed_any(std::type_index type) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->managed.find(type);
  return it == impl_->managed.end() ? nullptr : it->second;
}

void GtkShell::set_setup(SetupHook hook) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->setup = std::move(hook);
}

void GtkShell::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->invoke = std::move(handler);
}

Result<BuildOutcome> GtkShell::build(AppContext context) {
  Impl& s = *impl_;
  SecondInstanceHandler on_second;
  bool single_instance = false;
  bool notifications = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.ui_thread = std::this_thread::get_id();
    rt::check(!s.built, "application built twice");
    s.built = true;
    for (const Plugin& p : s.plugins) {
      if (p.name == plugins::kSingleInstance) {
        single_instance = true;
        on_second = p.on_second_instance;
      }
      if (p.name == plugins::kNotification) notifications = true;
    }
  }
  if (single_instance && s.options.instance_lock) {
    Result<bool> primary =
        s.options.instance_lock->acquire(s.options.args, s.options.cwd, on_second);
    if (!primary.ok()) return err(primary.error());
    if (!primary.value()) {
      s.trace("handed over to the running instance");
      return BuildOutcome::HandedOver;
    }
  }
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.default_icon = context.default_window_icon;
  }
  if (notifications && !notify_is_initted()) {
    s.notifications_on = notify_init(context.package.product_name.c_str());
  } else {
    s.notifications_on = notifications;
  }
  s.context = std::make_shared<const AppContext>(std::move(context));
  s.trace("context " + s.context->package.product_name + " " + s.context->package.version + ", " +
          std::to_string(s.context->assets.size()) + " page files");
  if (Status made = s.make_web_context(); !made.ok()) {
    return err("the pages' storage could not be prepared: " + made.error());
  }
  for (const WindowConfig& c : s.context->windows) {
    if (s.find(c.label)) continue;
    s.create_window(c);
  }
  SetupHook setup;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    setup = s.setup;
  }
  if (setup) {
    Status done = setup();
    if (!done.ok()) rt::panic("Failed to setup app: " + done.error());
  }
  return BuildOutcome::Running;
}

int GtkShell::run(RunEventHandler on_event) {
  Impl& s = *impl_;
  s.require_ui("run");
  if (on_event) on_event(RunEvent::Ready);
  bool quit_first = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    quit_first = s.exit_requested;
  }
  if (!quit_first) {
    s.in_main_loop = true;
    gtk_main();
    s.in_main_loop = false;
  }
  {
    // The loop takes no more tasks: what is queued now, or posted later, never runs.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.loop_ended = true;
      dropped.swap(s.tasks);
    }
  }
  s.trace("event loop ended");
  if (on_event) on_event(RunEvent::ExitRequested);
  // The windows close as the application ends.
  const std::vector<std::string> labels = s.window_order;
  for (const std::string& label : labels) {
    if (!s.find(label)) continue;
    WindowEvent close(WindowEventKind::CloseRequested);
    s.fire(label, close);
    if (Impl::Win* w = s.find(label)) gtk_widget_destroy(w->window);
  }
  for (auto& [id, t] : s.trays) s.release_tray(t);
  s.trays.clear();
  if (!s.tray_folder.empty()) {
    // The process may end without its destructors: the icon files go now.
    std::error_code ec;
    std::filesystem::remove_all(s.tray_folder, ec);
    s.tray_folder.clear();
  }
  if (on_event) on_event(RunEvent::Exit);
  std::lock_guard<std::mutex> lock(s.mu);
  return s.exit_code;
}

void GtkShell::exit(int code) {
  Impl& s = *impl_;
  s.require_ui("exit");
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.exit_requested) return;
    s.exit_requested = true;
    s.exit_code = code;
  }
  s.trace("exit " + std::to_string(code));
  if (s.in_main_loop) gtk_main_quit();
}

std::optional<Image> GtkShell::default_window_icon() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->default_icon;
}

void GtkShell::restart() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->restart_flag = true;
  }
  exit(0);
}

bool GtkShell::restart_requested() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->restart_flag;
}

// ---- Windows ----------------------------------------------------------------------------------

bool GtkShell::has_window(const std::string& label) const {
  impl_->require_ui("has_window");
  return impl_->find(label) != nullptr;
}

Status GtkShell::show(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("show", label);
  if (!w.ok()) return err(w.error());
  gtk_widget_show(w.value()->window);
  return {};
}

Status GtkShell::hide(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("hide", label);
  if (!w.ok()) return err(w.error());
  gtk_widget_hide(w.value()->window);
  return {};
}

Status GtkShell::set_focus(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("set_focus", label);
  if (!w.ok()) return err(w.error());
  GtkWidget* win = w.value()->window;
  // Focusing never shows a hidden window.
  if (gtk_widget_get_visible(win)) gtk_window_present(GTK_WINDOW(win));
  return {};
}

Status GtkShell::minimize(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("minimize", label);
  if (!w.ok()) return err(w.error());
  gtk_window_iconify(GTK_WINDOW(w.value()->window));
  return {};
}

Status GtkShell::unminimize(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("unminimize", label);
  if (!w.ok()) return err(w.error());
  gtk_window_deiconify(GTK_WINDOW(w.value()->window));
  return {};
}

Result<bool> GtkShell::is_visible(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("is_visible", label);
  if (!w.ok()) return err(w.error());
  return static_cast<bool>(gtk_widget_get_visible(w.value()->window));
}

Result<bool> GtkShell::is_minimized(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("is_minimized", label);
  if (!w.ok()) return err(w.error());
  return (w.value()->state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<Position> GtkShell::position(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("position", label);
  if (!w.ok()) return err(w.error());
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w.value()->window), &x, &y);
  return Position{static_cast<double>(x), static_cast<double>(y)};
}

Status GtkShell::set_position(const std::string& label, Position position) {
  Result<Impl::Win*> w = impl_->window_for("set_position", label);
  if (!w.ok()) return err(w.error());
  GtkWindow* win = GTK_WINDOW(w.value()->window);
  // A position given by the program replaces the centring of the first show.
  gtk_window_set_position(win, GTK_WIN_POS_NONE);
  gtk_window_move(win, static_cast<int>(position.x), static_cast<int>(position.y));
  return {};
}

Result<Size> GtkShell::size(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("size", label);
  if (!w.ok()) return err(w.error());
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w.value()->window), &width, &height);
  return Size{static_cast<double>(width), static_cast<double>(height)};
}

Status GtkShell::set_size(const std::string& label, Size size) {
  Result<Impl::Win*> w = impl_->window_for("set_size", label);
  if (!w.ok()) return err(w.error());
  if (!(size.width >= 1 && size.height >= 1 && size.width <= 100000 && size.height <= 100000)) {
    return err("window size is not usable");
  }
  Impl::Win& win = *w.value();
  const int width = static_cast<int>(size.width);
  const int height = static_cast<int>(size.height);
  if (!win.config.resizable) {
    // Such a window is as large as its content asks, and no larger than its default size.
    gtk_widget_set_size_request(GTK_WIDGET(win.view), width, height);
    gtk_window_set_default_size(GTK_WINDOW(win.window), width, height);
  }
  gtk_window_resize(GTK_WINDOW(win.window), width, height);
  return {};
}

Status GtkShell::set_always_on_top(const std::string& label, bool on_top) {
  Result<Impl::Win*> w = impl_->window_for("set_always_on_top", label);
  if (!w.ok()) return err(w.error());
  gtk_window_set_keep_above(GTK_WINDOW(w.value()->window), on_top);
  impl_->trace("window " + label + " above=" + (on_top ? "true" : "false"));
  return {};
}

Status GtkShell::apply_pill_style(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("apply_pill_style", label);
  if (!w.ok()) return err(w.error());
  GtkWindow* win = GTK_WINDOW(w.value()->window);
  gtk_window_set_accept_focus(win, FALSE);
  gtk_window_set_focus_on_map(win, FALSE);
  gtk_window_set_keep_above(win, TRUE);
  if (GdkWindow* gw = gtk_widget_get_window(w.value()->window)) gdk_window_raise(gw);
  if (!w.value()->pill) impl_->trace("window " + label + " pill style: no focus, above=true");
  w.value()->pill = true;
  return {};
}

Status GtkShell::set_ignore_cursor_events(const std::string& label, bool ignore) {
  Result<Impl::Win*> w = impl_->window_for("set_ignore_cursor_events", label);
  if (!w.ok()) return err(w.error());
  w.value()->ignore_cursor = ignore;
  Impl::apply_input_shape(*w.value());
  impl_->trace("window " + label + " ignores the pointer=" + (ignore ? "true" : "false"));
  return {};
}

Result<std::optional<Monitor>> GtkShell::current_monitor(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("current_monitor", label);
  if (!w.ok()) return err(w.error());
  GtkWidget* widget = w.value()->window;
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* m = nullptr;
  if (GdkWindow* gw = gtk_widget_get_window(widget); gw && gtk_widget_get_mapped(widget)) {
    m = gdk_display_get_monitor_at_window(display, gw);
  } else {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    m = gdk_display_get_monitor_at_point(display, x + width / 2, y + height / 2);
  }
  if (!m) return std::optional<Monitor>();
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
  Monitor out;
  out.x = r.x * scale;
  out.y = r.y * scale;
  out.width = static_cast<uint32_t>(std::max(0, r.width * scale));
  out.height = static_cast<uint32_t>(std::max(0, r.height * scale));
  out.scale_factor = scale;
  return std::optional<Monitor>(out);
}

Status GtkShell::set_icon(const std::string& label, const Image& icon) {
  Result<Impl::Win*> w = impl_->window_for("set_icon", label);
  if (!w.ok()) return err(w.error());
  Result<GdkPixbuf*> p = pixbuf_of(icon);
  if (!p.ok()) return err(p.error());
  if (w.value()->icon) g_object_unref(w.value()->icon);
  w.value()->icon = p.value();
  return impl_->apply_icons(*w.value());
}

Status GtkShell::set_taskbar_icon(const std::string& label, const Image& icon) {
  Result<Impl::Win*> w = impl_->window_for("set_taskbar_icon", label);
  if (!w.ok()) return err(w.error());
  Result<GdkPixbuf*> p = pixbuf_of(icon);
  if (!p.ok()) return err(p.error());
  if (w.value()->big_icon) g_object_unref(w.value()->big_icon);  // the replaced icon goes
  w.value()->big_icon = p.value();
  return impl_->apply_icons(*w.value());
}

Status GtkShell::set_background_color(const std::string& label, Rgba color) {
  Result<Impl::Win*> w = impl_->window_for("set_background_color", label);
  if (!w.ok()) return err(w.error());
  return impl_->apply_background(*w.value(), color);
}

Status GtkShell::on_window_event(const std::string& label, WindowEventHandler handler) {
  Result<Impl::Win*> w = impl_->window_for("on_window_event", label);
  if (!w.ok()) return err(w.error());
  w.value()->handler = std::move(handler);
  return {};
}

Status GtkShell::close(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("close", label);
  if (!w.ok()) return err(w.error());
  impl_->trace("window " + label + " close requested");
  impl_->request_close(label);
  return {};
}

Status GtkShell::maximize(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("maximize", label);
  if (!w.ok()) return err(w.error());
  gtk_window_maximize(GTK_WINDOW(w.value()->window));
  return {};
}

Status GtkShell::unmaximize(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("unmaximize", label);
  if (!w.ok()) return err(w.error());
  gtk_window_unmaximize(GTK_WINDOW(w.value()->window));
  return {};
}

Status GtkShell::toggle_maximize(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("toggle_maximize", label);
  if (!w.ok()) return err(w.error());
  GtkWindow* win = GTK_WINDOW(w.value()->window);
  if (gtk_window_is_maximized(win)) {
    gtk_window_unmaximize(win);
  } else {
    gtk_window_maximize(win);
  }
  return {};
}

Result<bool> GtkShell::is_maximized(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("is_maximized", label);
  if (!w.ok()) return err(w.error());
  return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(w.value()->window)));
}

Result<bool> GtkShell::is_focused(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("is_focused", label);
  if (!w.ok()) return err(w.error());
  return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w.value()->window)));
}

Result<std::string> GtkShell::title(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("title", label);
  if (!w.ok()) return err(w.error());
  const char* t = gtk_window_get_title(GTK_WINDOW(w.value()->window));
  return std::string(t ? t : "");
}

Status GtkShell::start_dragging(const std::string& label) {
  Result<Impl::Win*> w = impl_->window_for("start_dragging", label);
  if (!w.ok()) return err(w.error());
  const GdkEvent* press = w.value()->last_press;
  if (!press) return err("no mouse press on window " + label + " to drag from");
  const GdkEventButton& b = press->button;
  gtk_window_begin_move_drag(GTK_WINDOW(w.value()->window), static_cast<int>(b.button),
                             static_cast<int>(b.x_root), static_cast<int>(b.y_root), b.time);
  return {};
}

// ---- Dialogs and notifications -----------------------------------------------------------------

namespace {

struct FileDialogRun {
  GtkFileChooserNative* dialog = nullptr;
  std::function<void(GtkFileChooserNative*, gint)> on_response;
};

void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FileDialogRun> run(static_cast<FileDialogRun*>(data));
  run->on_response(GTK_FILE_CHOOSER_NATIVE(dialog), response);
  g_object_unref(dialog);
}

GtkFileChooserNative* make_file_dialog(GtkWindow* parent, const FileDialogOptions& o,
                                       GtkFileChooserAction action, const char* accept) {
  const char* title = o.title.empty() ? nullptr : o.title.c_str();
  GtkFileChooserNative* d = gtk_file_chooser_native_new(title, parent, action, accept, "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  for (const FileFilter& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : file_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
  }
  return d;
}

}  // namespace

void GtkShell::open_dialog(const std::string& parent_label, FileDialogOptions options,
                           std::function<void(Result<std::vector<std::string>>)> done) {
  Result<Impl::Win*> w = impl_->window_for("open_dialog", parent_label);
  if (!w.ok()) {
    // Answered later, on the event loop, as a dialog would be.
    post([done = std::move(done), e = w.error()] { done(err(e)); });
    return;
  }
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* d =
      make_file_dialog(GTK_WINDOW(w.value()->window), options, action, "_Open");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (!options.default_path.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(options.default_path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, options.default_path.c_str());
    }
  }
  auto* run = new FileDialogRun{d, [done](GtkFileChooserNative* dialog, gint response) {
                                  std::vector<std::string> paths;
                                  if (response == GTK_RESPONSE_ACCEPT) {
                                    GSList* files =
                                        gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                                    for (GSList* f = files; f; f = f->next) {
                                      paths.emplace_back(static_cast<char*>(f->data));
                                      g_free(f->data);
                                    }
                                    g_slist_free(files);
                                  }
                                  done(std::move(paths));
                                }};
  g_signal_connect(d, "response", G_CALLBACK(on_file_dialog_response), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

void GtkShell::save_dialog(const std::string& parent_label, FileDialogOptions options,
                           std::function<void(Result<std::optional<std::string>>)> done) {
  Result<Impl::Win*> w = impl_->window_for("save_dialog", parent_label);
  if (!w.ok()) {
    // Answered later, on the event loop, as a dialog would be.
    post([done = std::move(done), e = w.error()] { done(err(e)); });
    return;
  }
  GtkFileChooserNative* d = make_file_dialog(GTK_WINDOW(w.value()->window), options,
                                             GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!options.default_path.empty()) {
    const std::filesystem::path p(options.default_path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  auto* run = new FileDialogRun{d, [done](GtkFileChooserNative* dialog, gint response) {
                                  std::optional<std::string> path;
                                  if (response == GTK_RESPONSE_ACCEPT) {
                                    if (char* f =
                                            gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                                      path = f;
                                      g_free(f);
                                    }
                                  }
                                  done(std::move(path));
                                }};
  g_signal_connect(d, "response", G_CALLBACK(on_file_dialog_response), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

void GtkShell::message_dialog(const std::string& parent_label, const std::string& title,
                              const std::string& message, MessageKind kind,
                              std::function<void(Status)> done) {
  Result<Impl::Win*> w = impl_->window_for("message_dialog", parent_label);
  if (!w.ok()) {
    // Answered later, on the event loop, as a dialog would be.
    post([done = std::move(done), e = w.error()] { done(err(e)); });
    return;
  }
  const GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                              : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
  GtkWidget* d = gtk_message_dialog_new(
      GTK_WINDOW(w.value()->window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  auto* cb = new std::function<void(Status)>(std::move(done));
  g_signal_connect_data(
      d, "response",
      G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
        auto* f = static_cast<std::function<void(Status)>*>(data);
        auto call = std::move(*f);
        *f = nullptr;
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (call) call(Status{});
      }),
      cb, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(Status)>*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(d);
}

bool GtkShell::notifications_permitted() const {
  Impl& s = *impl_;
  s.require_ui("notifications_permitted");
  if (!s.notifications_on || !notify_is_initted()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (s.notify_server && now - s.notify_server->first < kNotifyServerRecheck) {
    return s.notify_server->second;
  }
  char* name = nullptr;
  const bool reachable = notify_get_server_info(&name, nullptr, nullptr, nullptr);
  g_free(name);
  s.notify_server = std::make_pair(now, reachable);
  return reachable;
}

Status GtkShell::notify(const std::string& title, const std::string& body) {
  Impl& s = *impl_;
  s.require_ui("notify");
  if (!s.notifications_on || !notify_is_initted()) {
    return err("notifications are not available on this desktop");
  }
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!shown) {
    const std::string text = gerror_text(error, "the notification server did not answer");
    if (error) g_error_free(error);
    s.notify_server = std::make_pair(std::chrono::steady_clock::now(), false);
    return err("notification not shown: " + text);
  }
  return {};
}

// ---- Tray ---------------------------------------------------------------------------------------

Status GtkShell::create_tray(TrayConfig config) {
  Impl& s = *impl_;
  s.require_ui("create_tray");
  std::optional<Image> icon = config.icon ? config.icon : default_window_icon();
  if (!icon) return err("the tray icon has no image");
  Result<std::filesystem::path> file = s.write_tray_icon(config.id, *icon);
  if (!file.ok()) return err("tray icon: " + file.error());

  Impl::Tray t;
  t.icon_file = file.value();
  const std::string icon_name = file.value().stem().string();
  t.indicator = app_indicator_new_with_path(config.id.c_str(), icon_name.c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                            file.value().parent_path().c_str());
  t.menu = gtk_menu_new();
  g_object_ref_sink(t.menu);
  for (const TrayMenuItem& item : config.menu) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(mi, item.enabled);
    g_object_set_data_full(G_OBJECT(mi), "orvela-tray", g_strdup(config.id.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(mi), "orvela-item", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(mi, "activate", G_CALLBACK(&Impl::on_tray_item), &s);
    gtk_menu_shell_append(GTK_MENU_SHELL(t.menu), mi);
  }
  gtk_widget_show_all(t.menu);
  app_indicator_set_menu(t.indicator, GTK_MENU(t.menu));
  app_indicator_set_title(t.indicator, config.tooltip.c_str());
  app_indicator_set_icon_full(t.indicator, icon_name.c_str(), config.tooltip.c_str());
  app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_ACTIVE);
  const std::string id = config.id;
  t.config = std::move(config);
  if (auto old = s.trays.find(id); old != s.trays.end()) s.release_tray(old->second);
  s.trays[id] = std::move(t);
  s.trace("tray " + id + " created");
  return {};
}

bool GtkShell::has_tray(const std::string& id) const {
  impl_->require_ui("has_tray");
  return impl_->trays.contains(id);
}

Status GtkShell::set_tray_icon(const std::string& id, const Image& icon) {
  Impl& s = *impl_;
  s.require_ui("set_tray_icon");
  auto it = s.trays.find(id);
  if (it == s.trays.end()) return err("tray not found: " + id);
  Result<std::filesystem::path> file = s.write_tray_icon(id, icon);
  if (!file.ok()) return err(file.error());
  Impl::Tray& t = it->second;
  app_indicator_set_icon_full(t.indicator, file.value().stem().string().c_str(),
                              t.config.tooltip.c_str());
  std::error_code ec;
  if (!t.icon_file.empty()) std::filesystem::remove(t.icon_file, ec);
  t.icon_file = file.value();
  return {};
}

// ---- For tests ----------------------------------------------------------------------------------

void GtkShell::run_page_script(const std::string& label, const std::string& body,
                               std::function<void(Result<std::string>)> done) {
  impl_->require_ui("run_page_script");
  impl_->run_page_script(label, body, std::move(done));
}

std::filesystem::path GtkShell::tray_icon_folder() const { return impl_->tray_folder; }

Result<std::string> GtkShell::page_uri(const std::string& label) const {
  Result<const Impl::Win*> w = std::as_const(*impl_).window_for("page_uri", label);
  if (!w.ok()) return err(w.error());
  const char* uri = webkit_web_view_get_uri(w.value()->view);
  return std::string(uri ? uri : "");
}

}  // namespace orvela::platform::linux_backend
