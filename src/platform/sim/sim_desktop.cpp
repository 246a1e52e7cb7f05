#include "platform/sim/sim_desktop.h"

#include <algorithm>
#include <deque>

#include "base/fs.h"
#include "base/text.h"
#include "base/utf8.h"

namespace orvela::platform::sim {

struct SimDesktop::Hook {
  HookId id = 0;
  Callback callback;
  std::mutex call_mu;  // held while the callback runs: one event at a time
  bool removed = false;  // under call_mu
  std::atomic<std::thread::id> calling{};  // the thread inside the callback, if any
};

namespace {

// The events that one thread is handing out. An event played or injected from inside a hook
// callback waits in the queue until the current event has reached every hook, as input that a
// hook sends is queued behind the event being handled.
struct Delivery {
  const SimDesktop* desktop = nullptr;
  std::deque<InputEvent> queue;
};

thread_local Delivery* t_delivery = nullptr;

constexpr size_t kMaxCalls = 512;
constexpr size_t kMaxLaunches = 1024;

// ---- Control trees ------------------------------------------------------------------------------

Control* find_by_id(std::vector<Control>& controls, uint32_t id) {
  for (Control& c : controls) {
    if (c.id == id) return &c;
    if (Control* hit = find_by_id(c.children, id)) return hit;
  }
  return nullptr;
}

const Control* find_by_automation_id(const std::vector<Control>& controls, std::string_view id) {
  for (const Control& c : controls) {
    if (c.automation_id == id) return &c;
    if (const Control* hit = find_by_automation_id(c.children, id)) return hit;
  }
  return nullptr;
}

Control* find_by_field(std::vector<Control>& controls, std::string_view key, bool by_id) {
  for (Control& c : controls) {
    if ((by_id ? c.automation_id : c.name) == key) return &c;
    if (Control* hit = find_by_field(c.children, key, by_id)) return hit;
  }
  return nullptr;
}

// By automation id first, then by name; an empty key finds nothing.
Control* find_by_key(std::vector<Control>& controls, std::string_view key) {
  if (key.empty()) return nullptr;
  if (Control* c = find_by_field(controls, key, true)) return c;
  return find_by_field(controls, key, false);
}

// The focusable, enabled, visible controls in tree order (none below a hidden control).
void collect_focusable(std::vector<Control>& controls, std::vector<Control*>& out) {
  for (Control& c : controls) {
    if (!c.visible) continue;
    if (c.enabled && is_focusable(c)) out.push_back(&c);
    collect_focusable(c.children, out);
  }
}

// Element references: a window's is its handle; a control's is its desktop-wide id with the top
// bit set.
constexpr ElementRef kControlRefBit = ElementRef{1} << 63;
ElementRef control_ref(uint32_t id) { return kControlRefBit | id; }
bool is_control_ref(ElementRef ref) { return (ref & kControlRefBit) != 0; }
uint32_t control_id_of(ElementRef ref) {
  const ElementRef id = ref & ~kControlRefBit;
  return id > UINT32_MAX ? 0 : static_cast<uint32_t>(id);
}

// Whether a control is in the accessibility tree below its parent.
bool in_tree(const Control& c) { return c.visible && c.accessible; }

// The control types with the Invoke pattern.
bool is_invokable_type(int32_t type) {
  return type == control_type::kButton || type == control_type::kHyperlink || type == control_type::kMenuItem ||
         type == control_type::kSplitButton;
}

// Where a control lies in its window: the part of the screen its parents leave visible, and
// whether it and every parent are in the accessibility tree.
struct Place {
  Control* control = nullptr;
  Rect clip;
  bool in_tree = true;
};

bool place_of(std::vector<Control>& controls, uint32_t id, const Rect& client, const Rect& clip, bool parents_in_tree,
              Place& out) {
  if (id == 0) return false;
  for (Control& c : controls) {
    if (c.id == id) {
      out = Place{&c, clip, parents_in_tree && in_tree(c)};
      return true;
    }
    const Rect area = intersect(offset_rect(c.rect, client.left, client.top), clip);
    if (place_of(c.children, id, client, area, parents_in_tree && in_tree(c), out)) return true;
  }
  return false;
}

// The elements of a tree in pre-order.
void flatten(const ElementNode& node, std::vector<Element>& out) {
  out.push_back(node.element);
  for (const ElementNode& child : node.children) flatten(child, out);
}

void prepare(std::vector<Control>& controls, uint32_t& next_id) {
  for (Control& c : controls) {
    c.id = next_id++;
    c.caret = utf8::count(c.text);
    c.all_selected = false;
    prepare(c.children, next_id);
  }
}

// A text held to the model's bound, cut at a character boundary.
std::string bounded(std::string_view text) {
  return std::string(utf8::cut(text, SimDesktop::kMaxText));
}

std::string point_text(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// A short text of an input event for the call log.
std::string describe(const InputEvent& event) {
  if (const auto* k = std::get_if<KeyEvent>(&event)) {
    return std::string("key ") + std::to_string(k->vk) + (k->down ? " down" : " up");
  }
  const auto& m = std::get<MouseEvent>(event);
  switch (m.kind) {
    case MouseEvent::Kind::move: return "move " + point_text(m.at);
    case MouseEvent::Kind::button_down: return std::string("button ") + pointer_button_name(m.button) + " down";
    case MouseEvent::Kind::button_up: return std::string("button ") + pointer_button_name(m.button) + " up";
    case MouseEvent::Kind::wheel: return "wheel " + std::to_string(m.wheel_x) + "," + std::to_string(m.wheel_y);
  }
  return "?";
}

// ---- Edit fields --------------------------------------------------------------------------------

struct EditText {
  std::u32string chars;
  size_t caret;
};

EditText edit_text(const Control& c) {
  EditText e{utf8::decode(c.text), 0};
  e.caret = std::min(c.caret, e.chars.size());
  return e;
}

// Stores the edited text unless it would exceed the bound (then the edit is dropped).
void store(Control& c, const EditText& e) {
  std::string text = utf8::encode(e.chars);
  if (text.size() > SimDesktop::kMaxText) return;
  c.text = std::move(text);
  c.caret = e.caret;
  c.all_selected = false;
}

void insert(Control& c, std::u32string_view chars) {
  EditText e = edit_text(c);
  if (c.all_selected) {
    e.chars.clear();
    e.caret = 0;
  }
  e.chars.insert(e.caret, chars);
  e.caret += chars.size();
  store(c, e);
}

bool is_multiline(const Control& c) { return c.multiline || c.control_type == control_type::kDocument; }

}  // namespace

SimDesktop::SimDesktop(uint32_t own_process_id) : own_pid_(own_process_id) {}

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

#define ORVELA_SIM_FAIL(facility)                                          \
  do {                                                                     \
    if (auto e = failure_locked(Facility::facility)) return err(*e);       \
  } while (0)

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

// ---- Input acting on the model ------------------------------------------------------------------

void SimDesktop::apply(const InputEvent& event) {
  std::vector<ProcessSpec> launches;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Input on another desktop (a log-on or consent screen) does not reach the applications.
    if (failure_locked(Facility::session) || !input_desktop_ || *input_desktop_ != "Default") return;
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
      apply_key_locked(*key, launches);
    } else {
      apply_mouse_locked(std::get<MouseEvent>(event), launches);
    }
    track_focus_locked();
  }
  run_launches(launches);
}

void SimDesktop::apply_mouse_locked(const MouseEvent& m, std::vector<ProcessSpec>& launches) {
  if (m.kind == MouseEvent::Kind::button_down) {
    const std::optional<WindowHandle> h = window_at_locked(m.at);
    if (!h) {
      foreground_.reset();  // the desktop itself takes the activation
      press_.reset();
      return;
    }
    if (foreground_ != *h || z_order_.front() != *h) activate_locked(*h);
    Win& w = windows_.at(*h);
    Control* c = control_at_locked(w, m.at);
    if (m.button != PointerButton::left) {
      press_.reset();
      return;
    }
    press_ = Press{m.button, *h, c ? c->id : 0};
    if (c && c->enabled && is_focusable(*c)) {
      w.focus = c->id;
      c->caret = utf8::count(c->text);
      c->all_selected = false;
    }
    return;
  }
  if (m.kind == MouseEvent::Kind::button_up) {
    if (!press_ || press_->button != m.button) return;
    const Press press = *press_;
    press_.reset();
    if (press.control == 0 || window_at_locked(m.at) != press.window) return;
    Control* c = control_at_locked(windows_.at(press.window), m.at);
    if (c && c->id == press.control) click_locked(press.window, c->id, launches);
  }
}

void SimDesktop::click_locked(WindowHandle h, uint32_t control, std::vector<ProcessSpec>& launches) {
  auto it = windows_.find(h);
  if (it == windows_.end()) return;
  Control* c = find_by_id(it->second.controls, control);
  if (!c || !c->enabled) return;
  if (c->control_type == control_type::kCheckBox) c->checked = !c->checked;
  if (c->control_type == control_type::kRadioButton) c->checked = true;
  const std::vector<Effect> effects = c->on_click;  // the control may go with its window
  run_effects_locked(h, effects, launches);
}

char32_t SimDesktop::typed_char_locked(const KeyEvent& k) const {
  if (!k.down) return 0;
  if (k.vk == vk::kPacket) {
    const char16_t u = k.unicode;
    if (u >= 0xD800 && u < 0xDC00) return 0;  // the character comes with its low half
    if (u >= 0xDC00 && u < 0xE000) {
      if (pending_high_ == 0) return 0;
      return 0x10000 + ((static_cast<char32_t>(pending_high_) - 0xD800) << 10) + (u - 0xDC00);
    }
    return u;
  }
  bool shift = false;
  for (const uint32_t code : keys_down_) {
    if (code == k.vk) continue;
    switch (modifier_of(code)) {
      case Modifier::ctrl:
      case Modifier::alt:
      case Modifier::win: return 0;  // a shortcut
      case Modifier::shift: shift = true; break;
      case Modifier::none: break;
    }
  }
  if (modifier_of(k.vk) != Modifier::none) return 0;
  return char_for_key(k.vk, shift, caps_lock_);
}

void SimDesktop::apply_key_locked(const KeyEvent& k, std::vector<ProcessSpec>& launches) {
  if (!k.down) {
    std::erase(keys_down_, k.vk);
    return;
  }
  const bool repeat = std::find(keys_down_.begin(), keys_down_.end(), k.vk) != keys_down_.end();
  if (!repeat) keys_down_.push_back(k.vk);
  constexpr uint32_t kCapsLock = 0x14;
  if (k.vk == kCapsLock) {
    if (!repeat) caps_lock_ = !caps_lock_;
    return;
  }
  if (modifier_of(k.vk) != Modifier::none) return;
  const auto held = [&](Modifier m) {
    return std::any_of(keys_down_.begin(), keys_down_.end(), [&](uint32_t code) { return modifier_of(code) == m; });
  };
  const KeyCombo combo{k.vk, held(Modifier::ctrl), held(Modifier::alt), held(Modifier::shift), held(Modifier::win)};

  char32_t typed = 0;
  if (k.vk == vk::kPacket) {
    const char16_t u = k.unicode;
    if (u >= 0xD800 && u < 0xDC00) {
      pending_high_ = u;
      return;
    }
    if (u >= 0xDC00 && u < 0xE000) {
      if (pending_high_ == 0) return;
      typed = 0x10000 + ((static_cast<char32_t>(pending_high_) - 0xD800) << 10) + (u - 0xDC00);
    } else {
      typed = u;
    }
    pending_high_ = 0;
    if (typed == 0) return;
  } else if (!combo.ctrl && !combo.alt && !combo.win) {
    typed = char_for_key(k.vk, combo.shift, caps_lock_);
  }

  if (combo.alt && !combo.ctrl && k.vk == vk::kTab) {
    if (const std::optional<WindowHandle> next = top_shown_locked(foreground_.value_or(0))) activate_locked(*next);
    return;
  }
  if (!foreground_) return;
  const WindowHandle h = *foreground_;
  Win& w = windows_.at(h);
  Control* c = w.focus ? find_by_id(w.controls, w.focus) : nullptr;
  if (c && (!c->visible || !c->enabled)) c = nullptr;
  if (c) {
    if (k.vk != vk::kPacket) {
      for (const KeyReaction& r : c->on_key) {
        if (r.key == combo) {
          const std::vector<Effect> effects = r.effects;
          run_effects_locked(h, effects, launches);
          return;
        }
      }
    }
    if (is_editable_type(c->control_type)) {
      if (edit_key_locked(*c, combo, typed)) return;
    } else if (is_activatable_type(c->control_type) && !combo.ctrl && !combo.alt && !combo.shift && !combo.win &&
               (k.vk == vk::kReturn || k.vk == vk::kSpace)) {
      click_locked(h, c->id, launches);
      return;
    }
  }
  if (k.vk == vk::kTab && !combo.ctrl && !combo.alt && !combo.win) {
    std::vector<Control*> order;
    collect_focusable(w.controls, order);
    if (order.empty()) return;
    auto at = std::find(order.begin(), order.end(), c);
    size_t next = 0;
    if (at == order.end()) {
      next = combo.shift ? order.size() - 1 : 0;
    } else {
      const size_t i = static_cast<size_t>(at - order.begin());
      next = combo.shift ? (i + order.size() - 1) % order.size() : (i + 1) % order.size();
    }
    w.focus = order[next]->id;
    order[next]->all_selected = false;
    return;
  }
  for (const KeyReaction& r : w.on_key) {
    if (r.key == combo) {
      const std::vector<Effect> effects = r.effects;
      run_effects_locked(h, effects, launches);
      return;
    }
  }
}

bool SimDesktop::edit_key_locked(Control& c, const KeyCombo& combo, char32_t typed) {
  const bool plain = !combo.ctrl && !combo.alt && !combo.win;
  if (typed == U'\r' || typed == U'\n') {
    if (!is_multiline(c)) return true;  // a line break typed into one line is dropped
    insert(c, U"\n");
    return true;
  }
  if (typed != 0 && typed != U'\t') {
    insert(c, std::u32string(1, typed));
    return true;
  }
  EditText e = edit_text(c);
  if (plain && !combo.shift) {
    switch (combo.vk) {
      case vk::kBack:
        if (c.all_selected) {
          e.chars.clear();
          e.caret = 0;
        } else if (e.caret > 0) {
          e.chars.erase(e.caret - 1, 1);
          --e.caret;
        }
        store(c, e);
        return true;
      case vk::kDelete:
        if (c.all_selected) {
          e.chars.clear();
          e.caret = 0;
        } else if (e.caret < e.chars.size()) {
          e.chars.erase(e.caret, 1);
        }
        store(c, e);
        return true;
      case vk::kLeft:
        if (e.caret > 0) --e.caret;
        store(c, e);
        return true;
      case vk::kRight:
        if (e.caret < e.chars.size()) ++e.caret;
        store(c, e);
        return true;
      case 0x24: {  // Home: the start of the caret's line
        const size_t nl = e.caret == 0 ? std::u32string::npos : e.chars.rfind(U'\n', e.caret - 1);
        e.caret = nl == std::u32string::npos ? 0 : nl + 1;
        store(c, e);
        return true;
      }
      case 0x23: {  // End: the end of the caret's line
        const size_t nl = e.chars.find(U'\n', e.caret);
        e.caret = nl == std::u32string::npos ? e.chars.size() : nl;
        store(c, e);
        return true;
      }
      case vk::kReturn:
        if (!is_multiline(c)) return false;  // the window's reactions may take it
        insert(c, U"\n");
        return true;
      default:
        return false;
    }
  }
  if (combo.ctrl && !combo.alt && !combo.shift && !combo.win) {
    switch (combo.vk) {
      case 'A':
        c.all_selected = !c.text.empty();
        return true;
      case 'C':
        if (c.all_selected && !c.password) clipboard_ = c.text;
        return true;
      case 'X':
        if (c.all_selected && !c.password) {
          clipboard_ = c.text;
          store(c, EditText{});
        }
        return true;
      case 'V':
        if (clipboard_) {
          std::u32string paste = utf8::decode(*clipboard_);
          if (!is_multiline(c)) {
            paste = paste.substr(0, paste.find_first_of(U"\r\n"));
          } else {
            std::erase(paste, U'\r');
          }
          insert(c, paste);
        }
        return true;
      default:
        return false;
    }
  }
  return false;
}

void SimDesktop::run_effects_locked(WindowHandle h, const std::vector<Effect>& effects,
                                    std::vector<ProcessSpec>& launches) {
  for (const Effect& e : effects) {
    std::optional<WindowHandle> target = h;
    if (!e.window.empty()) target = find_window_locked(e.window);
    auto tw = target ? windows_.find(*target) : windows_.end();
    // The text an effect carries: its own, or the text of a control of the reacting window.
    auto value = [&]() -> std::string {
      if (!e.from) return e.text;
      auto rw = windows_.find(h);
      if (rw == windows_.end()) return {};
      const Control* from = find_by_key(rw->second.controls, *e.from);
      return from && !from->password ? from->text : std::string();
    };
    switch (e.kind) {
      case Effect::Kind::set_text:
      case Effect::Kind::append_text: {
        if (tw == windows_.end()) break;
        Control* c = find_by_key(tw->second.controls, e.control);
        if (!c) break;
        const std::string v = value();
        c->text = bounded(e.kind == Effect::Kind::set_text ? v : c->text + v);
        c->caret = utf8::count(c->text);
        c->all_selected = false;
        break;
      }
      case Effect::Kind::set_title:
        if (tw != windows_.end()) tw->second.info.title = bounded(e.text);
        break;
      case Effect::Kind::open_window: {
        if (!e.open || windows_.size() >= kMaxWindows) break;
        WindowSpec spec = *e.open;
        spec.info.handle = 0;
        if (spec.info.process_id == 0) {
          if (auto rw = windows_.find(h); rw != windows_.end()) {
            spec.info.process_id = rw->second.info.process_id;
            if (spec.info.exe_path.empty()) spec.info.exe_path = rw->second.info.exe_path;
            if (spec.info.exe_name.empty()) spec.info.exe_name = rw->second.info.exe_name;
          }
        }
        activate_locked(open_locked(std::move(spec)));
        break;
      }
      case Effect::Kind::close_window:
        if (tw != windows_.end()) dismiss_locked(tw->first);
        break;
      case Effect::Kind::focus_window:
        if (tw != windows_.end()) activate_locked(tw->first);
        break;
      case Effect::Kind::launch: {
        ProcessSpec spec;
        spec.program = e.program;
        spec.args = e.args;
        launches.push_back(std::move(spec));
        break;
      }
      case Effect::Kind::copy_to_clipboard:
        clipboard_ = value();
        break;
      case Effect::Kind::set_focus: {
        if (tw == windows_.end()) break;
        if (Control* c = find_by_key(tw->second.controls, e.control)) tw->second.focus = c->id;
        break;
      }
    }
  }
}

// ---- Input hook ---------------------------------------------------------------------------------

Result<HookId> SimDesktop::install_hook(Callback callback) {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("install_hook");
  ORVELA_SIM_FAIL(input_hook);
  if (!callback) return err("no hook callback");
  auto hook = std::make_shared<Hook>();
  hook->id = next_hook_++;
  hook->callback = std::move(callback);
  hooks_.push_back(hook);
  return hook->id;
}

Status SimDesktop::uninstall_hook(HookId id) {
  std::shared_ptr<Hook> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    note_locked("uninstall_hook " + std::to_string(id));
    ORVELA_SIM_FAIL(input_hook);
    auto it = std::find_if(hooks_.begin(), hooks_.end(), [id](const auto& h) { return h->id == id; });
    if (it == hooks_.end()) return err("no hook " + std::to_string(id) + " is installed");
    hook = *it;
    hooks_.erase(it);
  }
  if (hook->calling.load() == std::this_thread::get_id()) {
    hook->removed = true;  // this thread holds call_mu: it is inside the callback
  } else {
    std::lock_guard<std::mutex> call(hook->call_mu);  // waits for a running callback
    hook->removed = true;
  }
  return {};
}

void SimDesktop::dispatch(const InputEvent& event) {
  std::vector<std::shared_ptr<Hook>> hooks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hooks = hooks_;
  }
  for (const auto& hook : hooks) {
    std::lock_guard<std::mutex> call(hook->call_mu);
    if (hook->removed) continue;
    hook->calling.store(std::this_thread::get_id());
    hook->callback(event);
    hook->calling.store(std::thread::id());
  }
}

void SimDesktop::deliver(const InputEvent& event) {
  if (t_delivery != nullptr && t_delivery->desktop == this) {
    t_delivery->queue.push_back(event);
    return;
  }
  Delivery delivery{this, {event}};
  Delivery* const outer = t_delivery;
  t_delivery = &delivery;
  while (!delivery.queue.empty()) {
    InputEvent next = std::move(delivery.queue.front());
    delivery.queue.pop_front();
    if (auto* key = std::get_if<KeyEvent>(&next)) {
      // The character is the keyboard's state before the key acts on it, as the hooks see it.
      std::lock_guard<std::mutex> lock(mu_);
      key->typed = typed_char_locked(*key);
    }
    dispatch(next);
    apply(next);
  }
  t_delivery = outer;
}

void SimDesktop::play(InputEvent event) {
  if (auto* key = std::get_if<KeyEvent>(&event)) key->injected = false;
  if (auto* mouse = std::get_if<MouseEvent>(&event)) {
    mouse->injected = false;
    std::lock_guard<std::mutex> lock(mu_);
    pointer_ = mouse->at;
  }
  deliver(event);
}

Point SimDesktop::pointer() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pointer_;
}

bool SimDesktop::caps_lock() const {
  std::lock_guard<std::mutex> lock(mu_);
  return caps_lock_;
}

size_t SimDesktop::hook_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return hooks_.size();
}

std::vector<InputEvent> SimDesktop::injected_input() const {
  std::lock_guard<std::mutex> lock(mu_);
  return injected_;
}

void SimDesktop::clear_injected_input() {
  std::lock_guard<std::mutex> lock(mu_);
  injected_.clear();
}

// ---- Injector -----------------------------------------------------------------------------------

Status SimDesktop::inject(InputEvent event) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    note_locked("inject " + describe(event));
    ORVELA_SIM_FAIL(injector);
    if (auto* mouse = std::get_if<MouseEvent>(&event)) {
      if (mouse->kind == MouseEvent::Kind::move) pointer_ = mouse->at;
      mouse->at = pointer_;
    }
    injected_.push_back(event);
  }
  deliver(event);
  return {};
}

Status SimDesktop::send_key(uint32_t vk, bool down) {
  return inject(KeyEvent{.vk = vk, .down = down, .injected = true});
}

Status SimDesktop::send_text(std::string_view utf8) {
  if (!fs::is_utf8(utf8)) return err("the text is not valid UTF-8");
  std::vector<KeyEvent> keys;
  for (const char16_t unit : text::to_utf16(utf8)) {
    keys.push_back(KeyEvent{.vk = vk::kPacket, .down = true, .unicode = unit, .injected = true});
    keys.push_back(KeyEvent{.vk = vk::kPacket, .down = false, .unicode = unit, .injected = true});
  }
  {
    // One send: either every keystroke goes or none.
    std::lock_guard<std::mutex> lock(mu_);
    note_locked("send_text");
    ORVELA_SIM_FAIL(injector);
    injected_.insert(injected_.end(), keys.begin(), keys.end());
  }
  for (const KeyEvent& k : keys) deliver(k);
  return {};
}

Status SimDesktop::move_pointer(Point to) {
  return inject(MouseEvent{.kind = MouseEvent::Kind::move, .at = to, .injected = true});
}

Result<Point> SimDesktop::pointer_position() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("pointer_position");
  ORVELA_SIM_FAIL(injector);
  return pointer_;
}

Status SimDesktop::send_button(PointerButton button, bool down) {
  return inject(MouseEvent{.kind = down ? MouseEvent::Kind::button_down : MouseEvent::Kind::button_up,
                           .button = button,
                           .injected = true});
}

Status SimDesktop::send_wheel(int32_t wheel_x, int32_t wheel_y) {
  return inject(MouseEvent{.kind = MouseEvent::Kind::wheel,
                           .wheel_x = wheel_x,
                           .wheel_y = wheel_y,
                           .injected = true});
}

// ---- Screen capture -----------------------------------------------------------------------------

Result<uint32_t> SimDesktop::monitor_count() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("monitor_count");
  ORVELA_SIM_FAIL(capture);
  return monitor_count_;
}

Found<Bitmap> SimDesktop::capture_first_display() {
  RenderInput input;
  {
    std::lock_guard<std::mutex> lock(mu_);
    note_locked("capture_first_display");
    ORVELA_SIM_FAIL(capture);
    if (monitor_count_ == 0) return kNone;
    input = render_input_locked();
  }
  // Drawn outside the lock: the model may change meanwhile, the frame shows the moment it was
  // taken.
  RenderedFrame frame = render(input);
  const Fingerprint fp = fingerprint(frame.image);
  {
    std::lock_guard<std::mutex> lock(mu_);
    frames_.remember(fp, frame.image.width, frame.image.height, std::move(frame.words));
  }
  return std::move(frame.image);
}

RenderInput SimDesktop::render_input_locked() const {
  RenderInput in;
  in.width = screen_width_;
  in.height = screen_height_;
  in.text_scale = text_scale_;
  for (auto it = z_order_.rbegin(); it != z_order_.rend(); ++it) {
    const Win& w = windows_.at(*it);
    if (!shown(w)) continue;
    RenderWindow rw;
    rw.rect = w.info.rect;
    rw.title = w.info.title;
    rw.foreground = foreground_ == *it;
    for (const Control& c : w.controls) rw.controls.push_back(view_of(w, c));
    in.windows.push_back(std::move(rw));
  }
  return in;
}

Result<int32_t> SimDesktop::dpi() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("dpi");
  ORVELA_SIM_FAIL(capture);
  return dpi_;
}

Rect SimDesktop::virtual_screen() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("virtual_screen");
  if (failure_locked(Facility::capture) || monitor_count_ == 0) return Rect{};
  return Rect{0, 0, static_cast<int32_t>(int64_t{screen_width_} * monitor_count_), static_cast<int32_t>(screen_height_)};
}

void SimDesktop::set_screen_size(uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> lock(mu_);
  screen_width_ = width;
  screen_height_ = height;
}

void SimDesktop::set_monitor_count(uint32_t count) {
  std::lock_guard<std::mutex> lock(mu_);
  monitor_count_ = count;
}

void SimDesktop::set_dpi(int32_t dpi) {
  std::lock_guard<std::mutex> lock(mu_);
  dpi_ = dpi;
}

void SimDesktop::set_text_scale(uint32_t scale) {
  std::lock_guard<std::mutex> lock(mu_);
  text_scale_ = std::clamp<uint32_t>(scale, 1, 4);
}

ScreenSpec SimDesktop::screen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ScreenSpec{screen_width_, screen_height_, dpi_, monitor_count_, text_scale_};
}

size_t SimDesktop::remembered_frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_.size();
}

// ---- Accessibility ------------------------------------------------------------------------------

Found<bool> SimDesktop::focused_is_password() {
  stall_accessibility();
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("focused_is_password");
  ORVELA_SIM_FAIL(accessibility);
  if (focused_password_) return *focused_password_;
  track_focus_locked();
  // A change not announced yet: the facility still knows the element that had the focus.
  return password_of_locked(focus_due_.empty() ? focus_target_locked() : focus_announced_);
}

SimDesktop::FocusTarget SimDesktop::focus_target_locked() const {
  if (!foreground_) return {};
  auto it = windows_.find(*foreground_);
  if (it == windows_.end()) return {};
  return {*foreground_, it->second.focus};
}

Found<bool> SimDesktop::password_of_locked(const FocusTarget& target) const {
  if (target.window == 0) return kNone;
  auto it = windows_.find(target.window);
  if (it == windows_.end()) return kNone;
  Win& w = const_cast<Win&>(it->second);
  const Control* c = target.control ? find_by_id(w.controls, target.control) : nullptr;
  return c != nullptr && c->password;
}

void SimDesktop::track_focus_locked() {
  const FocusTarget now = focus_target_locked();
  if (!focus_seen_) {
    // The first look: the focus is what it is, nothing has changed.
    focus_seen_ = now;
    focus_announced_ = now;
  } else if (*focus_seen_ != now) {
    focus_seen_ = now;
    const int64_t due = focus_delay_.count() == 0
                            ? 0
                            : orvela::clock()->mono_ns() +
                                  std::chrono::duration_cast<std::chrono::nanoseconds>(focus_delay_).count();
    focus_due_.emplace_back(due, now);
    for (WakeSignal* w : focus_waiters_) w->fire();
  }
  if (focus_due_.empty()) return;
  const int64_t mono = focus_delay_.count() == 0 ? 0 : orvela::clock()->mono_ns();
  while (!focus_due_.empty() && (focus_delay_.count() == 0 || focus_due_.front().first <= mono)) {
    focus_announced_ = focus_due_.front().second;
    focus_due_.pop_front();
    ++focus_changes_;
  }
}

uint64_t SimDesktop::focus_changes() {
  std::lock_guard<std::mutex> lock(mu_);
  track_focus_locked();
  return focus_changes_;
}

bool SimDesktop::wait_focus_change(uint64_t seen, std::chrono::milliseconds limit) {
  const std::shared_ptr<Clock> clock = orvela::clock();
  const int64_t end = clock->mono_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
  for (;;) {
    WakeSignal wake;
    int64_t now = 0;
    int64_t until = end;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (failure_locked(Facility::accessibility)) return false;
      track_focus_locked();
      if (focus_changes_ > seen) return true;
      now = clock->mono_ns();
      if (now >= end) return false;
      if (!focus_due_.empty()) until = std::min(until, focus_due_.front().first);
      focus_waiters_.push_back(&wake);
    }
    if (until > now) (void)clock->sleep_unless(std::chrono::nanoseconds(until - now), wake);
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(focus_waiters_, &wake);
  }
}

void SimDesktop::set_focus_announcement_delay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  focus_delay_ = std::max(delay, std::chrono::milliseconds(0));
  track_focus_locked();
  for (WakeSignal* w : focus_waiters_) w->fire();
}

Found<Element> SimDesktop::element_at(Point p) {
  stall_accessibility();
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("element_at " + point_text(p));
  ORVELA_SIM_FAIL(accessibility);
  for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
    if (it->rect.contains(p)) return *it;
  }
  const std::optional<WindowHandle> h = window_at_locked(p);
  if (!h) return kNone;
  Win& w = windows_.at(*h);
  if (const Control* c = control_at_locked(w, p)) {
    const Rect client = client_rect(w.info.rect, text_scale_);
    Place place;
    (void)place_of(w.controls, c->id, client, client, true, place);
    // Custom-drawn content: the accessibility layer resolves nothing there.
    if (!place.in_tree) return kNone;
    return element_of(w, *c, place.clip);
  }
  return window_element_of(w);
}

Element SimDesktop::element_of(const Win& w, const Control& c, const Rect& clip) const {
  const Rect client = client_rect(w.info.rect, text_scale_);
  const Rect rect = offset_rect(c.rect, client.left, client.top);
  Element e{.ref = control_ref(c.id),
            .automation_id = c.automation_id,
            .name = accessible_name(c),
            .control_type = c.control_type,
            .rect = rect,
            .is_password = c.password,
            .process_id = w.info.process_id};
  const Rect shown = intersect(rect, clip);
  if (!is_empty(shown)) {
    e.clickable_point = Point{shown.left + (shown.right - shown.left) / 2, shown.top + (shown.bottom - shown.top) / 2};
  }
  if (e.name.empty() && !c.labelled_by.empty()) {
    if (const Control* label = find_by_automation_id(w.controls, c.labelled_by)) e.label = text::trim(accessible_name(*label));
  }
  return e;
}

namespace {

// The path of a control in a window's tree, as window_tree_of builds it: indexes count the
// siblings that are in the tree. False when the control is not in the tree there.
bool path_to(const std::vector<Control>& controls, uint32_t id, std::vector<PathStep>& path) {
  const auto siblings = static_cast<uint32_t>(std::count_if(controls.begin(), controls.end(), in_tree));
  uint32_t index = 0;
  for (const Control& c : controls) {
    if (!in_tree(c)) continue;
    path.push_back(PathStep{c.control_type, index++, siblings});
    if (c.id == id) return true;
    if (path_to(c.children, id, path)) return true;
    path.pop_back();
  }
  return false;
}

}  // namespace

Found<ElementIdentity> SimDesktop::identity_at(Point p) {
  Found<Element> e = element_at(p);
  if (!e.found()) return e.failed() ? Found<ElementIdentity>(err(e.error())) : Found<ElementIdentity>(kNone);
  std::lock_guard<std::mutex> lock(mu_);
  ElementIdentity out{std::move(e.value()), {}, 0};
  if (!is_control_ref(out.element.ref)) {
    if (windows_.count(out.element.ref) != 0) out.window = out.element.ref;
    return out;
  }
  for (const auto& [h, w] : windows_) {
    std::vector<PathStep> path;
    if (!path_to(w.controls, control_id_of(out.element.ref), path)) continue;
    out.path = std::move(path);
    out.window = h;
    break;
  }
  return out;
}

Element SimDesktop::window_element_of(const Win& w) const {
  return Element{.ref = w.info.handle,
                 .name = w.info.title,
                 .control_type = control_type::kWindow,
                 .rect = w.info.rect,
                 .native_window = w.info.handle,
                 .process_id = w.info.process_id};
}

ElementNode SimDesktop::element_tree_of(const Win& w, const Control& c, uint32_t levels, const Rect& clip) const {
  ElementNode node{.element = element_of(w, c, clip), .children = {}};
  if (levels == 0) return node;
  const Rect client = client_rect(w.info.rect, text_scale_);
  const Rect area = intersect(offset_rect(c.rect, client.left, client.top), clip);
  for (const Control& child : c.children) {
    if (in_tree(child)) node.children.push_back(element_tree_of(w, child, levels - 1, area));
  }
  return node;
}

ElementNode SimDesktop::window_tree_of(const Win& w, uint32_t max_depth) const {
  ElementNode root{.element = window_element_of(w), .children = {}};
  if (max_depth == 0) return root;
  const Rect client = client_rect(w.info.rect, text_scale_);
  for (const Control& c : w.controls) {
    if (in_tree(c)) root.children.push_back(element_tree_of(w, c, max_depth - 1, client));
  }
  return root;
}

Found<ElementNode> SimDesktop::window_element(WindowHandle window, uint32_t max_depth) {
  stall_accessibility();
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("window_element " + std::to_string(window));
  ORVELA_SIM_FAIL(accessibility);
  auto it = windows_.find(window);
  if (it == windows_.end()) return kNone;
  return window_tree_of(it->second, max_depth);
}

Found<ElementNode> SimDesktop::element_tree(ElementRef element, uint32_t max_depth) {
  stall_accessibility();
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("element_tree " + std::to_string(element));
  ORVELA_SIM_FAIL(accessibility);
  if (!is_control_ref(element)) {
    auto it = windows_.find(element);
    if (it == windows_.end()) return kNone;
    return window_tree_of(it->second, max_depth);
  }
  for (auto& [h, w] : windows_) {
    const Rect client = client_rect(w.info.rect, text_scale_);
    Place place;
    if (!place_of(w.controls, control_id_of(element), client, client, true, place)) continue;
    if (!place.in_tree) return kNone;
    return element_tree_of(w, *place.control, max_depth, place.clip);
  }
  return kNone;
}

Found<Element> SimDesktop::find_first(uint32_t max_depth, const ElementMatch& match) {
  stall_accessibility();
  std::vector<Element> elements;
  {
    std::lock_guard<std::mutex> lock(mu_);
    note_locked("find_first " + std::to_string(max_depth));
    ORVELA_SIM_FAIL(accessibility);
    if (max_depth == 0 || !match) return kNone;
    for (const WindowHandle h : z_order_) {
      const Win& w = windows_.at(h);
      if (!w.info.visible) continue;
      flatten(window_tree_of(w, max_depth - 1), elements);
    }
  }
  // The test runs on the copy, without the lock: it may take its time and ask the desktop.
  for (const Element& e : elements) {
    if (match(e)) return e;
  }
  return kNone;
}

Result<std::vector<Element>> SimDesktop::top_level_elements() {
  stall_accessibility();
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("top_level_elements");
  ORVELA_SIM_FAIL(accessibility);
  std::vector<Element> out;
  for (const WindowHandle h : z_order_) {
    const Win& w = windows_.at(h);
    if (!w.info.visible) continue;
    out.push_back(window_element_of(w));
  }
  return out;
}

Found<Element> SimDesktop::focused_element() {
  stall_accessibility();
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("focused_element");
  ORVELA_SIM_FAIL(accessibility);
  if (!foreground_) return kNone;
  auto it = windows_.find(*foreground_);
  if (it == windows_.end()) return kNone;
  Win& w = it->second;
  if (w.focus != 0) {
    const Rect client = client_rect(w.info.rect, text_scale_);
    Place place;
    if (place_of(w.controls, w.focus, client, client, true, place) && place.in_tree) {
      return element_of(w, *place.control, place.clip);
    }
  }
  return window_element_of(w);
}

Result<bool> SimDesktop::invoke(ElementRef element) {
  stall_accessibility();
  std::vector<ProcessSpec> launches;
  {
    std::lock_guard<std::mutex> lock(mu_);
    note_locked("invoke " + std::to_string(element));
    ORVELA_SIM_FAIL(accessibility);
    if (!is_control_ref(element)) {
      if (windows_.contains(element)) return false;  // a window has no Invoke pattern
      return err("the element is gone");
    }
    WindowHandle h = 0;
    Place place;
    for (auto& [handle, w] : windows_) {
      const Rect client = client_rect(w.info.rect, text_scale_);
      if (place_of(w.controls, control_id_of(element), client, client, true, place)) {
        h = handle;
        break;
      }
    }
    if (place.control == nullptr || !place.in_tree) return err("the element is gone");
    const Control& c = *place.control;
    if (!is_invokable_type(c.control_type)) return false;
    if (!c.enabled) return err("element is not enabled");
    const Win& w = windows_.at(h);
    invocations_.push_back(w.info.title + "/" + (c.automation_id.empty() ? c.name : c.automation_id));
    if (invocations_.size() > kMaxCalls) invocations_.erase(invocations_.begin());
    const std::vector<Effect> effects = c.on_click;  // the control may go with its window
    run_effects_locked(h, effects, launches);
  }
  run_launches(launches);
  return true;
}

std::vector<std::string> SimDesktop::invocations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return invocations_;
}

void SimDesktop::clear_invocations() {
  std::lock_guard<std::mutex> lock(mu_);
  invocations_.clear();
}

void SimDesktop::set_accessibility_delay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(stall_.mu);
  stall_.delay = std::max(delay, std::chrono::milliseconds(0));
  stall_.hang = false;
  ++stall_.generation;
  stall_.changed.notify_all();
}

void SimDesktop::set_accessibility_hang(bool hang) {
  std::lock_guard<std::mutex> lock(stall_.mu);
  stall_.hang = hang;
  if (!hang) stall_.delay = std::chrono::milliseconds(0);
  ++stall_.generation;
  stall_.changed.notify_all();
}

size_t SimDesktop::accessibility_calls_waiting() const {
  std::lock_guard<std::mutex> lock(stall_.mu);
  return stall_.waiting;
}

void SimDesktop::stall_accessibility() const {
  std::unique_lock<std::mutex> lock(stall_.mu);
  if (!stall_.hang && stall_.delay.count() == 0) return;
  // A change of the switch ends the wait: setting it back releases the calls that wait on it.
  const uint64_t generation = stall_.generation;
  const auto changed = [&] { return stall_.generation != generation; };
  ++stall_.waiting;
  if (stall_.hang) {
    stall_.changed.wait(lock, changed);
  } else {
    stall_.changed.wait_for(lock, stall_.delay, changed);
  }
  --stall_.waiting;
}

void SimDesktop::set_focused_password(std::optional<bool> is_password) {
  std::lock_guard<std::mutex> lock(mu_);
  focused_password_ = is_password;
}

void SimDesktop::add_element(Element element) {
  std::lock_guard<std::mutex> lock(mu_);
  elements_.push_back(std::move(element));
}

void SimDesktop::clear_elements() {
  std::lock_guard<std::mutex> lock(mu_);
  elements_.clear();
}

// ---- OCR ----------------------------------------------------------------------------------------

Result<std::vector<OcrWord>> SimDesktop::recognize(const Bitmap& image) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++ocr_calls_;
    note_locked("recognize " + std::to_string(image.width) + "x" + std::to_string(image.height));
    ORVELA_SIM_FAIL(ocr);
    if (!image.complete()) return err("the image holds fewer bytes than its size calls for");
    if (!ocr_words_.empty()) return ocr_words_;
  }
  if (image.width == 0 || image.height == 0) return std::vector<OcrWord>{};
  const Fingerprint fp = fingerprint(image);
  std::lock_guard<std::mutex> lock(mu_);
  return frames_.read(fp, image.width, image.height);
}

void SimDesktop::set_ocr_words(std::vector<OcrWord> words) {
  std::lock_guard<std::mutex> lock(mu_);
  ocr_words_ = std::move(words);
}

size_t SimDesktop::ocr_calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ocr_calls_;
}

// ---- Clipboard ----------------------------------------------------------------------------------

Found<std::string> SimDesktop::clipboard_text() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("clipboard_text");
  ORVELA_SIM_FAIL(clipboard);
  return Found<std::string>::from(clipboard_);
}

Status SimDesktop::set_clipboard_text(std::string_view utf8) {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("set_clipboard_text");
  ORVELA_SIM_FAIL(clipboard);
  if (!fs::is_utf8(utf8)) return err("the text is not valid UTF-8");
  clipboard_ = std::string(utf8);
  return {};
}

void SimDesktop::clear_clipboard() {
  std::lock_guard<std::mutex> lock(mu_);
  clipboard_.reset();
}

std::optional<std::string> SimDesktop::clipboard_contents() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clipboard_;
}

void SimDesktop::put_clipboard_text(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  clipboard_ = std::move(text);
}

// ---- Session ------------------------------------------------------------------------------------

Found<std::string> SimDesktop::input_desktop_name() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("input_desktop_name");
  ORVELA_SIM_FAIL(session);
  if (!input_desktop_ || input_desktop_->empty()) return kNone;
  return *input_desktop_;
}

bool SimDesktop::secure_desktop_up() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("secure_desktop_up");
  // A failing session facility stands for an input desktop that cannot be opened: secure.
  if (failure_locked(Facility::session)) return true;
  if (!input_desktop_ || input_desktop_->empty()) return false;
  std::string lower = *input_desktop_;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "winlogon";
}

// A held request: counted while it lives, withdrawn when its last holder drops it.
struct SimDesktop::AwakeRequest final : Session::KeepAwakeRequest {
  explicit AwakeRequest(std::weak_ptr<AwakeCount> count) : count_(std::move(count)) {}
  ~AwakeRequest() override {
    if (std::shared_ptr<AwakeCount> c = count_.lock()) c->held.fetch_sub(1);
  }
  std::weak_ptr<AwakeCount> count_;
};

Result<std::shared_ptr<Session::KeepAwakeRequest>> SimDesktop::keep_awake() {
  std::lock_guard<std::mutex> lock(mu_);
  note_locked("keep_awake");
  ORVELA_SIM_FAIL(session);
  awake_->held.fetch_add(1);
  return std::shared_ptr<Session::KeepAwakeRequest>(std::make_shared<AwakeRequest>(awake_));
}

void SimDesktop::set_input_desktop_name(std::optional<std::string> name) {
  std::lock_guard<std::mutex> lock(mu_);
  input_desktop_ = std::move(name);
}

size_t SimDesktop::keep_awake_requests() const { return awake_->held.load(); }

#undef ORVELA_SIM_FAIL

}  // namespace orvela::platform::sim
