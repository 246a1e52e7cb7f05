// The shell's core: the switches from the environment, the display, the task queue and the event
// loop, build and run, exit and restart; the other parts are in gtk_*.cpp (gtk_shell_impl.h).
#include "platform/linux/gtk_shell.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/fs.h"
#include "platform/linux/gtk_shell_impl.h"

namespace orvela::platform::linux_backend {

namespace gtk_detail {

std::string not_found(const std::string& label) { return "window not found: " + label; }

std::string json_string(std::string_view s) { return json::to_compact(json::Value(s)); }

std::string reply_text(const ipc::Reply& r) {
  if (r.ok) return "{\"ok\":" + (r.body.empty() ? std::string("null") : r.body) + "}";
  return "{\"err\":" + json_string(r.body) + "}";
}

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

}  // namespace gtk_detail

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
  gtk_detail::choose_page_drawing();
  return {};
}

// ---- Test action ------------------------------------------------------------------------------

void GtkShell::Impl::maybe_smoke_action() {
  if (options.smoke_command.empty() || smoke_action_sent || !main_shown || !main_loaded) return;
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

void GtkShell::Impl::tell_main_page_loaded() {
  if (main_ready_told || !options.on_main_page_loaded) return;
  main_ready_told = true;
  std::weak_ptr<Impl> weak = weak_from_this();
  options.on_main_page_loaded(
      [weak](const std::string& label, const std::string& body,
             std::function<void(Result<std::string>)> done) {
        if (auto self = weak.lock()) {
          self->run_page_script(label, body, std::move(done));
        } else {
          done(err("the shell is gone"));
        }
      });
}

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
  s.start_notifications(notifications, context.package.product_name);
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
