// Parts of the XTest injector that need no X server: the keyboard mapping as the injector reads it,
// and the wheel's notch arithmetic.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/desktop/keys.h"

namespace orvela::platform::x11 {

// A key code and whether it needs Shift to give the wanted symbol.
struct KeyStroke {
  uint8_t code = 0;
  bool shift = false;
  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// The core keyboard mapping: for each key code from `min_code`, `per_code` symbols (0 = none).
struct KeyMap {
  uint8_t min_code = 8;
  int per_code = 0;
  std::vector<KeySym> syms;

  int codes() const { return per_code > 0 ? static_cast<int>(syms.size()) / per_code : 0; }
  // The symbol of a code's level (0: plain, 1: with Shift) in the first group. A key whose Shift
  // level is empty gives its plain symbol there, a lower-case letter its capital.
  KeySym level(uint8_t code, int lvl) const;
  // Whether the code has no symbol at all.
  bool empty(uint8_t code) const;
  // The first code that gives the symbol on its plain level, else on its Shift level; none when
  // no key gives it. Codes listed in `skip` are not looked at.
  std::optional<KeyStroke> find(KeySym sym, const std::vector<uint8_t>& skip = {}) const;
};

// Whole wheel notches out of a turn in wheel units (120 a notch), with what is left below a notch
// kept in `remainder` (always between -119 and 119) for the next turn of the same wheel.
int64_t wheel_notches(int32_t& remainder, int32_t units);

}  // namespace orvela::platform::x11
