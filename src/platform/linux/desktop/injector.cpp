// Synthetic input through the XTest extension.
//
// The injector has a connection of its own and sends through the default client pointer and
// keyboard, so its events come from the server's XTest devices (which the input hook recognises
// as injected). Every call ends with a round trip: when it returns, the server has processed the
// events, so a capture or a pointer query right after sees their effect.
//
// Keys: a virtual-key code names a key symbol (keys.h), sent as the key code that carries it in
// the current keyboard mapping. Text: each character is typed on the key that gives it, with
// Shift when it is on the Shift level; a character that no key gives is typed on a spare key code
// (one without symbols) that is mapped to its symbol for the time being. The spare codes in use
// are kept mapped (the least recently used one is taken for a new character) and are emptied
// again after a quiet time and when the injector goes away. Caps Lock is switched off while a
// text is typed and on again after it, so the text arrives as it is.
//
// A client reads the new mapping of a key code lazily, when it translates the next event of that
// code (GTK does so on the mapping notification and again at the translation). The first use of a
// freshly mapped code is therefore safe: the change reaches the clients before the key events
// that follow it. Mapping a code again to another symbol while a client may still have its last
// key event unread would make that event type the new symbol, so a code is remapped only after it
// has been quiet for `InjectorOptions::reuse_gap`.
//
// Log lines never name a key or a text; error texts neither (callers may log them).
#include "platform/linux/desktop/injector.h"

#include <X11/keysym.h>
#include <glib.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/linux/desktop/facilities.h"

namespace orvela::platform::x11 {

using Clock = std::chrono::steady_clock;

// ---- Pure parts ---------------------------------------------------------------------------------

namespace {

bool ascii_lower(KeySym s) { return s >= XK_a && s <= XK_z; }
bool latin1_lower(KeySym s) { return s >= XK_agrave && s <= XK_thorn && s != XK_division; }

// The capital of a lower-case Latin letter; the symbol itself otherwise.
KeySym capital(KeySym s) {
  if (ascii_lower(s) || latin1_lower(s)) return s - 0x20;
  return s;
}

// Whether a key types a letter in lower case and its capital with Shift (Caps Lock swaps them).
bool cased_key(KeySym plain, KeySym shifted) {
  return plain != shifted && (ascii_lower(plain) || latin1_lower(plain)) &&
         shifted == capital(plain);
}

// The symbols a spare key code gets for a symbol: a letter's small and capital forms (so Shift
// and Caps Lock act on it as on a letter key), else the symbol on both levels.
std::pair<KeySym, KeySym> spare_levels(KeySym sym) {
  char32_t c = 0;
  if (sym >= 0x20 && sym <= 0xFF) {
    c = sym;
  } else if ((sym & 0xFF000000u) == 0x01000000u) {
    c = sym & 0x00FFFFFFu;
  } else {
    return {sym, sym};
  }
  const auto lower = static_cast<char32_t>(g_unichar_tolower(c));
  const auto upper = static_cast<char32_t>(g_unichar_toupper(c));
  const std::optional<KeySym> lo = keysym_from_char(lower);
  const std::optional<KeySym> up = keysym_from_char(upper);
  if (lower == upper || (c != lower && c != upper) || !lo || !up) return {sym, sym};
  return {*lo, *up};
}

}  // namespace

KeySym KeyMap::level(uint8_t code, int lvl) const {
  const int i = code - min_code;
  if (code < min_code || i >= codes() || per_code <= 0) return 0;
  const KeySym plain = syms[static_cast<size_t>(i * per_code)];
  if (lvl == 0) return plain;
  const KeySym shifted = per_code > 1 ? syms[static_cast<size_t>(i * per_code + 1)] : 0;
  return shifted != 0 ? shifted : capital(plain);
}

bool KeyMap::empty(uint8_t code) const {
  const int i = code - min_code;
  if (code < min_code || i >= codes()) return false;
  for (int k = 0; k < per_code; ++k) {
    if (syms[static_cast<size_t>(i * per_code + k)] != 0) return false;
  }
  return true;
}

std::optional<KeyStroke> KeyMap::find(KeySym sym, const std::vector<uint8_t>& skip) const {
  if (sym == 0) return std::nullopt;
  for (int lvl = 0; lvl < 2; ++lvl) {
    for (int i = 0; i < codes(); ++i) {
      const auto code = static_cast<uint8_t>(min_code + i);
      if (std::find(skip.begin(), skip.end(), code) != skip.end()) continue;
      if (level(code, lvl) == sym) return KeyStroke{code, lvl == 1};
    }
  }
  return std::nullopt;
}

int64_t wheel_notches(int32_t& remainder, int32_t units) {
  const int64_t total = static_cast<int64_t>(remainder) + units;
  const int64_t notches = total / 120;  // toward zero: what is left keeps the turn's sign
  remainder = static_cast<int32_t>(total - notches * 120);
  return notches;
}

// ---- The injector -------------------------------------------------------------------------------

namespace {

constexpr uint8_t kButtonWheelUp = 4;
constexpr uint8_t kButtonWheelDown = 5;
constexpr uint8_t kButtonWheelLeft = 6;
constexpr uint8_t kButtonWheelRight = 7;
// More notches than this in one call is not a wheel turn anyone made.
constexpr int64_t kMaxNotches = 1000;
// A text longer than this (in characters) is refused whole.
constexpr size_t kMaxTextChars = 64 * 1024;

uint8_t button_number(PointerButton b) {
  switch (b) {
    case PointerButton::left:
      return 1;
    case PointerButton::middle:
      return 2;
    case PointerButton::right:
      return 3;
    case PointerButton::x1:
      return 8;
    case PointerButton::x2:
      return 9;
  }
  return 1;
}

// One log line per process for each reason the injector cannot work.
std::atomic<bool> g_logged_no_display{false};
std::atomic<bool> g_logged_no_xtest{false};

class XTestInjector final : public Injector {
 public:
  XTestInjector(std::shared_ptr<Connection> conn, InjectorOptions options)
      : conn_(std::move(conn)), options_(options) {
    if (options_.idle_empty.count() > 0) idle_thread_ = std::thread([this] { empty_when_idle(); });
  }

  ~XTestInjector() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    idle_cv_.notify_all();
    if (idle_thread_.joinable()) idle_thread_.join();

    std::lock_guard<std::mutex> lock(mu_);
    // Nothing stays pressed after the injector: keys and buttons the caller left down go up.
    for (const uint8_t code : held_keys_) fake(XCB_KEY_RELEASE, code);
    for (const uint8_t button : held_buttons_) fake(XCB_BUTTON_RELEASE, button);
    held_keys_.clear();
    held_buttons_.clear();
    // Empty the spare codes once their last key events have had time to be read.
    Clock::time_point last{};
    for (const Spare& s : spares_) {
      if (s.plain != 0) last = std::max(last, s.used);
    }
    if (last != Clock::time_point{}) {
      (void)sync();
      std::this_thread::sleep_until(last + options_.reuse_gap);
      empty_spares(Clock::time_point::max());
    }
    (void)sync();
  }

  Status send_key(uint32_t vk, bool down) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (Status s = begin(); !s.ok()) return s;
    const std::optional<KeySym> sym = keysym_from_vk(vk);
    if (!sym) return err("the key has no X key symbol");
    const std::optional<KeyStroke> stroke = map_.find(*sym, spare_codes());
    if (!stroke) return err("the key is not on the keyboard");
    fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, stroke->code);
    if (down) {
      held_keys_.insert(stroke->code);
    } else {
      held_keys_.erase(stroke->code);
    }
    return sync();
  }

  Status send_text(std::string_view utf8) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (Status s = begin(); !s.ok()) return s;
    if (!utf8::is_valid(utf8)) return err("the text is not valid UTF-8");
    const std::u32string chars = utf8::decode(utf8);
    if (chars.size() > kMaxTextChars) return err("the text is too long to type");

    // Plan every keystroke before sending any, so a text that cannot be typed sends nothing.
    // A line feed is the Return key, as a person types one (an X application takes no character
    // for it); a carriage return before a line feed belongs to it, a lone one is Return too.
    struct Planned {
      KeySym sym;
      std::optional<KeyStroke> key;  // on the keyboard; else on a spare code
    };
    std::vector<Planned> plan;
    plan.reserve(chars.size());
    bool needs_shift = false;
    const std::vector<uint8_t> skip = spare_codes();
    for (size_t i = 0; i < chars.size(); ++i) {
      if (chars[i] == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') continue;
      const std::optional<KeySym> sym = keysym_from_char(chars[i]);
      if (!sym) return err("the text holds a control character that cannot be typed");
      plan.push_back({*sym, map_.find(*sym, skip)});
      const Planned& p = plan.back();
      if (!p.key && spares_.empty()) {
        return err(
            "the text holds a character that the keyboard lacks and no key code is free "
            "to type it");
      }
      needs_shift = needs_shift || (p.key ? p.key->shift : spare_levels(p.sym).first != p.sym);
    }
    if (plan.empty()) return {};
    const std::optional<KeyStroke> shift = map_.find(XK_Shift_L);
    if (needs_shift && !shift) return err("the keyboard has no Shift key");

    // Caps Lock would change the case of letters (on a key whose symbols the server does not take
    // for a letter's two cases, the application changes it itself), so it is switched off for the
    // text and on again after it. Without a Caps Lock key, Shift makes up for it on letter keys.
    const std::optional<KeyStroke> caps_key = map_.find(XK_Caps_Lock);
    const bool caps_on = caps_lock();
    const bool caps = caps_on && !caps_key;
    auto toggle_caps = [&] {
      fake(XCB_KEY_PRESS, caps_key->code);
      fake(XCB_KEY_RELEASE, caps_key->code);
    };
    if (caps_on && caps_key) toggle_caps();
    bool shift_down = false;
    auto release_shift = [&] {
      if (shift_down) fake(XCB_KEY_RELEASE, shift->code);
      shift_down = false;
    };

    std::vector<Spare*> batch;  // spare codes pressed since the last round trip
    Status status;
    for (const Planned& p : plan) {
      KeyStroke key;
      if (p.key) {
        key = *p.key;
        if (caps && cased_key(map_.level(key.code, 0), map_.level(key.code, 1))) {
          key.shift = !key.shift;
        }
      } else {
        Result<Spare*> spare = spare_for(p.sym, batch);
        if (!spare.ok()) {
          status = err(spare.error());
          break;
        }
        const Spare& sp = *spare.value();
        key = KeyStroke{sp.code, sp.plain != p.sym};
        if (caps && sp.plain != sp.shifted) key.shift = !key.shift;
        if (std::find(batch.begin(), batch.end(), spare.value()) == batch.end()) {
          batch.push_back(spare.value());
        }
      }
      if (key.shift && !shift) {
        status = err("the keyboard has no Shift key");
        break;
      }
      if (key.shift) {
        fake(XCB_KEY_PRESS, shift->code);
        shift_down = true;
      }
      fake(XCB_KEY_PRESS, key.code);
      fake(XCB_KEY_RELEASE, key.code);
      release_shift();
    }
    release_shift();
    if (caps_on && caps_key) toggle_caps();
    const Status synced = sync();
    for (Spare* s : batch) s->used = Clock::now();
    if (!batch.empty()) idle_cv_.notify_all();
    if (!status.ok()) return status;
    return synced;
  }

  Status move_pointer(Point to) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (Status s = begin(); !s.ok()) return s;
    if (to.x < INT16_MIN || to.x > INT16_MAX || to.y < INT16_MIN || to.y > INT16_MAX) {
      return err("the point is outside the X screen's coordinates");
    }
    xcb_test_fake_input(conn_->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, conn_->root(),
                        static_cast<int16_t>(to.x), static_cast<int16_t>(to.y), 0);
    return sync();
  }

  Result<Point> pointer_position() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (Status s = begin(); !s.ok()) return err(s.error());
    auto r = reply(*conn_, xcb_query_pointer_reply, xcb_query_pointer(conn_->get(), conn_->root()));
    if (!r.ok()) return err(r.error());
    return Point{r.value()->root_x, r.value()->root_y};
  }

  Status send_button(PointerButton button, bool down) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (Status s = begin(); !s.ok()) return s;
    const uint8_t n = button_number(button);
    fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, n);
    if (down) {
      held_buttons_.insert(n);
    } else {
      held_buttons_.erase(n);
    }
    return sync();
  }

  Status send_wheel(int32_t wheel_x, int32_t wheel_y) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (Status s = begin(); !s.ok()) return s;
    int32_t rest_x = rest_x_;
    int32_t rest_y = rest_y_;
    const int64_t nx = wheel_notches(rest_x, wheel_x);
    const int64_t ny = wheel_notches(rest_y, wheel_y);
    if (std::abs(nx) > kMaxNotches || std::abs(ny) > kMaxNotches) {
      return err("the wheel turn is too large");
    }
    rest_x_ = rest_x;
    rest_y_ = rest_y;
    auto notches = [&](int64_t n, uint8_t positive, uint8_t negative) {
      const uint8_t b = n > 0 ? positive : negative;
      for (int64_t i = 0; i < std::abs(n); ++i) {
        fake(XCB_BUTTON_PRESS, b);
        fake(XCB_BUTTON_RELEASE, b);
      }
    };
    // Vertical: away from the user is up; horizontal: to the right.
    notches(ny, kButtonWheelUp, kButtonWheelDown);
    notches(nx, kButtonWheelRight, kButtonWheelLeft);
    return sync();
  }

 private:
  struct Spare {
    uint8_t code = 0;
    KeySym plain = 0;  // 0: empty
    KeySym shifted = 0;
    Clock::time_point used{};
  };

  void fake(uint8_t type, uint8_t detail) {
    xcb_test_fake_input(conn_->get(), type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }

  void remap(uint8_t code, KeySym plain, KeySym shifted) {
    const xcb_keysym_t syms[2] = {plain, shifted};
    xcb_change_keyboard_mapping(conn_->get(), 1, code, 2, syms);
  }

  // Reads what came from the server: a keyboard mapping change marks the mapping to be read
  // again; an error is kept for the call that caused it.
  void drain() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_->get())) {
      XPtr<xcb_generic_event_t> owned(e);
      const uint8_t type = e->response_type & 0x7F;
      if (type == 0) {
        if (error_.empty()) error_ = conn_->error_text(reinterpret_cast<xcb_generic_error_t*>(e));
      } else if (type == XCB_MAPPING_NOTIFY) {
        const auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(e);
        if (m->request == XCB_MAPPING_KEYBOARD) map_stale_ = true;
      }
    }
  }

  // A round trip: once it returns, the server has processed every request sent before.
  Status sync() {
    auto r = reply(*conn_, xcb_get_input_focus_reply, xcb_get_input_focus(conn_->get()));
    drain();
    if (!r.ok()) return err(r.error());
    if (!error_.empty()) {
      std::string text = "the X server refused synthetic input: " + error_;
      error_.clear();
      return err(text);
    }
    return {};
  }

  // What every call does first: fails when the injector cannot work, and reads the keyboard
  // mapping when it is new or has changed.
  Status begin() {
    if (!conn_->alive()) return err(conn_->error_text(nullptr));
    drain();
    error_.clear();
    if (map_stale_) {
      if (Status s = load_map(); !s.ok()) return s;
    }
    return {};
  }

  Status load_map() {
    const xcb_setup_t* setup = xcb_get_setup(conn_->get());
    const uint8_t min = setup->min_keycode;
    const uint8_t max = setup->max_keycode;
    if (max < min) return err("the X server has no key codes");
    auto r =
        reply(*conn_, xcb_get_keyboard_mapping_reply,
              xcb_get_keyboard_mapping(conn_->get(), min, static_cast<uint8_t>(max - min + 1)));
    if (!r.ok()) return err(r.error());
    KeyMap map;
    map.min_code = min;
    map.per_code = r.value()->keysyms_per_keycode;
    const int n = xcb_get_keyboard_mapping_keysyms_length(r.value().get());
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.value().get());
    const int codes = map.per_code > 0 ? std::min(n / map.per_code, max - min + 1) : 0;
    map.syms.assign(syms, syms + static_cast<ptrdiff_t>(codes) * map.per_code);
    map_ = std::move(map);
    map_stale_ = false;

    // A spare code that someone else has given symbols is no longer ours; one emptied by a new
    // keyboard mapping no longer types what it did.
    std::erase_if(spares_, [&](const Spare& s) {
      return !map_.empty(s.code) && !(map_.level(s.code, 0) == s.plain && s.plain != 0);
    });
    for (Spare& s : spares_) {
      if (map_.empty(s.code)) s.plain = s.shifted = 0;
    }
    // Take empty codes (from the top, where keyboards have none) up to the wanted number.
    for (int code = max; code >= min && spares_.size() < options_.spare_codes; --code) {
      const auto c = static_cast<uint8_t>(code);
      if (!map_.empty(c)) continue;
      if (std::any_of(spares_.begin(), spares_.end(),
                      [&](const Spare& s) { return s.code == c; })) {
        continue;
      }
      spares_.push_back(Spare{c, 0, {}});
    }
    return {};
  }

  std::vector<uint8_t> spare_codes() const {
    std::vector<uint8_t> codes;
    for (const Spare& s : spares_) codes.push_back(s.code);
    return codes;
  }

  // The spare code that types the symbol: one already mapped to it, else the least recently used
  // one, mapped now (after a round trip and a wait when it was pressed a moment ago). Codes in
  // `batch` have presses not yet confirmed by a round trip.
  Result<Spare*> spare_for(KeySym sym, std::vector<Spare*>& batch) {
    for (Spare& s : spares_) {
      if (s.plain != 0 && (s.plain == sym || s.shifted == sym)) return &s;
    }
    Spare* pick = nullptr;
    for (Spare& s : spares_) {
      if (!pick || (s.plain == 0 && pick->plain != 0) ||
          ((s.plain == 0) == (pick->plain == 0) && s.used < pick->used)) {
        pick = &s;
      }
    }
    if (!pick) return err("no key code is free to type the character");
    if (pick->plain != 0) {
      const bool pending = std::find(batch.begin(), batch.end(), pick) != batch.end();
      if (pending || Clock::now() < pick->used + options_.reuse_gap) {
        // Let the presses go out, then wait until the clients have had time to read them.
        if (Status s = sync(); !s.ok()) return err(s.error());
        for (Spare* s : batch) s->used = Clock::now();
        batch.clear();
        std::this_thread::sleep_until(pick->used + options_.reuse_gap);
      }
    }
    std::tie(pick->plain, pick->shifted) = spare_levels(sym);
    remap(pick->code, pick->plain, pick->shifted);
    if (options_.remap_settle.count() > 0) {
      if (Status s = sync(); !s.ok()) return err(s.error());
      std::this_thread::sleep_for(options_.remap_settle);
    }
    return pick;
  }

  // Empties the spare codes last used before `before`.
  void empty_spares(Clock::time_point before) {
    for (Spare& s : spares_) {
      if (s.plain == 0 || s.used >= before) continue;
      remap(s.code, 0, 0);
      s.plain = s.shifted = 0;
    }
  }

  // The idle thread: empties the spare codes that have not been used for a while, so the keyboard
  // mapping does not keep symbols that nobody types.
  void empty_when_idle() {
    const auto idle = std::max<Clock::duration>(options_.idle_empty, options_.reuse_gap);
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
      Clock::time_point next = Clock::time_point::max();
      for (const Spare& s : spares_) {
        if (s.plain != 0) next = std::min(next, s.used + idle);
      }
      if (next == Clock::time_point::max()) {
        idle_cv_.wait(lock);
        continue;
      }
      if (Clock::now() < next) {
        idle_cv_.wait_until(lock, next);
        continue;
      }
      empty_spares(Clock::now() - idle + std::chrono::nanoseconds(1));
      (void)sync();
    }
  }

  // Whether Caps Lock is on (the server's lock state, as the next key event sees it).
  bool caps_lock() {
    auto r = reply(*conn_, xcb_query_pointer_reply, xcb_query_pointer(conn_->get(), conn_->root()));
    return r.ok() && (r.value()->mask & XCB_MOD_MASK_LOCK) != 0;
  }

  const std::shared_ptr<Connection> conn_;
  const InjectorOptions options_;
  std::mutex mu_;
  KeyMap map_;
  bool map_stale_ = true;
  std::vector<Spare> spares_;
  std::set<uint8_t> held_keys_;
  std::set<uint8_t> held_buttons_;
  int32_t rest_x_ = 0;
  int32_t rest_y_ = 0;
  std::string error_;
  bool stopping_ = false;
  std::condition_variable idle_cv_;
  std::thread idle_thread_;
};

// The injector where synthetic input is not possible: every call fails with the reason.
class UnavailableInjector final : public Injector {
 public:
  explicit UnavailableInjector(std::string why) : why_(std::move(why)) {}
  Status send_key(uint32_t, bool) override { return err(why_); }
  Status send_text(std::string_view) override { return err(why_); }
  Status move_pointer(Point) override { return err(why_); }
  Result<Point> pointer_position() override { return err(why_); }
  Status send_button(PointerButton, bool) override { return err(why_); }
  Status send_wheel(int32_t, int32_t) override { return err(why_); }

 private:
  const std::string why_;
};

}  // namespace

std::shared_ptr<Injector> make_injector(const std::string& display) {
  return make_injector(display, InjectorOptions{});
}

std::shared_ptr<Injector> make_injector(const std::string& display,
                                        const InjectorOptions& options) {
  Result<std::shared_ptr<Connection>> conn = Connection::open(display);
  if (!conn.ok()) {
    const std::string why = "no synthetic input: " + conn.error();
    log_line_once(g_logged_no_display, "injector: " + why);
    return std::make_shared<UnavailableInjector>(why);
  }
  if (!conn.value()->has_extension(&xcb_test_id)) {
    const std::string why = "no synthetic input: the X server does not offer the XTest extension";
    log_line_once(g_logged_no_xtest, "injector: " + why);
    return std::make_shared<UnavailableInjector>(why);
  }
  return std::make_shared<XTestInjector>(std::move(conn.value()), options);
}

}  // namespace orvela::platform::x11
