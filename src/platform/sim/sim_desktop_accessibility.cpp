// The simulated desktop: the accessibility facility (elements from the model's controls, the
// focus announcements, Invoke) and its switches.
#include "platform/sim/sim_desktop.h"

#include <algorithm>

#include "base/text.h"
#include "platform/sim/sim_desktop_internal.h"

namespace orvela::platform::sim {

namespace {

const Control* find_by_automation_id(const std::vector<Control>& controls, std::string_view id) {
  for (const Control& c : controls) {
    if (c.automation_id == id) return &c;
    if (const Control* hit = find_by_automation_id(c.children, id)) return hit;
  }
  return nullptr;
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

}  // namespace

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
            .process_id = w.info.process_id,
            .multiline = c.multiline};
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

}  // namespace orvela::platform::sim
