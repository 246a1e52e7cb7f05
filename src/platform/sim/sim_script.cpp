#include "platform/sim/sim_script.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "base/fs.h"
#include "base/utf8.h"
#include "platform/sim/sim_keys.h"
#include "platform/sim/sim_scene.h"

namespace orvela::platform::sim {
namespace {

std::string script_quoted(std::string_view s) { return "\"" + std::string(utf8::cut(s, 80)) + "\""; }

// The arguments of one action, with errors that name the action and the argument.
class Args {
 public:
  Args(std::string action, const json::Value& v) : action_(std::move(action)), v_(v) {}

  Status check(std::initializer_list<std::string_view> keys) const {
    if (v_.is_null()) return {};
    if (!v_.is_object()) return fail("the arguments must be an object");
    for (const auto& [key, value] : v_.as_object()) {
      bool known = false;
      for (const std::string_view k : keys) known = known || key == k;
      if (!known) return fail("unknown argument " + script_quoted(key));
    }
    return {};
  }

  const json::Value* find(std::string_view key) const { return v_.is_object() ? v_.find(key) : nullptr; }
  bool has(std::string_view key) const { return find(key) != nullptr; }
  // The arguments as an object: null counts as the empty object.
  const json::Value& object() const {
    static const json::Value kEmpty = json::Object{};
    return v_.is_null() ? kEmpty : v_;
  }

  Error fail(const std::string& what) const { return err(action_ + ": " + what); }
  Error fail(std::string_view key, const std::string& what) const {
    return err(action_ + ": " + std::string(key) + ": " + what);
  }

  Result<int64_t> integer(std::string_view key, int64_t lo, int64_t hi) const {
    const json::Value* v = find(key);
    if (!v) return fail(key, "missing");
    return integer_of(*v, key, lo, hi);
  }

  Result<int64_t> integer_or(std::string_view key, int64_t lo, int64_t hi, int64_t fallback) const {
    if (!has(key)) return fallback;
    return integer(key, lo, hi);
  }

  Result<int64_t> integer_of(const json::Value& v, std::string_view key, int64_t lo, int64_t hi) const {
    const std::string range = "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (!v.is_number() || !(v.is_i64() || v.is_u64())) return fail(key, "expected " + range);
    if (v.is_u64() && v.as_u64() > static_cast<uint64_t>(hi)) return fail(key, "expected " + range);
    const int64_t n = v.as_i64();
    if (n < lo || n > hi) return fail(key, "expected " + range);
    return n;
  }

  Result<std::string> text(std::string_view key, size_t max_bytes = SimDesktop::kMaxText) const {
    const json::Value* v = find(key);
    if (!v) return fail(key, "missing");
    if (!v->is_string()) return fail(key, "expected a text");
    if (v->as_string().size() > max_bytes) return fail(key, "longer than " + std::to_string(max_bytes) + " bytes");
    return v->as_string();
  }

  // A text or null; missing counts as an error.
  Result<std::optional<std::string>> text_or_null(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v) return fail(key, "missing (a text or null)");
    if (v->is_null()) return std::optional<std::string>();
    Result<std::string> t = text(key);
    if (!t.ok()) return err(t.error() + " or null");
    return std::optional<std::string>(*t);
  }

  Result<Point> point(std::string_view key_x, std::string_view key_y) const {
    Result<int64_t> x = integer(key_x, -kMaxCoordinate, kMaxCoordinate);
    if (!x.ok()) return err(x.error());
    Result<int64_t> y = integer(key_y, -kMaxCoordinate, kMaxCoordinate);
    if (!y.ok()) return err(y.error());
    return Point{static_cast<int32_t>(*x), static_cast<int32_t>(*y)};
  }

  // [x, y]
  Result<Point> pair(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v) return fail(key, "missing: [x, y]");
    if (!v->is_array() || v->as_array().size() != 2) return fail(key, "expected [x, y]");
    Result<int64_t> x = integer_of(v->as_array()[0], key, -kMaxCoordinate, kMaxCoordinate);
    if (!x.ok()) return err(x.error());
    Result<int64_t> y = integer_of(v->as_array()[1], key, -kMaxCoordinate, kMaxCoordinate);
    if (!y.ok()) return err(y.error());
    return Point{static_cast<int32_t>(*x), static_cast<int32_t>(*y)};
  }

  Result<PointerButton> button() const {
    const json::Value* v = find("button");
    if (!v) return PointerButton::left;
    if (v->is_string()) {
      const std::string& b = v->as_string();
      if (b == "left") return PointerButton::left;
      if (b == "right") return PointerButton::right;
      if (b == "middle") return PointerButton::middle;
      if (b == "x1") return PointerButton::x1;
      if (b == "x2") return PointerButton::x2;
    }
    return fail("button", "expected \"left\", \"right\", \"middle\", \"x1\" or \"x2\"");
  }

  Result<bool> flag(std::string_view key, bool fallback) const {
    const json::Value* v = find(key);
    if (!v) return fallback;
    if (!v->is_bool()) return fail(key, "expected true or false");
    return v->as_bool();
  }

  const std::string& action() const { return action_; }

 private:
  std::string action_;
  const json::Value& v_;
};

// One injected event in a readable form: "move 10,20", "down left 10,20", "wheel 0,-120 10,20",
// "key Enter down", "char a up".
std::string readable(const InputEvent& event) {
  if (const auto* k = std::get_if<KeyEvent>(&event)) {
    const char* dir = k->down ? " down" : " up";
    if (k->vk == vk::kPacket) {
      const char16_t u = k->unicode;
      if (u >= 0x20 && u != 0x7F && (u < 0xD800 || u > 0xDFFF)) return "char " + utf8::encode(u) + dir;
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(u));
      return std::string("char ") + hex + dir;
    }
    return "key " + key_combo_name(KeyCombo{k->vk}) + dir;
  }
  const auto& m = std::get<MouseEvent>(event);
  const std::string at = std::to_string(m.at.x) + "," + std::to_string(m.at.y);
  switch (m.kind) {
    case MouseEvent::Kind::move: return "move " + at;
    case MouseEvent::Kind::button_down: return std::string("down ") + pointer_button_name(m.button) + " " + at;
    case MouseEvent::Kind::button_up: return std::string("up ") + pointer_button_name(m.button) + " " + at;
    case MouseEvent::Kind::wheel:
      return "wheel " + std::to_string(m.wheel_x) + "," + std::to_string(m.wheel_y) + " " + at;
  }
  return "?";
}

json::Value point_json(Point p) {
  json::Value out;
  out.set("x", p.x);
  out.set("y", p.y);
  return out;
}

// Runs one action against the desktop.
class Runner {
 public:
  Runner(SimDesktop& d, SimProcesses* p, SimSystem* s, SimShell* shell, const ScriptHooks& h, const Args& a)
      : desktop_(d), processes_(p), system_(s), shell_(shell), hooks_(h), args_(a) {}

  Result<json::Value> run(const std::string& action) {
    struct Entry {
      std::string_view name;
      Result<json::Value> (Runner::*fn)();
    };
    static constexpr Entry kActions[] = {
        {"load_scene", &Runner::load_scene},
        {"open_window", &Runner::open_window},
        {"close_window", &Runner::close_window},
        {"set_screen", &Runner::set_screen},
        {"set_sound_device", &Runner::set_sound_device},
        {"set_failure", &Runner::set_failure},
        {"set_input_desktop", &Runner::set_input_desktop},
        {"set_activation", &Runner::set_activation},
        {"set_clipboard", &Runner::set_clipboard},
        {"move_control", &Runner::move_control},
        {"remove_control", &Runner::remove_control},
        {"set_focus_delay", &Runner::set_focus_delay},
        {"set_delay", &Runner::set_delay},
        {"move", &Runner::move},
        {"press", &Runner::press},
        {"release", &Runner::release},
        {"click", &Runner::click},
        {"drag", &Runner::drag},
        {"type", &Runner::type},
        {"key", &Runner::key},
        {"scroll", &Runner::scroll},
        {"switch_window", &Runner::switch_window},
        {"wait", &Runner::wait},
        {"windows", &Runner::windows},
        {"controls", &Runner::controls},
        {"focused", &Runner::focused},
        {"injected", &Runner::injected},
        {"invoked", &Runner::invoked},
        {"launches", &Runner::launches},
        {"clipboard", &Runner::clipboard},
        {"screen", &Runner::screen},
        {"add_element", &Runner::add_element},
        {"clear_elements", &Runner::clear_elements},
        {"set_ocr_words", &Runner::set_ocr_words},
        {"pointer", &Runner::pointer},
        {"keep_awake", &Runner::keep_awake},
        {"shell_window", &Runner::shell_window},
    };
    for (const Entry& e : kActions) {
      if (e.name == action) return (this->*e.fn)();
    }
    return err("unknown simulated-desktop action: " + action);
  }

 private:
  // ---- Shared steps ------------------------------------------------------------------------------

  Status settle() {
    if (!hooks_.settle) return {};
    Status s = hooks_.settle();
    if (!s.ok()) return args_.fail("settle failed: " + s.error());
    return {};
  }

  // A window argument: a handle (number) or a title (the topmost window with exactly that title).
  Result<WindowHandle> window_arg(std::string_view key) {
    const json::Value* v = args_.find(key);
    if (!v) return args_.fail(key, "missing: a window handle or title");
    if (v->is_string()) {
      const std::optional<WindowHandle> h = desktop_.find_window(v->as_string());
      if (!h) return args_.fail(key, "no window has the title " + script_quoted(v->as_string()));
      return *h;
    }
    if (!v->is_u64()) return args_.fail(key, "expected a window handle or title");
    const WindowHandle h = v->as_u64();
    if (!desktop_.window_view(h)) return args_.fail(key, "no window has the handle " + std::to_string(h));
    return h;
  }

  void play_move(Point p) { desktop_.play(MouseEvent{.kind = MouseEvent::Kind::move, .at = p}); }

  Status play_button(PointerButton b, bool down) {
    desktop_.play(MouseEvent{.kind = down ? MouseEvent::Kind::button_down : MouseEvent::Kind::button_up,
                             .button = b,
                             .at = desktop_.pointer()});
    return down ? settle() : Status{};
  }

  Status play_key(uint32_t code, bool down) {
    desktop_.play(KeyEvent{.vk = code, .down = down});
    return down ? settle() : Status{};
  }

  static json::Value ok() { return json::Value(); }

  // ---- Scene and world -----------------------------------------------------------------------------

  Result<json::Value> load_scene() {
    if (!args_.object().is_object()) return args_.fail("the scene must be an object");
    Result<Scene> scene = read_scene(args_.object(), desktop_.own_process_id());
    if (!scene.ok()) return args_.fail(scene.error());
    if (!processes_ && !scene->programs.empty()) return args_.fail("programs: no simulated processes facility");
    std::vector<ProgramSpec> programs = std::move(scene->programs);
    std::optional<std::string> sound = SimSystem::kDefaultSoundDevice;
    if (args_.has("sound_device")) {
      Result<std::optional<std::string>> s = args_.text_or_null("sound_device");
      if (!s.ok()) return err(s.error());
      sound = *s;
    }
    const std::vector<WindowHandle> handles = desktop_.load_scene(std::move(*scene));
    if (system_) system_->set_sound_device(sound);
    if (processes_) processes_->set_programs(std::move(programs));
    json::Array out;
    for (const WindowHandle h : handles) {
      const std::optional<WindowView> w = desktop_.window_view(h);
      json::Value entry;
      entry.set("handle", h);
      entry.set("title", w ? w->info.title : std::string());
      out.push_back(std::move(entry));
    }
    return json::Value(std::move(out));
  }

  Result<json::Value> open_window() {
    if (Status s = args_.check({"window", "front"}); !s.ok()) return err(s.error());
    const json::Value* spec = args_.find("window");
    if (!spec) return args_.fail("window", "missing: the window spec");
    Result<WindowSpec> w = read_window(*spec, "window", desktop_.own_process_id());
    if (!w.ok()) return args_.fail(w.error());
    Result<bool> front = args_.flag("front", true);
    if (!front.ok()) return err(front.error());
    if (desktop_.windows_in_z_order().size() >= SimDesktop::kMaxWindows) {
      return args_.fail("the desktop holds " + std::to_string(SimDesktop::kMaxWindows) + " windows already");
    }
    const WindowHandle h = desktop_.open_window(std::move(*w));
    if (*front) desktop_.focus(h);
    json::Value out;
    out.set("handle", h);
    return out;
  }

  Result<json::Value> close_window() {
    if (Status s = args_.check({"window"}); !s.ok()) return err(s.error());
    Result<WindowHandle> h = window_arg("window");
    if (!h.ok()) return err(h.error());
    desktop_.dismiss_window(*h);
    return ok();
  }

  Result<json::Value> set_screen() {
    if (!args_.object().is_object()) return args_.fail("expected an object of screen values");
    Result<ScreenSpec> s = read_screen(args_.object(), "", desktop_.screen());
    if (!s.ok()) return args_.fail(s.error());
    desktop_.set_screen_size(s->width, s->height);
    desktop_.set_dpi(s->dpi);
    desktop_.set_monitor_count(s->monitors);
    desktop_.set_text_scale(s->text_scale);
    return screen_json(desktop_.screen());
  }

  Result<json::Value> set_sound_device() {
    if (Status s = args_.check({"name"}); !s.ok()) return err(s.error());
    Result<std::optional<std::string>> name = args_.text_or_null("name");
    if (!name.ok()) return err(name.error());
    if (!system_) return args_.fail("no simulated system facility");
    system_->set_sound_device(*name);
    return ok();
  }

  Result<json::Value> set_failure() {
    if (Status s = args_.check({"facility", "error"}); !s.ok()) return err(s.error());
    Result<std::string> facility = args_.text("facility");
    if (!facility.ok()) return err(facility.error());
    Result<std::optional<std::string>> error = args_.text_or_null("error");
    if (!error.ok()) return err(error.error());
    struct Entry {
      std::string_view name;
      SimDesktop::Facility facility;
    };
    static constexpr Entry kFacilities[] = {
        {"windows", SimDesktop::Facility::windows},         {"input_hook", SimDesktop::Facility::input_hook},
        {"injector", SimDesktop::Facility::injector},       {"capture", SimDesktop::Facility::capture},
        {"accessibility", SimDesktop::Facility::accessibility}, {"ocr", SimDesktop::Facility::ocr},
        {"clipboard", SimDesktop::Facility::clipboard},     {"session", SimDesktop::Facility::session},
    };
    if (*facility == "processes") {
      if (!processes_) return args_.fail("facility", "no simulated processes facility");
      processes_->set_failure(*error);
      return ok();
    }
    for (const Entry& e : kFacilities) {
      if (e.name == *facility) {
        desktop_.set_failure(e.facility, *error);
        return ok();
      }
    }
    return args_.fail("facility", "unknown facility " + script_quoted(*facility) +
                                      " (windows, input_hook, injector, capture, accessibility, ocr, clipboard, "
                                      "session, processes)");
  }

  Result<json::Value> set_input_desktop() {
    if (Status s = args_.check({"name"}); !s.ok()) return err(s.error());
    Result<std::optional<std::string>> name = args_.text_or_null("name");
    if (!name.ok()) return err(name.error());
    desktop_.set_input_desktop_name(*name);
    return ok();
  }

  Result<json::Value> set_activation() {
    if (Status s = args_.check({"supported"}); !s.ok()) return err(s.error());
    if (!args_.has("supported")) return args_.fail("supported", "missing (true or false)");
    Result<bool> supported = args_.flag("supported", true);
    if (!supported.ok()) return err(supported.error());
    desktop_.set_activation_supported(*supported);
    return ok();
  }

  Result<json::Value> set_clipboard() {
    if (Status s = args_.check({"text", "other"}); !s.ok()) return err(s.error());
    Result<std::optional<std::string>> text = args_.text_or_null("text");
    if (!text.ok()) return err(text.error());
    Result<bool> other = args_.flag("other", false);
    if (!other.ok()) return err(other.error());
    if (*text && !fs::is_utf8(**text)) return args_.fail("text", "not valid UTF-8");
    if (*other) {
      desktop_.put_clipboard_other(*text);
      return ok();
    }
    if (!*text) {
      desktop_.clear_clipboard();
      return ok();
    }
    if (!fs::is_utf8(**text)) return args_.fail("text", "not valid UTF-8");
    // What another program puts on the clipboard: not a facility call, no failure switch.
    desktop_.put_clipboard_text(**text);
    return ok();
  }

  // A control argument of a window: its automation id, else its name (controls without an
  // accessible element too).
  Result<std::pair<WindowHandle, std::string>> control_arg() {
    Result<WindowHandle> h = window_arg("window");
    if (!h.ok()) return err(h.error());
    Result<std::string> key = args_.text("control");
    if (!key.ok()) return err(key.error());
    if (!desktop_.find_control(*h, *key)) {
      const std::optional<WindowView> w = desktop_.window_view(*h);
      return args_.fail("control", "no control " + script_quoted(*key) + " in the window " + script_quoted(w ? w->info.title : ""));
    }
    return std::make_pair(*h, *key);
  }

  Result<json::Value> move_control() {
    if (Status s = args_.check({"window", "control", "to"}); !s.ok()) return err(s.error());
    Result<std::pair<WindowHandle, std::string>> c = control_arg();
    if (!c.ok()) return err(c.error());
    Result<Point> to = args_.pair("to");
    if (!to.ok()) return err(to.error());
    if (!desktop_.move_control(c->first, c->second, *to)) return args_.fail("control", "the control is gone");
    return ok();
  }

  Result<json::Value> remove_control() {
    if (Status s = args_.check({"window", "control"}); !s.ok()) return err(s.error());
    Result<std::pair<WindowHandle, std::string>> c = control_arg();
    if (!c.ok()) return err(c.error());
    if (!desktop_.remove_control(c->first, c->second)) return args_.fail("control", "the control is gone");
    return ok();
  }

  Result<json::Value> set_delay() {
    if (Status s = args_.check({"facility", "ms", "hang"}); !s.ok()) return err(s.error());
    Result<std::string> facility = args_.text("facility");
    if (!facility.ok()) return err(facility.error());
    if (*facility != "accessibility") {
      return args_.fail("facility", "unknown facility " + script_quoted(*facility) + " (accessibility)");
    }
    if (args_.has("ms") == args_.has("hang")) return args_.fail("give either ms or hang");
    if (args_.has("ms")) {
      Result<int64_t> ms = args_.integer("ms", 0, SimScript::kMaxDelayMs);
      if (!ms.ok()) return err(ms.error());
      desktop_.set_accessibility_delay(std::chrono::milliseconds(*ms));
      return ok();
    }
    Result<bool> hang = args_.flag("hang", false);
    if (!hang.ok()) return err(hang.error());
    desktop_.set_accessibility_hang(*hang);
    return ok();
  }

  Result<json::Value> set_focus_delay() {
    if (Status s = args_.check({"ms"}); !s.ok()) return err(s.error());
    Result<int64_t> ms = args_.integer("ms", 0, SimScript::kMaxDelayMs);
    if (!ms.ok()) return err(ms.error());
    desktop_.set_focus_announcement_delay(std::chrono::milliseconds(*ms));
    return ok();
  }

  // ---- A person ------------------------------------------------------------------------------------

  Result<json::Value> move() {
    if (Status s = args_.check({"x", "y"}); !s.ok()) return err(s.error());
    Result<Point> p = args_.point("x", "y");
    if (!p.ok()) return err(p.error());
    play_move(*p);
    if (Status s = settle(); !s.ok()) return err(s.error());
    return ok();
  }

  Result<json::Value> press_or_release(bool down) {
    if (Status s = args_.check({"button"}); !s.ok()) return err(s.error());
    Result<PointerButton> b = args_.button();
    if (!b.ok()) return err(b.error());
    if (Status s = play_button(*b, down); !s.ok()) return err(s.error());
    if (!down) {
      if (Status s = settle(); !s.ok()) return err(s.error());
    }
    return ok();
  }
  Result<json::Value> press() { return press_or_release(true); }
  Result<json::Value> release() { return press_or_release(false); }

  Result<json::Value> click() {
    if (Status s = args_.check({"x", "y", "window", "control", "button", "count"}); !s.ok()) return err(s.error());
    Result<PointerButton> b = args_.button();
    if (!b.ok()) return err(b.error());
    Result<int64_t> count = args_.integer_or("count", 1, 3, 1);
    if (!count.ok()) return err(count.error());
    Point at;
    if (args_.has("control")) {
      if (args_.has("x") || args_.has("y")) return args_.fail("give either x and y or a control, not both");
      Result<std::string> key = args_.text("control");
      if (!key.ok()) return err(key.error());
      WindowHandle h = 0;
      if (args_.has("window")) {
        Result<WindowHandle> w = window_arg("window");
        if (!w.ok()) return err(w.error());
        h = *w;
      } else {
        const auto focused = desktop_.focused_control();
        if (!focused) return args_.fail("no window given and none in the foreground");
        h = focused->first;
      }
      const std::optional<WindowView> w = desktop_.window_view(h);
      if (!w || !w->info.visible || w->minimised) {
        return args_.fail("window", "the window " + script_quoted(w ? w->info.title : "") + " is not shown");
      }
      const std::optional<ControlView> c = desktop_.find_control(h, *key);
      if (!c) return args_.fail("control", "no control " + script_quoted(*key) + " in the window " + script_quoted(w->info.title));
      if (!c->visible) return args_.fail("control", "the control " + script_quoted(*key) + " is hidden");
      at = Point{static_cast<int32_t>(c->rect.left + c->rect.width() / 2),
                 static_cast<int32_t>(c->rect.top + c->rect.height() / 2)};
    } else {
      if (args_.has("window")) return args_.fail("window", "only with a control");
      Result<Point> p = args_.point("x", "y");
      if (!p.ok()) return err(p.error());
      at = *p;
    }
    play_move(at);
    for (int64_t i = 0; i < *count; ++i) {
      if (Status s = play_button(*b, true); !s.ok()) return err(s.error());
      if (Status s = play_button(*b, false); !s.ok()) return err(s.error());
    }
    if (Status s = settle(); !s.ok()) return err(s.error());
    return point_json(at);
  }

  Result<json::Value> drag() {
    if (Status s = args_.check({"from", "to", "steps", "button"}); !s.ok()) return err(s.error());
    Result<Point> from = args_.pair("from");
    if (!from.ok()) return err(from.error());
    Result<Point> to = args_.pair("to");
    if (!to.ok()) return err(to.error());
    Result<int64_t> steps = args_.integer_or("steps", 1, SimScript::kMaxDragSteps, 10);
    if (!steps.ok()) return err(steps.error());
    Result<PointerButton> b = args_.button();
    if (!b.ok()) return err(b.error());
    play_move(*from);
    if (Status s = play_button(*b, true); !s.ok()) return err(s.error());
    for (int64_t k = 1; k <= *steps; ++k) {
      const int64_t x = from->x + (int64_t{to->x} - from->x) * k / *steps;
      const int64_t y = from->y + (int64_t{to->y} - from->y) * k / *steps;
      play_move(Point{static_cast<int32_t>(x), static_cast<int32_t>(y)});
    }
    if (Status s = play_button(*b, false); !s.ok()) return err(s.error());
    if (Status s = settle(); !s.ok()) return err(s.error());
    return ok();
  }

  Result<json::Value> type() {
    if (Status s = args_.check({"text"}); !s.ok()) return err(s.error());
    Result<std::string> text = args_.text("text", SimScript::kMaxTypedChars * 4);
    if (!text.ok()) return err(text.error());
    if (!fs::is_utf8(*text)) return args_.fail("text", "not valid UTF-8");
    const std::u32string chars = utf8::decode(*text);
    if (chars.size() > SimScript::kMaxTypedChars) {
      return args_.fail("text", "more than " + std::to_string(SimScript::kMaxTypedChars) + " characters");
    }
    // Every character must have a key before any is typed.
    std::vector<KeyStroke> strokes;
    for (const char32_t c : chars) {
      const std::optional<KeyStroke> k = key_for_char(c);
      if (!k) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
        return args_.fail("text", std::string("no key types ") + hex + " on the simulated US keyboard");
      }
      strokes.push_back(*k);
    }
    for (size_t i = 0; i < chars.size(); ++i) {
      bool shift = strokes[i].shift;
      const char32_t c = chars[i];
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (letter && desktop_.caps_lock()) shift = !shift;  // Caps Lock already gives capitals
      if (shift) {
        if (Status s = play_key(vk::kLShift, true); !s.ok()) return err(s.error());
      }
      if (Status s = play_key(strokes[i].vk, true); !s.ok()) return err(s.error());
      (void)play_key(strokes[i].vk, false);
      if (shift) (void)play_key(vk::kLShift, false);
    }
    if (Status s = settle(); !s.ok()) return err(s.error());
    return ok();
  }

  Result<json::Value> key() {
    if (Status s = args_.check({"name"}); !s.ok()) return err(s.error());
    Result<std::string> name = args_.text("name", 64);
    if (!name.ok()) return err(name.error());
    Result<KeyCombo> combo = parse_key_combo(*name);
    if (!combo.ok()) return args_.fail("name", combo.error());
    std::vector<uint32_t> modifiers;
    const std::pair<bool, Modifier> held[] = {{combo->ctrl, Modifier::ctrl},
                                              {combo->alt, Modifier::alt},
                                              {combo->shift, Modifier::shift},
                                              {combo->win, Modifier::win},
                                              {combo->altgr, Modifier::altgr}};
    for (const auto& [on, m] : held) {
      if (on && modifier_of(combo->vk) != m) modifiers.push_back(modifier_key(m));
    }
    for (const uint32_t m : modifiers) {
      if (Status s = play_key(m, true); !s.ok()) return err(s.error());
    }
    if (Status s = play_key(combo->vk, true); !s.ok()) return err(s.error());
    (void)play_key(combo->vk, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) (void)play_key(*it, false);
    if (Status s = settle(); !s.ok()) return err(s.error());
    return ok();
  }

  Result<json::Value> scroll() {
    if (Status s = args_.check({"notches", "delta"}); !s.ok()) return err(s.error());
    if (args_.has("notches") == args_.has("delta")) return args_.fail("give either notches or delta");
    int64_t delta = 0;
    if (args_.has("notches")) {
      Result<int64_t> n = args_.integer("notches", -100, 100);
      if (!n.ok()) return err(n.error());
      delta = *n * 120;
    } else {
      Result<int64_t> d = args_.integer("delta", -12000, 12000);
      if (!d.ok()) return err(d.error());
      delta = *d;
    }
    desktop_.play(MouseEvent{.kind = MouseEvent::Kind::wheel,
                             .at = desktop_.pointer(),
                             .wheel_y = static_cast<int32_t>(delta)});
    if (Status s = settle(); !s.ok()) return err(s.error());
    return ok();
  }

  Result<json::Value> switch_window() {
    if (Status s = args_.check({"window"}); !s.ok()) return err(s.error());
    Result<WindowHandle> h = window_arg("window");
    if (!h.ok()) return err(h.error());
    desktop_.focus(*h);
    if (Status s = settle(); !s.ok()) return err(s.error());
    return ok();
  }

  Result<json::Value> wait() {
    if (Status s = args_.check({"ms"}); !s.ok()) return err(s.error());
    Result<int64_t> ms = args_.integer("ms", 0, SimScript::kMaxWaitMs);
    if (!ms.ok()) return err(ms.error());
    if (!hooks_.wait) return args_.fail("no clock to wait on");
    hooks_.wait(std::chrono::milliseconds(*ms));
    return ok();
  }

  // ---- Read-back -----------------------------------------------------------------------------------

  Result<json::Value> windows() {
    if (Status s = args_.check({}); !s.ok()) return err(s.error());
    json::Array out;
    const uint32_t own = desktop_.own_process_id();
    for (const WindowView& w : desktop_.windows_in_z_order()) out.push_back(window_json(w, own));
    return json::Value(std::move(out));
  }

  Result<json::Value> controls() {
    if (Status s = args_.check({"window"}); !s.ok()) return err(s.error());
    Result<WindowHandle> h = window_arg("window");
    if (!h.ok()) return err(h.error());
    json::Array out;
    if (const std::optional<WindowView> w = desktop_.window_view(*h)) {
      for (const ControlView& c : w->controls) out.push_back(control_json(c));
    }
    return json::Value(std::move(out));
  }

  Result<json::Value> focused() {
    if (Status s = args_.check({}); !s.ok()) return err(s.error());
    const auto f = desktop_.focused_control();
    if (!f) return json::Value();
    json::Value out;
    out.set("window", f->first);
    const std::optional<WindowView> w = desktop_.window_view(f->first);
    out.set("title", w ? w->info.title : std::string());
    out.set("control", f->second ? control_json(*f->second) : json::Value());
    return out;
  }

  Result<json::Value> injected() {
    if (Status s = args_.check({"clear"}); !s.ok()) return err(s.error());
    Result<bool> clear = args_.flag("clear", false);
    if (!clear.ok()) return err(clear.error());
    json::Array out;
    for (const InputEvent& e : desktop_.injected_input()) out.push_back(json::Value(readable(e)));
    if (*clear) desktop_.clear_injected_input();
    return json::Value(std::move(out));
  }

  Result<json::Value> invoked() {
    if (Status s = args_.check({"clear"}); !s.ok()) return err(s.error());
    Result<bool> clear = args_.flag("clear", false);
    if (!clear.ok()) return err(clear.error());
    json::Array out;
    for (const std::string& i : desktop_.invocations()) out.push_back(json::Value(i));
    if (*clear) desktop_.clear_invocations();
    return json::Value(std::move(out));
  }

  Result<json::Value> launches() {
    if (Status s = args_.check({}); !s.ok()) return err(s.error());
    json::Array out;
    for (const LaunchRecord& l : desktop_.launches()) out.push_back(launch_json(l));
    return json::Value(std::move(out));
  }

  Result<json::Value> clipboard() {
    if (Status s = args_.check({}); !s.ok()) return err(s.error());
    json::Value out;
    const std::optional<std::string> text = desktop_.clipboard_contents();
    out.set("text", text ? json::Value(*text) : json::Value());
    out.set("ours", json::Value(desktop_.clipboard_is_ours()));
    return out;
  }

  Result<json::Value> screen() {
    if (Status s = args_.check({}); !s.ok()) return err(s.error());
    json::Value out = screen_json(desktop_.screen());
    Found<std::string> sound = system_ ? system_->sound_device() : Found<std::string>(kNone);
    out.set("sound_device", sound.found() ? json::Value(*sound) : json::Value());
    return out;
  }

  // ---- Explicit answers ----------------------------------------------------------------------------

  Result<json::Value> add_element() {
    if (Status s = args_.check({"rect", "name", "id", "type", "password", "window"}); !s.ok()) return err(s.error());
    const json::Value* rect = args_.find("rect");
    if (!rect) return args_.fail("rect", "missing: [x, y, width, height] on the screen");
    Result<Rect> r = rect_of(*rect, "rect");
    if (!r.ok()) return err(r.error());
    Element e;
    e.rect = *r;
    if (args_.has("name")) {
      Result<std::string> name = args_.text("name");
      if (!name.ok()) return err(name.error());
      e.name = *name;
    }
    if (args_.has("id")) {
      Result<std::string> id = args_.text("id");
      if (!id.ok()) return err(id.error());
      e.automation_id = *id;
    }
    if (const json::Value* type = args_.find("type")) {
      if (type->is_string()) {
        const std::optional<int32_t> id = control_type_of(type->as_string());
        if (!id) return args_.fail("type", "unknown control type " + script_quoted(type->as_string()));
        e.control_type = *id;
      } else {
        Result<int64_t> id = args_.integer("type", control_type::kButton, control_type::kAppBar);
        if (!id.ok()) return args_.fail("type", "expected a control type's name or its id (50000 to 50040)");
        e.control_type = static_cast<int32_t>(*id);
      }
    }
    Result<bool> password = args_.flag("password", false);
    if (!password.ok()) return err(password.error());
    e.is_password = *password;
    if (args_.has("window")) {
      Result<WindowHandle> h = window_arg("window");
      if (!h.ok()) return err(h.error());
      e.native_window = *h;
    }
    desktop_.add_element(std::move(e));
    return ok();
  }

  Result<json::Value> clear_elements() {
    if (Status s = args_.check({}); !s.ok()) return err(s.error());
    desktop_.clear_elements();
    return ok();
  }

  Result<json::Value> set_ocr_words() {
    if (Status s = args_.check({"words"}); !s.ok()) return err(s.error());
    const json::Value* words = args_.find("words");
    if (!words) return args_.fail("words", "missing: a list of words (empty: the model reads again)");
    if (!words->is_array()) return args_.fail("words", "expected a list of words");
    if (words->as_array().size() > kMaxOcrWords) {
      return args_.fail("words", "more than " + std::to_string(kMaxOcrWords) + " words");
    }
    std::vector<OcrWord> out;
    for (size_t i = 0; i < words->as_array().size(); ++i) {
      const json::Value& w = words->as_array()[i];
      const std::string place = "words[" + std::to_string(i) + "]";
      if (!w.is_object()) return args_.fail(place, "expected {\"text\", \"box\", \"line\"}");
      for (const auto& [key, value] : w.as_object()) {
        if (key != "text" && key != "box" && key != "line") return args_.fail(place + "." + key, "unknown key");
      }
      const json::Value* text = w.find("text");
      if (!text || !text->is_string()) return args_.fail(place + ".text", "expected a text");
      if (text->as_string().size() > SimDesktop::kMaxText) {
        return args_.fail(place + ".text", "longer than " + std::to_string(SimDesktop::kMaxText) + " bytes");
      }
      const json::Value* box = w.find("box");
      if (!box) return args_.fail(place + ".box", "missing: [x, y, width, height] in the image's pixels");
      Result<Rect> r = rect_of(*box, place + ".box");
      if (!r.ok()) return err(r.error());
      OcrWord word;
      word.text = text->as_string();
      word.x = static_cast<float>(r->left);
      word.y = static_cast<float>(r->top);
      word.width = static_cast<float>(r->width());
      word.height = static_cast<float>(r->height());
      if (const json::Value* line = w.find("line")) {
        Result<int64_t> n = args_.integer_of(*line, place + ".line", 0, kMaxOcrWords);
        if (!n.ok()) return err(n.error());
        word.line = static_cast<uint32_t>(*n);
      }
      out.push_back(std::move(word));
    }
    desktop_.set_ocr_words(std::move(out));
    return ok();
  }

  // ---- More read-back --------------------------------------------------------------------------------

  Result<json::Value> pointer() {
    if (Status s = args_.check({}); !s.ok()) return err(s.error());
    return point_json(desktop_.pointer());
  }

  Result<json::Value> keep_awake() {
    if (Status s = args_.check({}); !s.ok()) return err(s.error());
    json::Value out;
    out.set("held", static_cast<uint64_t>(desktop_.keep_awake_requests()));
    return out;
  }

  Result<json::Value> shell_window() {
    if (Status s = args_.check({"label"}); !s.ok()) return err(s.error());
    Result<std::string> label = args_.text("label", 256);
    if (!label.ok()) return err(label.error());
    if (!shell_) return json::Value();
    const std::optional<WindowState> w = shell_->window(*label);
    if (!w) return json::Value();
    json::Value out;
    out.set("label", *label);
    out.set("visible", w->visible);
    out.set("minimized", w->minimized);
    out.set("focused", w->focused);
    out.set("always_on_top", w->always_on_top);
    out.set("pill_style", w->pill_style);
    out.set("ignore_cursor_events", w->ignore_cursor_events);
    return out;
  }

  // [x, y, width, height] within the coordinate bounds.
  Result<Rect> rect_of(const json::Value& v, const std::string& key) const {
    const std::string what = "expected [x, y, width, height]";
    if (!v.is_array() || v.as_array().size() != 4) return args_.fail(key, what);
    int64_t n[4];
    for (size_t i = 0; i < 4; ++i) {
      Result<int64_t> r = args_.integer_of(v.as_array()[i], key, i < 2 ? -kMaxCoordinate : 0, kMaxCoordinate);
      if (!r.ok()) return args_.fail(key, what + " (whole numbers; width and height not negative)");
      n[i] = *r;
    }
    return Rect{static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1]), static_cast<int32_t>(n[0] + n[2]),
                static_cast<int32_t>(n[1] + n[3])};
  }

  static constexpr size_t kMaxOcrWords = 4096;

  SimDesktop& desktop_;
  SimProcesses* processes_;
  SimSystem* system_;
  SimShell* shell_;
  const ScriptHooks& hooks_;
  const Args& args_;
};

}  // namespace

SimScript::SimScript(std::shared_ptr<SimDesktop> desktop, std::shared_ptr<SimProcesses> processes,
                     std::shared_ptr<SimSystem> system, ScriptHooks hooks)
    : desktop_(std::move(desktop)),
      processes_(std::move(processes)),
      system_(std::move(system)),
      hooks_(std::move(hooks)) {}

void SimScript::set_shell(std::shared_ptr<SimShell> shell) {
  std::lock_guard<std::mutex> lock(run_mu_);
  shell_ = std::move(shell);
}

Result<json::Value> SimScript::run(const std::string& action, const json::Value& args) {
  std::lock_guard<std::mutex> lock(run_mu_);
  if (!desktop_) return err("no simulated desktop");
  const Args a(action, args);
  Runner runner(*desktop_, processes_.get(), system_.get(), shell_.get(), hooks_, a);
  Result<json::Value> out = runner.run(action);
  // A window the action opened or brought forward has the keyboard's input from here.
  desktop_->tell_input_focus();
  return out;
}

}  // namespace orvela::platform::sim
