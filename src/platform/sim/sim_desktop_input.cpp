// The simulated desktop: input acting on the model (clicks, focus, typing, key reactions).
#include "platform/sim/sim_desktop.h"

#include <algorithm>

#include "platform/sim/sim_desktop_internal.h"

namespace orvela::platform::sim {

namespace {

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

}  // namespace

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
  if (shortcut_held_locked(k)) return 0;
  bool shift = false;
  bool altgr = false;
  for (const uint32_t code : keys_down_) {
    if (code == k.vk) continue;
    if (modifier_of(code) == Modifier::shift) shift = true;
    if (modifier_of(code) == Modifier::altgr) altgr = true;
  }
  if (modifier_of(k.vk) != Modifier::none) return 0;
  return char_for_key(k.vk, shift, caps_lock_, altgr);
}

bool SimDesktop::shortcut_held_locked(const KeyEvent& k) const {
  if (!k.down) return false;
  for (const uint32_t code : keys_down_) {
    if (code == k.vk) continue;
    switch (modifier_of(code)) {
      case Modifier::ctrl:
      case Modifier::alt:
      case Modifier::win: return true;
      default: break;
    }
  }
  return false;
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
  const KeyCombo combo{k.vk,
                       held(Modifier::ctrl),
                       held(Modifier::alt),
                       held(Modifier::shift),
                       held(Modifier::win),
                       held(Modifier::altgr)};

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
    typed = char_for_key(k.vk, combo.shift, caps_lock_, combo.altgr);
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
      const auto before = c->text;
      if (edit_key_locked(*c, combo, typed)) {
        if (c->text != before && !c->on_change.empty()) {
          const std::vector<Effect> effects = c->on_change;  // the control may go with its window
          run_effects_locked(h, effects, launches);
        }
        return;
      }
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
        if (c.all_selected && !c.password) take_clipboard_locked(c.text);
        return true;
      case 'X':
        if (c.all_selected && !c.password) {
          take_clipboard_locked(c.text);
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
            if (spec.info.window_class.empty()) spec.info.window_class = rw->second.info.window_class;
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
        take_clipboard_locked(value());
        break;
      case Effect::Kind::set_focus: {
        if (tw == windows_.end()) break;
        if (Control* c = find_by_key(tw->second.controls, e.control)) tw->second.focus = c->id;
        break;
      }
    }
  }
}

}  // namespace orvela::platform::sim
