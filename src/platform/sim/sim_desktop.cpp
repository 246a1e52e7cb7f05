// The simulated desktop: the model (scenes, controls, applications, launches), the failure
// switches and the call log. Each facility is in a file of its own (sim_desktop_*.cpp).
#include "platform/sim/sim_desktop.h"

#include <algorithm>

#include "base/utf8.h"
#include "platform/sim/sim_desktop_internal.h"

namespace orvela::platform::sim {

namespace {

constexpr size_t kMaxLaunches = 1024;

}  // namespace

SimDesktop::SimDesktop(uint32_t own_process_id)
    : own_pid_(own_process_id), awake_(std::make_shared<AwakeCount>()) {}

SimDesktop::~SimDesktop() = default;

void SimDesktop::set_failure(Facility facility, std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (error) {
    failures_[facility] = std::move(*error);
  } else {
    failures_.erase(facility);
  }
}

std::optional<std::string> SimDesktop::failure_locked(Facility f) const {
  auto it = failures_.find(f);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

void SimDesktop::note_locked(std::string call) {
  calls_.push_back(std::move(call));
  while (calls_.size() > kMaxCalls) calls_.pop_front();
}

std::vector<std::string> SimDesktop::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<std::string>(calls_.begin(), calls_.end());
}

void SimDesktop::clear_calls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

// ---- The model ----------------------------------------------------------------------------------

std::vector<WindowHandle> SimDesktop::load_scene(Scene scene) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_.clear();
  z_order_.clear();
  foreground_.reset();
  press_.reset();
  keys_down_.clear();
  caps_lock_ = false;
  pending_high_ = 0;
  launches_.clear();
  applications_ = std::move(scene.applications);
  screen_width_ = scene.screen.width;
  screen_height_ = scene.screen.height;
  dpi_ = scene.screen.dpi;
  monitor_count_ = scene.screen.monitors;
  text_scale_ = std::clamp<uint32_t>(scene.screen.text_scale, 1, 4);
  next_pid_ = kFirstScenePid;
  std::map<std::string, uint32_t> pids;
  std::vector<WindowHandle> handles;
  for (WindowSpec& spec : scene.windows) {
    if (spec.info.process_id == 0) {
      if (spec.info.exe_path.empty()) {
        spec.info.process_id = next_pid_++;
      } else {
        auto [it, added] = pids.emplace(spec.info.exe_path, next_pid_);
        if (added) ++next_pid_;
        spec.info.process_id = it->second;
      }
    }
    handles.push_back(open_locked(std::move(spec)));
  }
  if (scene.foreground && *scene.foreground < handles.size()) activate_locked(handles[*scene.foreground]);
  return handles;
}

void SimDesktop::add_application(AppSpec app) {
  std::lock_guard<std::mutex> lock(mu_);
  applications_.push_back(std::move(app));
}

std::optional<std::string> SimDesktop::application_for(std::string_view program) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const AppSpec& app : applications_) {
    if (app_matches(app, program)) return app.exe_path;
  }
  return std::nullopt;
}

ControlView SimDesktop::view_of(const Win& w, const Control& c) const {
  const Rect client = client_rect(w.info.rect, text_scale_);
  ControlView v;
  v.id = c.id;
  v.control_type = c.control_type;
  v.name = c.name;
  v.automation_id = c.automation_id;
  v.text = c.text;
  v.rect = offset_rect(c.rect, client.left, client.top);
  v.password = c.password;
  v.focusable = is_focusable(c);
  v.enabled = c.enabled;
  v.visible = c.visible;
  v.checked = c.checked;
  v.multiline = is_multiline(c);
  v.accessible = c.accessible;
  v.picture = c.picture;
  v.focused = c.id == w.focus;
  v.caret = c.caret;
  for (const Control& child : c.children) v.children.push_back(view_of(w, child));
  return v;
}

WindowView SimDesktop::view_of(const Win& w) const {
  WindowView v;
  v.info = w.info;
  v.minimised = w.minimised;
  v.foreground = foreground_ == w.info.handle;
  for (const Control& c : w.controls) v.controls.push_back(view_of(w, c));
  return v;
}

std::vector<WindowView> SimDesktop::windows_in_z_order() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<WindowView> out;
  for (const WindowHandle h : z_order_) out.push_back(view_of(windows_.at(h)));
  return out;
}

std::optional<WindowView> SimDesktop::window_view(WindowHandle handle) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return std::nullopt;
  return view_of(it->second);
}

std::optional<WindowHandle> SimDesktop::find_window(std::string_view title) const {
  std::lock_guard<std::mutex> lock(mu_);
  return find_window_locked(title);
}

std::optional<ControlView> SimDesktop::find_control(WindowHandle handle, std::string_view key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return std::nullopt;
  // The search does not change the tree; it takes a mutable one to share one finder.
  Win& w = const_cast<Win&>(it->second);
  const Control* c = find_by_key(w.controls, key);
  if (!c) return std::nullopt;
  return view_of(w, *c);
}

std::optional<std::pair<WindowHandle, std::optional<ControlView>>> SimDesktop::focused_control() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!foreground_) return std::nullopt;
  auto it = windows_.find(*foreground_);
  if (it == windows_.end()) return std::nullopt;
  Win& w = const_cast<Win&>(it->second);
  const Control* c = w.focus ? find_by_id(w.controls, w.focus) : nullptr;
  if (!c) return std::make_pair(*foreground_, std::optional<ControlView>());
  return std::make_pair(*foreground_, std::optional<ControlView>(view_of(w, *c)));
}

bool SimDesktop::set_control_text(WindowHandle handle, std::string_view key, std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return false;
  Control* c = find_by_key(it->second.controls, key);
  if (!c) return false;
  c->text = bounded(text);
  c->caret = utf8::count(c->text);
  c->all_selected = false;
  return true;
}

bool SimDesktop::move_control(WindowHandle handle, std::string_view key, Point to) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return false;
  Control* c = find_by_key(it->second.controls, key);
  if (!c) return false;
  const int32_t dx = to.x - c->rect.left;
  const int32_t dy = to.y - c->rect.top;
  struct Mover {
    int32_t dx;
    int32_t dy;
    void move(Control& c) const {
      c.rect = offset_rect(c.rect, dx, dy);
      for (Control& child : c.children) move(child);
    }
  };
  Mover{dx, dy}.move(*c);
  return true;
}

bool SimDesktop::remove_control(WindowHandle handle, std::string_view key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return false;
  Win& w = it->second;
  Control* c = find_by_key(w.controls, key);
  if (!c) return false;
  const uint32_t id = c->id;
  if (w.focus != 0 && (w.focus == id || find_by_id(c->children, w.focus))) w.focus = 0;
  struct Remover {
    uint32_t id;
    bool remove(std::vector<Control>& controls) const {
      for (auto at = controls.begin(); at != controls.end(); ++at) {
        if (at->id == id) {
          controls.erase(at);
          return true;
        }
        if (remove(at->children)) return true;
      }
      return false;
    }
  };
  return Remover{id}.remove(w.controls);
}

Control* SimDesktop::control_at_locked(Win& w, Point p) {
  const Rect client = client_rect(w.info.rect, text_scale_);
  if (!client.contains(p)) return nullptr;
  // The topmost: children over their parent, later controls over earlier ones.
  struct Finder {
    const Rect& client;
    Point p;
    Control* find(std::vector<Control>& controls, const Rect& clip) {
      for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        if (!it->visible) continue;
        const Rect area = intersect(offset_rect(it->rect, client.left, client.top), clip);
        if (!area.contains(p)) continue;
        if (Control* child = find(it->children, area)) return child;
        return &*it;
      }
      return nullptr;
    }
  };
  return Finder{client, p}.find(w.controls, client);
}

void SimDesktop::set_launcher(Launcher launcher) {
  std::lock_guard<std::mutex> lock(mu_);
  launcher_ = std::move(launcher);
}

Result<ProcessId> SimDesktop::launch(const ProcessSpec& spec) {
  Launcher launcher;
  {
    std::lock_guard<std::mutex> lock(mu_);
    launcher = launcher_;
  }
  if (launcher) return launcher(spec);
  if (spec.program.empty()) return err("no program to start");
  ProcessId pid = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pid = next_pid_++;
  }
  (void)process_started(pid, spec);
  return pid;
}

std::vector<WindowHandle> SimDesktop::process_started(ProcessId pid, const ProcessSpec& spec) {
  std::lock_guard<std::mutex> lock(mu_);
  LaunchRecord record{pid, spec.program.string(), spec.args, {}};
  for (const AppSpec& app : applications_) {
    if (!app_matches(app, record.program)) continue;
    for (WindowSpec window : app.windows) {
      if (windows_.size() >= kMaxWindows) break;
      window.info.handle = 0;
      window.info.process_id = pid;
      if (window.info.exe_path.empty()) window.info.exe_path = app.exe_path;
      if (window.info.exe_name.empty()) window.info.exe_name = file_name_of(window.info.exe_path);
      record.windows.push_back(open_locked(std::move(window)));
    }
    if (!record.windows.empty()) activate_locked(record.windows.back());
    break;
  }
  note_locked("launch " + record.program);
  std::vector<WindowHandle> opened = record.windows;
  launches_.push_back(std::move(record));
  if (launches_.size() > kMaxLaunches) launches_.erase(launches_.begin());
  return opened;
}

std::vector<LaunchRecord> SimDesktop::launches() const {
  std::lock_guard<std::mutex> lock(mu_);
  return launches_;
}

void SimDesktop::run_launches(const std::vector<ProcessSpec>& launches) {
  for (const ProcessSpec& spec : launches) {
    Result<ProcessId> started = launch(spec);
    if (!started.ok()) {
      std::lock_guard<std::mutex> lock(mu_);
      note_locked("launch failed: " + spec.program.string() + ": " + started.error());
    }
  }
}

}  // namespace orvela::platform::sim
