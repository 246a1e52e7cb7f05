// The simulated keyboard: a US layout, named keys and key combinations.
//
// Key names are the ones a script and a control's key reactions use: "Enter", "Tab", "Backspace",
// "Escape", "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "ArrowLeft", "ArrowRight",
// "ArrowUp", "ArrowDown", "Space", "CapsLock", "PrintScreen", "Pause", "F1" to "F12", the
// modifiers "Shift", "Ctrl", "Alt", "AltGr" and "Win", and any single character that has a key on a
// US keyboard ("a", "7", "/"). Names are matched without regard to letter case. A combination joins
// modifiers and one key with "+": "Ctrl+S", "Alt+Tab", "Shift+A", "Ctrl+Shift+Z", "AltGr+E".
//
// AltGr is the right Alt key. It makes no shortcut: it picks a key's third character (with Shift
// its fourth) as the US International layout has them ("AltGr+E" types "é", "AltGr+5" types "€");
// a key without one types its own character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvela::platform::sim {

// A key together with the modifiers held while it goes down.
struct KeyCombo {
  uint32_t vk = 0;  // the main key's virtual-key code (a modifier's own code for a bare modifier)
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool win = false;
  bool altgr = false;
  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

// Parses a key name or combination. A single character that needs Shift on a US keyboard ("?",
// "A" is not one: letters name their key) adds Shift. Fails with a text naming the bad part.
Result<KeyCombo> parse_key_combo(std::string_view name);

// The canonical name of a combination: modifiers in the order Ctrl, Alt, Shift, Win, AltGr, then the key
// ("Ctrl+S", "Alt+Tab", "Enter", "A"). The inverse of parse_key_combo for canonical names.
std::string key_combo_name(const KeyCombo& combo);

enum class Modifier { none, shift, ctrl, alt, win, altgr };
// Which modifier a virtual-key code is: both the generic and the left and right codes count, but
// the right Alt key, which is AltGr.
Modifier modifier_of(uint32_t vk);

// The virtual-key code a person's keyboard sends for a modifier (the left key).
uint32_t modifier_key(Modifier m);

// The key that types a character on a US keyboard and whether Shift is needed for it; line feed
// is Enter, tab is Tab. None for a character without a key (letters outside A-Z, accents, ...).
struct KeyStroke {
  uint32_t vk = 0;
  bool shift = false;
};
std::optional<KeyStroke> key_for_char(char32_t c);

// The character a key types with the given Shift and Caps Lock state (Caps Lock only turns
// letters to capitals; Shift with Caps Lock gives small letters). 0 for a key that types none.
// The keypad types its digits and operators; Enter, Tab and Backspace type nothing here. With
// AltGr held, the key's AltGr character when it has one (Caps Lock turns a letter to its capital
// as it does without AltGr), else the same as without AltGr.
char32_t char_for_key(uint32_t vk, bool shift, bool caps_lock, bool altgr = false);

}  // namespace orvela::platform::sim
