#include "platform/sim/sim_shell.h"

#include <thread>
#include <utility>

#include "base/json/value.h"
#include "base/rt.h"

namespace orvela::platform::sim {

namespace {

std::string not_found(const std::string& label) { return "window not found: " + label; }

std::string flag(bool b) { return b ? "true" : "false"; }

std::string number(double v) { return json::to_compact(json::Value(v)); }

std::string image_text(const Image& icon) {
  return std::to_string(icon.width) + "x" + std::to_string(icon.height);
}

// The registry of InProcessInstanceLock: key -> the running instance's hand-over callback.
struct Registry {
  std::mutex mu;
  std::map<std::string, SecondInstanceHandler> running;
};

Registry& registry() {
  static Registry* const r = new Registry();
  return *r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

InProcessInstanceLock::InProcessInstanceLock(std::string key) : key_(std::move(key)) {}

InProcessInstanceLock::~InProcessInstanceLock() {
  if (!holder_) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.running.erase(key_);
}

Result<bool> InProcessInstanceLock::acquire(const std::vector<std::string>& args,
                                            const std::string& cwd,
                                            SecondInstanceHandler on_second) {
  SecondInstanceHandler running;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.running.find(key_);
    if (it == r.running.end()) {
      r.running.emplace(key_, std::move(on_second));
      holder_ = true;
      return true;
    }
    running = it->second;
  }
  if (running) running(args, cwd);
  return false;
}

// ---------------------------------------------------------------------------------------------

SimShell::SimShell(SimShellOptions options)
    : options_(std::move(options)), ui_thread_(std::this_thread::get_id()) {}

SimShell::~SimShell() {
  // Queued tasks go first, outside the lock: a thread waiting in on_ui wakes up with nothing.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    loop_ended_ = true;
    dropped.swap(tasks_);
  }
}

void SimShell::record(std::string call) {
  calls_.push_back(std::move(call));
  while (calls_.size() > options_.log_limit) calls_.pop_front();
}

void SimShell::require_ui_locked(const std::string& op) const {
  if (std::this_thread::get_id() != ui_thread_) {
    rt::panic("shell operation `" + op + "` called off the UI thread");
  }
}

void SimShell::require_ui(const std::string& op) const {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked(op);
}

void SimShell::claim_ui_locked(const char* how) {
  const std::thread::id me = std::this_thread::get_id();
  if (running_ && me != ui_thread_) {
    rt::panic(std::string(how) + " called while the event loop runs on another thread");
  }
  ui_thread_ = me;
}

void SimShell::enqueue(std::unique_lock<std::mutex>& lock, std::function<void()> task) {
  if (loop_ended_) {
    lock.unlock();
    task = nullptr;  // destroyed outside the lock, without running
    return;
  }
  tasks_.push_back(std::move(task));
  // Woken under the lock: once the task is seen queued, the shell may go (its end drops the task
  // and wakes the caller's waiter), and nothing here may touch it after that.
  cv_.notify_all();
  lock.unlock();
}

void SimShell::post(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mu_);
  enqueue(lock, std::move(task));
}

bool SimShell::on_ui_thread() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::this_thread::get_id() == ui_thread_;
}

std::optional<std::string> SimShell::failure(const std::string& op) const {
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

SimShell::Window* SimShell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const SimShell::Window* SimShell::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

Status SimShell::window_op(const std::string& op, const std::string& label,
                           const std::string& detail, const std::function<void(Window&)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked(op);
  record(op + " " + label + (detail.empty() ? "" : " " + detail));
  if (auto f = failure(op)) return err(*f);
  Window* w = find(label);
  if (!w) return err(not_found(label));
  change(*w);
  return {};
}

// ---- Events ---------------------------------------------------------------------------------

void SimShell::emit(const std::string& target, const std::string& event,
                    const std::string& payload_json) {
  std::vector<std::function<void(const EmittedEvent&)>> listeners;
  EmittedEvent e{target, event, payload_json};
  {
    // Logged and queued for delivery under one lock: the pages receive events in the order sent.
    std::unique_lock<std::mutex> lock(mu_);
    record((target.empty() ? "emit_all " : "emit_to " + target + " ") + event + " " + payload_json);
    events_.push_back(e);
    while (events_.size() > options_.log_limit) events_.pop_front();
    listeners = listeners_;
    enqueue(lock, [this, e] { deliver_event(e); });
  }
  for (const auto& l : listeners) l(e);
}

void SimShell::deliver_event(const EmittedEvent& e) {
  std::vector<std::function<void(const EmittedEvent&)>> listeners;
  {
    std::lock_guard<std::mutex> lock(mu_);
    listeners = delivery_listeners_;
  }
  for (const auto& l : listeners) l(e);
}

void SimShell::emit_all(const std::string& event, const std::string& payload_json) {
  emit("", event, payload_json);
}

void SimShell::emit_to(const std::string& label, const std::string& event,
                       const std::string& payload_json) {
  emit(label, event, payload_json);
}

void SimShell::add_event_listener(std::function<void(const EmittedEvent&)> listener) {
  std::lock_guard<std::mutex> lock(mu_);
  listeners_.push_back(std::move(listener));
}

void SimShell::add_delivery_listener(std::function<void(const EmittedEvent&)> listener) {
  std::lock_guard<std::mutex> lock(mu_);
  delivery_listeners_.push_back(std::move(listener));
}

// ---- Building and running -------------------------------------------------------------------

void SimShell::add_plugin(Plugin plugin) {
  std::lock_guard<std::mutex> lock(mu_);
  record("plugin " + plugin.name);
  plugins_.push_back(std::move(plugin));
}

void SimShell::manage_any(std::type_index type, std::shared_ptr<void> state) {
  std::lock_guard<std::mutex> lock(mu_);
  record("manage");
  managed_.emplace(type, std::move(state));  // a type already managed keeps its first value
}

std::shared_ptr<void> SimShell::managed_any(std::type_index type) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = managed_.find(type);
  return it == managed_.end() ? nullptr : it->second;
}

void SimShell::set_setup(SetupHook hook) {
  std::lock_guard<std::mutex> lock(mu_);
  record("setup");
  setup_ = std::move(hook);
}

void SimShell::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  record("invoke_handler");
  invoke_ = std::move(handler);
}

Result<BuildOutcome> SimShell::build(AppContext context) {
  SecondInstanceHandler on_second;
  bool single_instance = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    claim_ui_locked("build");
    record("build");
    if (auto f = failure("build")) return err(*f);
    rt::check(!built_, "application built twice");
    built_ = true;
    for (const Plugin& p : plugins_) {
      if (p.name == plugins::kSingleInstance) {
        single_instance = true;
        on_second = p.on_second_instance;
      }
    }
  }
  if (single_instance && options_.instance_lock) {
    Result<bool> primary = options_.instance_lock->acquire(options_.args, options_.cwd, on_second);
    if (!primary.ok()) return err(primary.error());
    if (!primary.value()) {
      std::lock_guard<std::mutex> lock(mu_);
      handed_over_ = true;
      record("handed over");
      return BuildOutcome::HandedOver;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Moved, not copied: the context is this call's own, and an icon is a quarter of a megabyte.
    default_icon_ = std::move(context.default_window_icon);
    for (const WindowConfig& c : context.windows) {
      record("create_window " + c.label);
      Window w;
      w.state.config = c;
      w.state.visible = c.visible;
      w.state.size = Size{c.width, c.height};
      w.state.always_on_top = c.always_on_top;
      w.state.monitor = options_.monitor;
      w.state.background_color = c.background_color;
      if (c.visible && c.focus) {
        for (auto& [label, other] : windows_) other.state.focused = false;
        w.state.focused = true;
      }
      if (windows_.emplace(c.label, std::move(w)).second) window_order_.push_back(c.label);
    }
  }
  SetupHook setup;
  {
    std::lock_guard<std::mutex> lock(mu_);
    setup = setup_;
  }
  if (setup) {
    Status s = setup();
    if (!s.ok()) rt::panic("Failed to setup app: " + s.error());
  }
  return BuildOutcome::Running;
}

int SimShell::run(RunEventHandler on_event) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    claim_ui_locked("run");
    running_ = true;
    record("run");
  }
  if (on_event) on_event(RunEvent::Ready);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return exit_requested_ || !tasks_.empty(); });
      if (exit_requested_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    task = nullptr;
  }
  {
    // The loop takes no more tasks: what is queued now, or posted later, never runs.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      loop_ended_ = true;
      dropped.swap(tasks_);
    }
  }
  if (on_event) on_event(RunEvent::ExitRequested);
  // The windows close as the application ends.
  std::vector<std::string> labels;
  {
    std::lock_guard<std::mutex> lock(mu_);
    labels = window_order_;
  }
  for (const std::string& label : labels) {
    if (!has_window(label)) continue;
    WindowEvent close(WindowEventKind::CloseRequested);
    fire_window_event(label, close);
    destroy_window(label);
  }
  if (on_event) on_event(RunEvent::Exit);
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
  record("exit event");
  return exit_code_.value_or(0);
}

void SimShell::exit(int code) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    require_ui_locked("exit");
    record("exit " + std::to_string(code));
    if (!exit_requested_) {
      exit_requested_ = true;
      exit_code_ = code;
    }
  }
  cv_.notify_all();
}

std::optional<Image> SimShell::default_window_icon() const {
  std::lock_guard<std::mutex> lock(mu_);
  return default_icon_;
}

bool SimShell::exit_requested() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exit_requested_;
}

std::optional<int> SimShell::exit_code() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exit_code_;
}

bool SimShell::handed_over() const {
  std::lock_guard<std::mutex> lock(mu_);
  return handed_over_;
}

size_t SimShell::queued_tasks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_.size();
}

size_t SimShell::run_pending() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    claim_ui_locked("run_pending");
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    t();
    t = nullptr;
  }
  return tasks.size();
}

bool SimShell::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::lock_guard<std::mutex> lock(mu_);
    claim_ui_locked("run_until");
  }
  for (;;) {
    if (done()) return true;
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!cv_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  return done();
}

// ---- Simulation -----------------------------------------------------------------------------

void SimShell::deliver(ipc::Call call, ipc::Responder respond) {
  InvokeHandler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    handler = invoke_;
  }
  const std::string name = call.cmd;
  if (!handler || !handler(std::move(call), respond)) {
    respond(ipc::Reply::reject(ipc::not_found_text(name)));
  }
}

void SimShell::invoke(ipc::Call call, ipc::Responder respond) {
  post([this, call = std::move(call), respond = std::move(respond)]() mutable {
    deliver(std::move(call), std::move(respond));
  });
}

void SimShell::invoke_now(ipc::Call call, ipc::Responder respond) {
  require_ui("invoke_now");
  deliver(std::move(call), std::move(respond));
}

void SimShell::fire_window_event(const std::string& label, WindowEvent& event) {
  WindowEventHandler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const Window* w = find(label);
    if (!w) return;
    handler = w->handler;
  }
  if (handler) handler(event);
}

void SimShell::request_close(const std::string& label) {
  post([this, label] {
    {
      std::lock_guard<std::mutex> lock(mu_);
      record("user closes " + label);
      if (!find(label)) return;
    }
    WindowEvent close(WindowEventKind::CloseRequested);
    fire_window_event(label, close);
    if (!close.close_prevented()) destroy_window(label);
  });
}

void SimShell::destroy_window(const std::string& label) {
  WindowEventHandler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    require_ui_locked("destroy_window");
    Window* w = find(label);
    if (!w) return;
    record("destroy " + label);
    handler = std::move(w->handler);
    windows_.erase(label);
    std::erase(window_order_, label);
  }
  if (handler) {
    WindowEvent destroyed(WindowEventKind::Destroyed);
    handler(destroyed);
  }
}

void SimShell::tray_icon_event(const std::string& id, TrayIconEvent event) {
  post([this, id, event] {
    std::function<void(const TrayIconEvent&)> handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = trays_.find(id);
      if (it == trays_.end()) return;
      Tray& t = it->second;
      const bool release_click =
          event.kind == TrayIconEvent::Kind::Click && event.state == ButtonState::Up;
      if (release_click && (event.button == MouseButton::Right ||
                            (event.button == MouseButton::Left && t.state.show_menu_on_left_click))) {
        ++t.state.menu_shown;
        record("tray menu shown " + id);
      }
      handler = t.config.on_icon_event;
    }
    if (handler) handler(event);
  });
}

void SimShell::tray_menu_select(const std::string& id, const std::string& item_id) {
  post([this, id, item_id] {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = trays_.find(id);
      if (it == trays_.end()) return;
      record("tray menu select " + id + " " + item_id);
      handler = it->second.config.on_menu_event;
    }
    if (handler) handler(item_id);
  });
}

// ---- Windows --------------------------------------------------------------------------------

bool SimShell::has_window(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked("has_window");
  return find(label) != nullptr;
}

Status SimShell::show(const std::string& label) {
  return window_op("show", label, "", [](Window& w) { w.state.visible = true; });
}

Status SimShell::hide(const std::string& label) {
  return window_op("hide", label, "", [](Window& w) {
    w.state.visible = false;
    w.state.focused = false;
  });
}

Status SimShell::set_focus(const std::string& label) {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked("set_focus");
  record("set_focus " + label);
  if (auto f = failure("set_focus")) return err(*f);
  Window* w = find(label);
  if (!w) return err(not_found(label));
  for (auto& [other_label, other] : windows_) other.state.focused = false;
  w->state.focused = true;
  return {};
}

Status SimShell::minimize(const std::string& label) {
  return window_op("minimize", label, "", [](Window& w) {
    w.state.minimized = true;
    w.state.focused = false;
  });
}

Status SimShell::unminimize(const std::string& label) {
  return window_op("unminimize", label, "", [](Window& w) { w.state.minimized = false; });
}

Result<bool> SimShell::is_visible(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked("is_visible");
  if (auto f = failure("is_visible")) return err(*f);
  const Window* w = find(label);
  if (!w) return err(not_found(label));
  return w->state.visible;
}

Result<bool> SimShell::is_minimized(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked("is_minimized");
  if (auto f = failure("is_minimized")) return err(*f);
  const Window* w = find(label);
  if (!w) return err(not_found(label));
  return w->state.minimized;
}

Result<Position> SimShell::position(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked("position");
  if (auto f = failure("position")) return err(*f);
  const Window* w = find(label);
  if (!w) return err(not_found(label));
  return w->state.position;
}

Status SimShell::set_position(const std::string& label, Position position) {
  return window_op("set_position", label, number(position.x) + "," + number(position.y),
                   [&](Window& w) { w.state.position = position; });
}

Result<Size> SimShell::size(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked("size");
  if (auto f = failure("size")) return err(*f);
  const Window* w = find(label);
  if (!w) return err(not_found(label));
  return w->state.size;
}

Status SimShell::set_size(const std::string& label, Size size) {
  bool changed = false;
  Status s = window_op("set_size", label, number(size.width) + "x" + number(size.height),
                       [&](Window& w) {
                         changed = !(w.state.size == size);
                         w.state.size = size;
                         w.state.maximized = false;
                       });
  // Like a window system, only a change of size is reported.
  if (s.ok() && changed) emit_resized(label, size);
  return s;
}

void SimShell::emit_resized(const std::string& label, Size size) {
  emit(label, kResizedEvent,
       "{\"width\":" + number(size.width) + ",\"height\":" + number(size.height) + "}");
}

Status SimShell::close(const std::string& label) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    require_ui_locked("close");
    record("close " + label);
    if (auto f = failure("close")) return err(*f);
    if (!find(label)) return err(not_found(label));
  }
  WindowEvent close(WindowEventKind::CloseRequested);
  fire_window_event(label, close);
  if (!close.close_prevented()) destroy_window(label);
  return {};
}

Status SimShell::maximize(const std::string& label) {
  std::optional<Size> resized;
  Status s = window_op("maximize", label, "", [&](Window& w) {
    if (w.state.maximized) return;
    w.state.maximized = true;
    w.state.restored_size = w.state.size;
    if (w.state.monitor) {
      const double scale = w.state.monitor->scale_factor > 0 ? w.state.monitor->scale_factor : 1.0;
      w.state.size = Size{w.state.monitor->width / scale, w.state.monitor->height / scale};
    }
    resized = w.state.size;
  });
  if (s.ok() && resized) emit_resized(label, *resized);
  return s;
}

Status SimShell::unmaximize(const std::string& label) {
  std::optional<Size> resized;
  Status s = window_op("unmaximize", label, "", [&](Window& w) {
    if (!w.state.maximized) return;
    w.state.maximized = false;
    w.state.size = w.state.restored_size;
    resized = w.state.size;
  });
  if (s.ok() && resized) emit_resized(label, *resized);
  return s;
}

Status SimShell::toggle_maximize(const std::string& label) {
  Result<bool> maximized = is_maximized(label);
  if (!maximized.ok()) return err(maximized.error());
  return *maximized ? unmaximize(label) : maximize(label);
}

Result<bool> SimShell::is_maximized(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked("is_maximized");
  if (auto f = failure("is_maximized")) return err(*f);
  const Window* w = find(label);
  if (!w) return err(not_found(label));
  return w->state.maximized;
}

Result<bool> SimShell::is_focused(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked("is_focused");
  if (auto f = failure("is_focused")) return err(*f);
  const Window* w = find(label);
  if (!w) return err(not_found(label));
  return w->state.focused;
}

Result<std::string> SimShell::title(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked("title");
  if (auto f = failure("title")) return err(*f);
  const Window* w = find(label);
  if (!w) return err(not_found(label));
  return w->state.config.title;
}

Status SimShell::start_dragging(const std::string& label) {
  return window_op("start_dragging", label, "", [](Window& w) { ++w.state.drags; });
}

void SimShell::open_dialog(const std::string& parent_label, FileDialogOptions options,
                           std::function<void(Result<std::vector<std::string>>)> done) {
  Result<std::vector<std::string>> answer = std::vector<std::string>{};
  {
    std::lock_guard<std::mutex> lock(mu_);
    require_ui_locked("open_dialog");
    record("open_dialog " + parent_label + " " + options.title);
    if (auto f = failure("open_dialog")) {
      answer = err(*f);
    } else if (!open_answers_.empty()) {
      answer = std::move(open_answers_.front());
      open_answers_.pop_front();
    }
  }
  // The dialog answers later, like a person choosing: on the event loop.
  post([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

void SimShell::save_dialog(const std::string& parent_label, FileDialogOptions options,
                           std::function<void(Result<std::optional<std::string>>)> done) {
  Result<std::optional<std::string>> answer = std::optional<std::string>{};
  {
    std::lock_guard<std::mutex> lock(mu_);
    require_ui_locked("save_dialog");
    record("save_dialog " + parent_label + " " + options.title);
    if (auto f = failure("save_dialog")) {
      answer = err(*f);
    } else if (!save_answers_.empty()) {
      answer = std::move(save_answers_.front());
      save_answers_.pop_front();
    }
  }
  post([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

void SimShell::message_dialog(const std::string& parent_label, const std::string& title,
                              const std::string& message, MessageKind kind,
                              std::function<void(Status)> done) {
  Status answer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    require_ui_locked("message_dialog");
    const char* kind_text = kind == MessageKind::Error     ? "error"
                            : kind == MessageKind::Warning ? "warning"
                                                           : "info";
    record("message_dialog " + parent_label + " " + kind_text + " " + title + ": " + message);
    if (auto f = failure("message_dialog")) answer = err(*f);
  }
  post([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

bool SimShell::notifications_permitted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return notifications_permitted_;
}

Status SimShell::notify(const std::string& title, const std::string& body) {
  std::lock_guard<std::mutex> lock(mu_);
  record("notify " + title);
  if (auto f = failure("notify")) return err(*f);
  if (!notifications_permitted_) return err("notifications are not permitted");
  notifications_.push_back(SentNotification{title, body});
  while (notifications_.size() > options_.log_limit) notifications_.pop_front();
  return {};
}

void SimShell::restart() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    require_ui_locked("restart");
    record("restart");
    restart_requested_ = true;
  }
  exit(0);
}

bool SimShell::restart_requested() const {
  std::lock_guard<std::mutex> lock(mu_);
  return restart_requested_;
}

void SimShell::script_open_dialog(Result<std::vector<std::string>> answer) {
  std::lock_guard<std::mutex> lock(mu_);
  open_answers_.push_back(std::move(answer));
}

void SimShell::script_save_dialog(Result<std::optional<std::string>> answer) {
  std::lock_guard<std::mutex> lock(mu_);
  save_answers_.push_back(std::move(answer));
}

std::vector<SentNotification> SimShell::notifications() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {notifications_.begin(), notifications_.end()};
}

void SimShell::set_notifications_permitted(bool permitted) {
  std::lock_guard<std::mutex> lock(mu_);
  notifications_permitted_ = permitted;
}

Status SimShell::set_always_on_top(const std::string& label, bool on_top) {
  return window_op("set_always_on_top", label, flag(on_top),
                   [&](Window& w) { w.state.always_on_top = on_top; });
}

Status SimShell::apply_pill_style(const std::string& label) {
  return window_op("apply_pill_style", label, "", [](Window& w) {
    w.state.pill_style = true;
    w.state.always_on_top = true;
    ++w.state.pill_style_applied;
  });
}

Status SimShell::set_ignore_cursor_events(const std::string& label, bool ignore) {
  return window_op("set_ignore_cursor_events", label, flag(ignore),
                   [&](Window& w) { w.state.ignore_cursor_events = ignore; });
}

Result<std::optional<Monitor>> SimShell::current_monitor(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked("current_monitor");
  if (auto f = failure("current_monitor")) return err(*f);
  const Window* w = find(label);
  if (!w) return err(not_found(label));
  return w->state.monitor;
}

void SimShell::set_monitor(const std::string& label, std::optional<Monitor> monitor) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Window* w = find(label)) w->state.monitor = monitor;
}

Status SimShell::set_icon(const std::string& label, const Image& icon) {
  return window_op("set_icon", label, image_text(icon), [&](Window& w) { w.state.icon = icon; });
}

Status SimShell::set_taskbar_icon(const std::string& label, const Image& icon) {
  return window_op("set_taskbar_icon", label, image_text(icon), [&](Window& w) {
    if (w.state.taskbar_icon) ++w.state.taskbar_icons_released;
    w.state.taskbar_icon = icon;
  });
}

Status SimShell::set_background_color(const std::string& label, Rgba color) {
  const std::string detail = std::to_string(color.r) + "," + std::to_string(color.g) + "," +
                             std::to_string(color.b) + "," + std::to_string(color.a);
  return window_op("set_background_color", label, detail,
                   [&](Window& w) { w.state.background_color = color; });
}

Status SimShell::on_window_event(const std::string& label, WindowEventHandler handler) {
  return window_op("on_window_event", label, "", [&](Window& w) {
    w.handler = std::move(handler);
    w.state.has_event_handler = static_cast<bool>(w.handler);
  });
}

void SimShell::add_window(WindowConfig config) {
  std::lock_guard<std::mutex> lock(mu_);
  Window w;
  w.state.config = config;
  w.state.visible = config.visible;
  w.state.size = Size{config.width, config.height};
  w.state.monitor = options_.monitor;
  const std::string label = config.label;
  if (windows_.emplace(label, std::move(w)).second) window_order_.push_back(label);
}

// ---- Tray -----------------------------------------------------------------------------------

Status SimShell::create_tray(TrayConfig config) {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked("create_tray");
  record("create_tray " + config.id);
  if (auto f = failure("create_tray")) return err(*f);
  Tray t;
  t.state.id = config.id;
  t.state.tooltip = config.tooltip;
  t.state.icon = std::move(config.icon);  // the tray's own; the rest of its settings kept below
  t.state.menu = config.menu;
  t.state.show_menu_on_left_click = config.show_menu_on_left_click;
  const std::string id = config.id;
  t.config = std::move(config);
  trays_[id] = std::move(t);
  return {};
}

bool SimShell::has_tray(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked("has_tray");
  return trays_.contains(id);
}

Status SimShell::set_tray_icon(const std::string& id, const Image& icon) {
  std::lock_guard<std::mutex> lock(mu_);
  require_ui_locked("set_tray_icon");
  record("set_tray_icon " + id + " " + image_text(icon));
  if (auto f = failure("set_tray_icon")) return err(*f);
  auto it = trays_.find(id);
  if (it == trays_.end()) return err("tray not found: " + id);
  it->second.state.icon = icon;
  return {};
}

// ---- Inspection -----------------------------------------------------------------------------

std::vector<std::string> SimShell::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<std::string>(calls_.begin(), calls_.end());
}

void SimShell::clear_calls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

std::vector<EmittedEvent> SimShell::events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<EmittedEvent>(events_.begin(), events_.end());
}

std::vector<std::string> SimShell::plugins() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const Plugin& p : plugins_) out.push_back(p.name);
  return out;
}

std::optional<WindowState> SimShell::window(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Window* w = find(label);
  if (!w) return std::nullopt;
  return w->state;
}

std::optional<TrayState> SimShell::tray(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second.state;
}

void SimShell::set_failure(const std::string& op, std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (text) {
    failures_[op] = *text;
  } else {
    failures_.erase(op);
  }
}

}  // namespace orvela::platform::sim
