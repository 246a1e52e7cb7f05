// Key names between X11 and the system's own terms: X key symbols and Windows virtual-key codes.
//
// A key is named by the symbol of its unshifted level (the symbol a US layout prints on the cap),
// so "a" and "A" are both the key 'A', "1" and "!" both '1'. Symbols that no virtual-key code
// names give 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace orvela::platform::x11 {

using KeySym = uint32_t;

// The virtual-key code of a key symbol; 0 when none.
uint32_t vk_from_keysym(KeySym sym);

// The key symbol that a virtual-key code names (its unshifted symbol: XK_a for 'A'); none for a
// code without one.
std::optional<KeySym> keysym_from_vk(uint32_t vk);

// The key symbol that types a Unicode character: the Latin-1 symbol for U+0020..U+007E and
// U+00A0..U+00FF, the control keys for tab, line feed and backspace, else the Unicode symbol
// (0x01000000 + the code point). None for other control characters.
std::optional<KeySym> keysym_from_char(char32_t c);

// The character a key symbol types: the printable Latin-1 symbols, the Unicode symbols (but
// control characters and surrogates), and the keypad's digits, operators, space and decimal
// point; 0 for every other symbol (named keys, modifiers, dead keys, legacy symbols of other
// scripts).
char32_t keysym_char(KeySym sym);

// What pressing a key does to the keyboard's state, by the key's first symbol: the Shift keys,
// Caps Lock and Num Lock, AltGr (ISO_Level3_Shift: the third and fourth levels), Mode_switch
// (the second group), and the keys that make a shortcut of the key after them (Ctrl, Alt, Meta,
// Super, Hyper).
enum class KeyRole { none, shift, caps_lock, num_lock, level3, group2, shortcut };
KeyRole key_role(KeySym sym);

// The modifiers held and the locks on at a key press.
struct KeyboardState {
  bool shift = false;
  bool caps_lock = false;
  bool num_lock = false;
  bool level3 = false;
  bool group2 = false;
  bool shortcut = false;
};

// The columns of a key's symbols that typed_char looks at, in the order of the core keyboard
// mapping: group 1 levels 1 and 2, group 2 levels 1 and 2, group 1 levels 3 and 4.
inline constexpr size_t kTypedColumns = 6;

// The character a key press types given its symbols in the core keyboard mapping (columns as
// above; missing ones count as NoSymbol) and the keyboard's state: 0 while a shortcut modifier is
// held. The group and level are picked as the core mapping says: AltGr takes columns 5 and 6,
// Mode_switch columns 3 and 4, each falling back to the first two when both are empty; a second
// column that is empty repeats the first, or is its capital for a letter. Shift picks the second
// column; Caps Lock inverts Shift for a letter key (one whose two columns are the small and the
// capital form of a Latin-1 letter) and Num Lock for a keypad key.
char32_t typed_char(std::span<const KeySym> syms, const KeyboardState& state);

}  // namespace orvela::platform::x11
