#include "platform/sim/sim_keys.h"

#include <array>
#include <cctype>

#include "platform/input.h"

namespace orvela::platform::sim {
namespace {

struct NamedKey {
  std::string_view name;
  uint32_t vk;
};

// The first name of a code is its canonical name.
constexpr NamedKey kNamedKeys[] = {
    {"Enter", vk::kReturn},  {"Return", vk::kReturn}, {"Tab", vk::kTab},
    {"Backspace", vk::kBack}, {"Escape", vk::kEscape}, {"Esc", vk::kEscape},
    {"Delete", vk::kDelete}, {"Del", vk::kDelete},     {"Insert", 0x2D},
    {"Home", 0x24},          {"End", 0x23},            {"PageUp", 0x21},
    {"PageDown", 0x22},      {"ArrowLeft", vk::kLeft}, {"Left", vk::kLeft},
    {"ArrowRight", vk::kRight}, {"Right", vk::kRight}, {"ArrowUp", vk::kUp},
    {"Up", vk::kUp},         {"ArrowDown", vk::kDown}, {"Down", vk::kDown},
    {"Space", vk::kSpace},   {"CapsLock", 0x14},       {"PrintScreen", 0x2C},
    {"Pause", 0x13},         {"Shift", vk::kLShift},   {"Ctrl", vk::kLControl},
    {"Control", vk::kLControl}, {"Alt", vk::kLMenu},   {"AltGr", vk::kRMenu},
    {"Win", vk::kLWin},      {"Meta", vk::kLWin},
};

// The AltGr characters of the US International layout's letter and digit keys that have them:
// without and with Shift.
struct AltGrKey {
  uint32_t vk;
  char32_t plain;
  char32_t shifted;
};
constexpr AltGrKey kAltGrKeys[] = {
    {'A', U'\u00E1', U'\u00C1'}, {'E', U'\u00E9', U'\u00C9'}, {'I', U'\u00ED', U'\u00CD'},
    {'O', U'\u00F3', U'\u00D3'}, {'U', U'\u00FA', U'\u00DA'}, {'N', U'\u00F1', U'\u00D1'},
    {'S', U'\u00DF', U'\u00A7'}, {'C', U'\u00A9', U'\u00A2'}, {'Y', U'\u00FC', U'\u00DC'},
    {'P', U'\u00F6', U'\u00D6'}, {'Q', U'\u00E4', U'\u00C4'}, {'5', U'\u20AC', 0},
    {'2', U'\u00B2', 0},           {'3', U'\u00B3', 0},
};

// The US layout's punctuation keys: the character without and with Shift.
struct PunctKey {
  uint32_t vk;
  char plain;
  char shifted;
};
constexpr PunctKey kPunctKeys[] = {
    {186, ';', ':'}, {187, '=', '+'}, {188, ',', '<'},  {189, '-', '_'},
    {190, '.', '>'}, {191, '/', '?'}, {192, '`', '~'},  {219, '[', '{'},
    {220, '\\', '|'}, {221, ']', '}'}, {222, '\'', '"'},
};

constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// One key name (no "+" joins): a named key, F1 to F12, or a single character.
std::optional<KeyStroke> parse_key(std::string_view name) {
  for (const NamedKey& k : kNamedKeys) {
    if (equal_ignoring_case(name, k.name)) return KeyStroke{k.vk, false};
  }
  if (name.size() >= 2 && name.size() <= 3 && (name[0] == 'F' || name[0] == 'f')) {
    int n = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 12) return KeyStroke{vk::kF1 + static_cast<uint32_t>(n - 1), false};
    return std::nullopt;
  }
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'a' && c <= 'z') return KeyStroke{static_cast<uint32_t>(c - 'a' + 'A'), false};
    if (c >= 'A' && c <= 'Z') return KeyStroke{static_cast<uint32_t>(c), false};
    if (c == ' ') return std::nullopt;  // "Space" names it
    return key_for_char(static_cast<unsigned char>(c));
  }
  return std::nullopt;
}

}  // namespace

Modifier modifier_of(uint32_t code) {
  switch (code) {
    case vk::kShift:
    case vk::kLShift:
    case vk::kRShift: return Modifier::shift;
    case vk::kControl:
    case vk::kLControl:
    case vk::kRControl: return Modifier::ctrl;
    case vk::kMenu:
    case vk::kLMenu: return Modifier::alt;
    case vk::kRMenu: return Modifier::altgr;
    case vk::kLWin:
    case 0x5C: return Modifier::win;
    default: return Modifier::none;
  }
}

uint32_t modifier_key(Modifier m) {
  switch (m) {
    case Modifier::shift: return vk::kLShift;
    case Modifier::ctrl: return vk::kLControl;
    case Modifier::alt: return vk::kLMenu;
    case Modifier::win: return vk::kLWin;
    case Modifier::altgr: return vk::kRMenu;
    case Modifier::none: break;
  }
  return 0;
}

Result<KeyCombo> parse_key_combo(std::string_view name) {
  if (name.empty()) return err("no key name");
  // The key is the part after the last "+"; the key "+" itself ends a combination as "...++" or
  // stands alone.
  std::string_view modifiers;
  std::string_view key_name;
  if (name == "+") {
    key_name = name;
  } else if (name.size() >= 2 && name.substr(name.size() - 2) == "++") {
    modifiers = name.substr(0, name.size() - 2);
    key_name = "+";
  } else if (const size_t plus = name.rfind('+'); plus == std::string_view::npos) {
    key_name = name;
  } else {
    modifiers = name.substr(0, plus);
    key_name = name.substr(plus + 1);
  }
  KeyCombo combo;
  if (!modifiers.empty() || key_name.size() != name.size()) {
    size_t start = 0;
    for (;;) {
      const size_t plus = modifiers.find('+', start);
      const std::string_view part =
          modifiers.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
      if (equal_ignoring_case(part, "Ctrl") || equal_ignoring_case(part, "Control")) {
        combo.ctrl = true;
      } else if (equal_ignoring_case(part, "Alt")) {
        combo.alt = true;
      } else if (equal_ignoring_case(part, "Shift")) {
        combo.shift = true;
      } else if (equal_ignoring_case(part, "Win") || equal_ignoring_case(part, "Meta")) {
        combo.win = true;
      } else if (equal_ignoring_case(part, "AltGr")) {
        combo.altgr = true;
      } else {
        return err("unknown modifier \"" + std::string(part) + "\" in key " + std::string(name));
      }
      if (plus == std::string_view::npos) break;
      start = plus + 1;
    }
  }
  const std::optional<KeyStroke> key = parse_key(key_name);
  if (!key) return err("unknown key name: " + std::string(name));
  combo.vk = key->vk;
  combo.shift = combo.shift || key->shift;
  return combo;
}

std::string key_combo_name(const KeyCombo& combo) {
  std::string out;
  if (combo.ctrl) out += "Ctrl+";
  if (combo.alt) out += "Alt+";
  if (combo.shift) out += "Shift+";
  if (combo.win) out += "Win+";
  if (combo.altgr) out += "AltGr+";
  const uint32_t code = combo.vk;
  switch (modifier_of(code)) {
    case Modifier::shift: return out + "Shift";
    case Modifier::ctrl: return out + "Ctrl";
    case Modifier::alt: return out + "Alt";
    case Modifier::win: return out + "Win";
    case Modifier::altgr: return out + "AltGr";
    case Modifier::none: break;
  }
  for (const NamedKey& k : kNamedKeys) {
    if (k.vk == code) return out + std::string(k.name);
  }
  if (code >= vk::kF1 && code < vk::kF1 + 12) return out + "F" + std::to_string(code - vk::kF1 + 1);
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return out + static_cast<char>(code);
  for (const PunctKey& p : kPunctKeys) {
    if (p.vk == code) return out + p.plain;
  }
  return out + "VK" + std::to_string(code);
}

std::optional<KeyStroke> key_for_char(char32_t c) {
  if (c >= 'a' && c <= 'z') return KeyStroke{static_cast<uint32_t>(c - 'a' + 'A'), false};
  if (c >= 'A' && c <= 'Z') return KeyStroke{static_cast<uint32_t>(c), true};
  if (c >= '0' && c <= '9') return KeyStroke{static_cast<uint32_t>(c), false};
  if (c == ' ') return KeyStroke{vk::kSpace, false};
  if (c == '\n') return KeyStroke{vk::kReturn, false};
  if (c == '\t') return KeyStroke{vk::kTab, false};
  for (size_t d = 0; d < kShiftedDigits.size(); ++d) {
    if (c == static_cast<char32_t>(kShiftedDigits[d])) return KeyStroke{static_cast<uint32_t>('0' + d), true};
  }
  for (const PunctKey& p : kPunctKeys) {
    if (c == static_cast<char32_t>(p.plain)) return KeyStroke{p.vk, false};
    if (c == static_cast<char32_t>(p.shifted)) return KeyStroke{p.vk, true};
  }
  return std::nullopt;
}

char32_t char_for_key(uint32_t code, bool shift, bool caps_lock, bool altgr) {
  if (altgr) {
    for (const AltGrKey& k : kAltGrKeys) {
      if (k.vk != code) continue;
      const bool letter = code >= 'A' && code <= 'Z';
      const bool capital = letter ? shift != caps_lock : shift;
      if (!capital) return k.plain;
      if (k.shifted != 0) return k.shifted;
      break;
    }
  }
  if (code >= 'A' && code <= 'Z') {
    return (shift != caps_lock) ? static_cast<char32_t>(code) : static_cast<char32_t>(code - 'A' + 'a');
  }
  if (code >= '0' && code <= '9') {
    return shift ? static_cast<char32_t>(kShiftedDigits[code - '0']) : static_cast<char32_t>(code);
  }
  if (code == vk::kSpace) return U' ';
  for (const PunctKey& p : kPunctKeys) {
    if (p.vk == code) return static_cast<char32_t>(shift ? p.shifted : p.plain);
  }
  if (code >= 0x60 && code <= 0x69) return static_cast<char32_t>('0' + (code - 0x60));  // keypad digits
  switch (code) {
    case 0x6A: return U'*';
    case 0x6B: return U'+';
    case 0x6D: return U'-';
    case 0x6E: return U'.';
    case 0x6F: return U'/';
    default: return 0;
  }
}

}  // namespace orvela::platform::sim
