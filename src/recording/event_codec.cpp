#include "recording/event_codec.h"

namespace orvela::recording {

// ---- Lines ---------------------------------------------------------------------------------------

std::string event_line(const RecordedEvent& event) {
  return std::visit([](const auto& e) { return json::to_compact(e); }, event);
}

namespace {

template <class E>
bool read_kind(const json::Value& line, std::string_view type, std::optional<RecordedEvent>& out) {
  if (type != decltype(E::type)::name) return false;
  Result<E> e = json::from_value<E>(line);
  // The lenient fields never fail a read; the type was checked above.
  if (e.ok()) out.emplace(std::move(e.value()));
  return true;
}

}  // namespace

std::optional<RecordedEvent> read_recorded_event(const json::Value& line) {
  const json::Value* type = line.find("type");  // none when the line is no object
  if (type == nullptr || !type->is_string()) return std::nullopt;
  const std::string_view t = type->as_string();
  std::optional<RecordedEvent> out;
  (void)(read_kind<RecordedClick>(line, t, out) || read_kind<RecordedDrag>(line, t, out) ||
         read_kind<RecordedKey>(line, t, out) || read_kind<RecordedScroll>(line, t, out) ||
         read_kind<RecordedWindowChange>(line, t, out) || read_kind<RecordedEnd>(line, t, out));
  return out;
}

// ---- Names ---------------------------------------------------------------------------------------

bool is_printable_char(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c <= 0x10FFFF;
}

std::string key_name(uint32_t vk) {
  if (vk >= '0' && vk <= '9') return std::string(1, static_cast<char>(vk));
  if (vk >= 'A' && vk <= 'Z') return std::string(1, static_cast<char>(vk - 'A' + 'a'));
  if (vk >= 96 && vk <= 105) return "Kp" + std::to_string(vk - 96);
  if (vk >= 112 && vk <= 123) return "F" + std::to_string(vk - 111);
  switch (vk) {
    case 8: return "Backspace";
    case 9: return "Tab";
    case 13: return "Enter";
    case 19: return "Pause";
    case 20: return "CapsLock";
    case 27: return "Escape";
    case 32: return " ";
    case 33: return "PageUp";
    case 34: return "PageDown";
    case 35: return "End";
    case 36: return "Home";
    case 37: return "ArrowLeft";
    case 38: return "ArrowUp";
    case 39: return "ArrowRight";
    case 40: return "ArrowDown";
    case 44: return "PrintScreen";
    case 45: return "Insert";
    case 46: return "Delete";
    case 91: return "Meta";
    case 106: return "KpMultiply";
    case 107: return "KpPlus";
    case 109: return "KpMinus";
    case 110: return "KpDelete";
    case 111: return "KpDivide";
    case 144: return "NumLock";
    case 145: return "ScrollLock";
    case 160:
    case 161: return "Shift";
    case 162:
    case 163: return "Ctrl";
    case 164: return "Alt";
    case 165: return "AltGr";
    case 186: return "SemiColon";
    case 187: return "Equal";
    case 188: return "Comma";
    case 189: return "Minus";
    case 190: return "Dot";
    case 191: return "Slash";
    case 192: return "BackQuote";
    case 219: return "LeftBracket";
    case 220: return "BackSlash";
    case 221: return "RightBracket";
    case 222: return "Quote";
    case 226: return "IntlBackslash";
    default: return "Unknown(" + std::to_string(vk) + ")";
  }
}

std::string button_name(platform::PointerButton button) {
  switch (button) {
    case platform::PointerButton::left: return "left";
    case platform::PointerButton::right: return "right";
    case platform::PointerButton::middle: return "middle";
    default: return "other";
  }
}

}  // namespace orvela::recording
