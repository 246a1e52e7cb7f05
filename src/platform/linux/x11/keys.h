// Key names between X11 and the system's own terms: X key symbols and Windows virtual-key codes.
//
// A key is named by the symbol of its unshifted level (the symbol a US layout prints on the cap),
// so "a" and "A" are both the key 'A', "1" and "!" both '1'. Symbols that no virtual-key code
// names give 0.
#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace orvela::platform::x11
