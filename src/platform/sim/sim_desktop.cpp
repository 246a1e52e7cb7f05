#include "platform/sim/sim_desktop.h"

#include <algorithm>
#include <deque>

#include "base/fs.h"
#include "base/text.h"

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

#define ORVELA_SIM_FAIL(facility)                                          \
  do {                                                                     \
    if (auto e = failure_locked(Facility::facility)) return err(*e);       \
  } while (0)

// ---- Windows ------------------------------------------------------------------------------------

Found<WindowInfo> SimDesktop::foreground_window() {
  std::lock_guard<std::mutex> lock(mu_);
  ORVELA_SIM_FAIL(windows);
  if (!foreground_) return kNone;
  auto it = windows_.find(*foreground_);
  if (it == windows_.end()) return kNone;
  return it->second;
}

Found<WindowInfo> SimDesktop::window(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  ORVELA_SIM_FAIL(windows);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return kNone;
  return it->second;
}

Found<WindowHandle> SimDesktop::window_at(Point p) {
  std::lock_guard<std::mutex> lock(mu_);
  ORVELA_SIM_FAIL(windows);
  for (const WindowHandle h : z_order_) {
    const WindowInfo& w = windows_.at(h);
    if (w.visible && w.rect.contains(p)) return h;
  }
  return kNone;
}

Found<WindowHandle> SimDesktop::root_window(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  ORVELA_SIM_FAIL(windows);
  if (!windows_.contains(handle)) return kNone;
  return handle;  // every simulated window is a top-level window
}

Found<WindowHandle> SimDesktop::owner_window(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  ORVELA_SIM_FAIL(windows);
  auto it = windows_.find(handle);
  if (it == windows_.end() || it->second.owner == 0) return kNone;
  return it->second.owner;
}

Found<std::string> SimDesktop::window_title(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  ORVELA_SIM_FAIL(windows);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return kNone;
  return it->second.title;
}

Found<bool> SimDesktop::window_visible(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  ORVELA_SIM_FAIL(windows);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return kNone;
  return it->second.visible;
}

uint32_t SimDesktop::own_process_id() {
  std::lock_guard<std::mutex> lock(mu_);
  return own_pid_;
}

WindowHandle SimDesktop::open_window(WindowInfo window) {
  std::lock_guard<std::mutex> lock(mu_);
  if (window.handle == 0) {
    while (windows_.contains(next_handle_)) next_handle_ += 4;
    window.handle = next_handle_;
    next_handle_ += 4;
  }
  const WindowHandle h = window.handle;
  if (!windows_.contains(h)) z_order_.insert(z_order_.begin(), h);
  windows_[h] = std::move(window);
  return h;
}

void SimDesktop::close_window(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_.erase(handle);
  std::erase(z_order_, handle);
  if (foreground_ == handle) foreground_.reset();
}

void SimDesktop::focus(WindowHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  if (windows_.contains(handle)) {
    foreground_ = handle;
    std::erase(z_order_, handle);
    z_order_.insert(z_order_.begin(), handle);
  } else {
    foreground_.reset();
  }
}

void SimDesktop::clear_foreground() {
  std::lock_guard<std::mutex> lock(mu_);
  foreground_.reset();
}

void SimDesktop::set_title(WindowHandle handle, std::string title) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = windows_.find(handle); it != windows_.end()) it->second.title = std::move(title);
}

void SimDesktop::set_visible(WindowHandle handle, bool visible) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = windows_.find(handle); it != windows_.end()) it->second.visible = visible;
}

void SimDesktop::set_rect(WindowHandle handle, Rect rect) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = windows_.find(handle); it != windows_.end()) it->second.rect = rect;
}

// ---- Input hook ---------------------------------------------------------------------------------

Result<HookId> SimDesktop::install_hook(Callback callback) {
  std::lock_guard<std::mutex> lock(mu_);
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
    const InputEvent next = std::move(delivery.queue.front());
    delivery.queue.pop_front();
    dispatch(next);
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
    ORVELA_SIM_FAIL(injector);
    injected_.insert(injected_.end(), keys.begin(), keys.end());
  }
  for (const KeyEvent& k : keys) deliver(k);
  return {};
}

Status SimDesktop::move_pointer(Point to) {
  return inject(MouseEvent{.kind = MouseEvent::Kind::move, .at = to, .injected = true});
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
  ORVELA_SIM_FAIL(capture);
  return monitor_count_;
}

Found<Bitmap> SimDesktop::capture_first_display() {
  uint32_t width = 0;
  uint32_t height = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ORVELA_SIM_FAIL(capture);
    if (monitor_count_ == 0) return kNone;
    width = screen_width_;
    height = screen_height_;
  }
  Bitmap image;
  image.width = width;
  image.height = height;
  image.layout = PixelLayout::rgba8;
  // A blank screen: black, opaque. One row is made, then copied row by row.
  std::vector<uint8_t> row(size_t{width} * 4, 0);
  for (size_t i = 3; i < row.size(); i += 4) row[i] = 0xFF;
  image.pixels.reserve(image.expected_bytes());
  for (uint32_t y = 0; y < height; ++y) image.pixels.insert(image.pixels.end(), row.begin(), row.end());
  return image;
}

Result<int32_t> SimDesktop::dpi() {
  std::lock_guard<std::mutex> lock(mu_);
  ORVELA_SIM_FAIL(capture);
  return dpi_;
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

// ---- Accessibility ------------------------------------------------------------------------------

Found<bool> SimDesktop::focused_is_password() {
  std::lock_guard<std::mutex> lock(mu_);
  ORVELA_SIM_FAIL(accessibility);
  return Found<bool>::from(focused_password_);
}

Found<Element> SimDesktop::element_at(Point p) {
  std::lock_guard<std::mutex> lock(mu_);
  ORVELA_SIM_FAIL(accessibility);
  for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
    if (it->rect.contains(p)) return *it;
  }
  return kNone;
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
  std::lock_guard<std::mutex> lock(mu_);
  ++ocr_calls_;
  ORVELA_SIM_FAIL(ocr);
  if (!image.complete()) return err("the image holds fewer bytes than its size calls for");
  return ocr_words_;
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
  ORVELA_SIM_FAIL(clipboard);
  return Found<std::string>::from(clipboard_);
}

Status SimDesktop::set_clipboard_text(std::string_view utf8) {
  std::lock_guard<std::mutex> lock(mu_);
  ORVELA_SIM_FAIL(clipboard);
  if (!fs::is_utf8(utf8)) return err("the text is not valid UTF-8");
  clipboard_ = std::string(utf8);
  return {};
}

void SimDesktop::clear_clipboard() {
  std::lock_guard<std::mutex> lock(mu_);
  clipboard_.reset();
}

// ---- Session ------------------------------------------------------------------------------------

Found<std::string> SimDesktop::input_desktop_name() {
  std::lock_guard<std::mutex> lock(mu_);
  ORVELA_SIM_FAIL(session);
  if (!input_desktop_ || input_desktop_->empty()) return kNone;
  return *input_desktop_;
}

Status SimDesktop::set_keep_awake(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  ORVELA_SIM_FAIL(session);
  keep_awake_ = on;
  return {};
}

void SimDesktop::set_input_desktop_name(std::optional<std::string> name) {
  std::lock_guard<std::mutex> lock(mu_);
  input_desktop_ = std::move(name);
}

bool SimDesktop::keep_awake() const {
  std::lock_guard<std::mutex> lock(mu_);
  return keep_awake_;
}

#undef ORVELA_SIM_FAIL

}  // namespace orvela::platform::sim
