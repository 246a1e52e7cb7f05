// The simulated desktop: the windows facility and the model's top-level windows.
#include "platform/sim/sim_desktop.h"

#include "platform/sim/sim_desktop_internal.h"

namespace orvela::platform::sim {

namespace {

void prepare(std::vector<Control>& controls, uint32_t& next_id) {
  for (Control& c : controls) {
    c.id = next_id++;
    c.caret = utf8::count(c.text);
    c.all_selected = false;
    prepare(c.children, next_id);
  }
}

}  // namespace

// ---- Windows ------------------------------------------------------------------------------------

Found<WindowInfo> SimDesktop::foreground_window() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("foreground_window");
  ORVELA_SIM_FAIL(windows);
  if (!foreground_) return kNone;
  auto it = windows_.find(*foreground_);
  if (it == windows_.end()) return kNone;
  return it->second.info;
}

Found<WindowHandle> SimDesktop::foreground_handle() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("foreground_handle");
  ORVELA_SIM_FAIL(windows);
  if (!foreground_ || !windows_.contains(*foreground_)) return kNone;
  return *foreground_;
}

Found<WindowInfo> SimDesktop::window(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("window " + std::to_string(handle));
  ORVELA_SIM_FAIL(windows);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return kNone;
  return it->second.info;
}

Found<WindowHandle> SimDesktop::window_at(Point p) {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("window_at " + point_text(p));
  ORVELA_SIM_FAIL(windows);
  return Found<WindowHandle>::from(window_at_locked(p));
}

Found<WindowHandle> SimDesktop::root_window(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("root_window " + std::to_string(handle));
  ORVELA_SIM_FAIL(windows);
  if (!windows_.contains(handle)) return kNone;
  return handle;  // every simulated window is a top-level window
}

Found<WindowHandle> SimDesktop::owner_window(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("owner_window " + std::to_string(handle));
  ORVELA_SIM_FAIL(windows);
  auto it = windows_.find(handle);
  if (it == windows_.end() || it->second.info.owner == 0) return kNone;
  return it->second.info.owner;
}

Found<std::string> SimDesktop::window_title(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("window_title " + std::to_string(handle));
  ORVELA_SIM_FAIL(windows);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return kNone;
  return it->second.info.title;
}

Found<bool> SimDesktop::window_visible(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("window_visible " + std::to_string(handle));
  ORVELA_SIM_FAIL(windows);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return kNone;
  return it->second.info.visible;
}

uint32_t SimDesktop::own_process_id() {
  std::lock_guard<std::mutex> lock(mu_);
  return own_pid_;
}

Result<std::vector<WindowInfo>> SimDesktop::top_level_windows() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("top_level_windows");
  ORVELA_SIM_FAIL(windows);
  std::vector<WindowInfo> out;
  out.reserve(z_order_.size());
  for (const WindowHandle h : z_order_) out.push_back(windows_.at(h).info);
  return out;
}

Status SimDesktop::activate_window(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("activate_window " + std::to_string(handle));
  ORVELA_SIM_FAIL(windows);
  if (!activation_supported_) return err(std::string(kActivationNotSupported));
  auto it = windows_.find(handle);
  if (it == windows_.end()) return err("the window is gone");
  if (!it->second.info.visible) return err("the window is hidden");
  if (it->second.activatable) activate_locked(handle);
  return {};
}

bool SimDesktop::can_activate_windows() {
  std::lock_guard<std::mutex> lock(mu_);
  return activation_supported_;
}

void SimDesktop::set_activation_supported(bool supported) {
  std::lock_guard<std::mutex> lock(mu_);
  activation_supported_ = supported;
}

WindowHandle SimDesktop::open_window(WindowInfo window) {
  WindowSpec spec;
  spec.info = std::move(window);
  std::lock_guard<std::mutex> lock(mu_);
  return open_locked(std::move(spec));
}

WindowHandle SimDesktop::open_window(WindowSpec spec) {
  std::lock_guard<std::mutex> lock(mu_);
  return open_locked(std::move(spec));
}

WindowHandle SimDesktop::open_locked(WindowSpec spec) {
  if (spec.info.handle == 0) {
    while (windows_.contains(next_handle_)) next_handle_ += 4;
    spec.info.handle = next_handle_;
    next_handle_ += 4;
  }
  const WindowHandle h = spec.info.handle;
  if (spec.transient_for) {
    spec.info.owner = 0;
    for (const WindowHandle other : z_order_) {
      if (other == h) continue;
      if (auto o = windows_.find(other); o != windows_.end() && o->second.info.title == *spec.transient_for) {
        spec.info.owner = other;
        break;
      }
    }
  }
  if (!windows_.contains(h)) z_order_.insert(z_order_.begin(), h);
  Win w;
  w.info = std::move(spec.info);
  w.minimised = spec.minimised;
  w.activatable = spec.activatable;
  w.controls = std::move(spec.controls);
  w.on_key = std::move(spec.on_key);
  prepare(w.controls, next_control_id_);
  if (!spec.focus) {
    std::vector<Control*> order;
    collect_focusable(w.controls, order);
    if (!order.empty()) w.focus = order.front()->id;
  } else if (Control* c = find_by_key(w.controls, *spec.focus)) {
    w.focus = c->id;
  }
  windows_[h] = std::move(w);
  if (foreground_ == h && windows_.at(h).minimised) foreground_.reset();
  return h;
}

void SimDesktop::close_window(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  close_locked(handle);
}

void SimDesktop::close_locked(WindowHandle h) {
  windows_.erase(h);
  std::erase(z_order_, h);
  if (foreground_ == h) foreground_.reset();
  if (press_ && press_->window == h) press_.reset();
}

void SimDesktop::dismiss_window(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  dismiss_locked(handle);
}

void SimDesktop::dismiss_locked(WindowHandle h) {
  const bool was_foreground = foreground_ == h;
  close_locked(h);
  if (!was_foreground) return;
  if (const std::optional<WindowHandle> next = top_shown_locked()) activate_locked(*next);
}

void SimDesktop::focus(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  activate_locked(handle);
}

void SimDesktop::activate_locked(WindowHandle h) {
  auto it = windows_.find(h);
  if (it == windows_.end()) {
    foreground_.reset();
    return;
  }
  it->second.minimised = false;
  foreground_ = h;
  std::erase(z_order_, h);
  z_order_.insert(z_order_.begin(), h);
}

void SimDesktop::clear_foreground() {
  std::lock_guard<std::mutex> lock(mu_);
  foreground_.reset();
}

void SimDesktop::set_title(WindowHandle handle, std::string title) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = windows_.find(handle); it != windows_.end()) it->second.info.title = std::move(title);
}

void SimDesktop::set_visible(WindowHandle handle, bool visible) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = windows_.find(handle); it != windows_.end()) it->second.info.visible = visible;
}

void SimDesktop::set_rect(WindowHandle handle, Rect rect) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = windows_.find(handle); it != windows_.end()) it->second.info.rect = rect;
}

void SimDesktop::set_minimised(WindowHandle handle, bool minimised) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return;
  it->second.minimised = minimised;
  if (minimised && foreground_ == handle) foreground_.reset();
}

std::optional<WindowHandle> SimDesktop::window_at_locked(Point p) const {
  for (const WindowHandle h : z_order_) {
    const Win& w = windows_.at(h);
    if (shown(w) && w.info.rect.contains(p)) return h;
  }
  return std::nullopt;
}

std::optional<WindowHandle> SimDesktop::top_shown_locked(WindowHandle except) const {
  for (const WindowHandle h : z_order_) {
    if (h != except && shown(windows_.at(h))) return h;
  }
  return std::nullopt;
}

std::optional<WindowHandle> SimDesktop::find_window_locked(std::string_view title) const {
  for (const WindowHandle h : z_order_) {
    if (windows_.at(h).info.title == title) return h;
  }
  return std::nullopt;
}

}  // namespace orvela::platform::sim
