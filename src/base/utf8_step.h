// Internal: one step of strict UTF-8 decoding, shared by the text and file helpers.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvela::detail {

struct Utf8Step {
  char32_t cp;  // the code point, or U+FFFD for an invalid sequence
  size_t len;   // bytes consumed, at least 1
  bool valid;
};

// Decodes the sequence that starts at byte i (i < s.size()). An invalid sequence consumes its
// longest valid-looking prefix (at least one byte), so each broken sequence yields one U+FFFD:
// overlong forms, surrogates, values above U+10FFFF and truncated sequences are all invalid.
inline Utf8Step utf8_step(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};

  size_t need;             // continuation bytes after the lead byte
  unsigned char lo = 0x80;  // allowed range of the first continuation byte
  unsigned char hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {0xFFFD, 1, false};
  }

  size_t k = i + 1;
  for (size_t n = 0; n < need; ++n, ++k) {
    if (k >= s.size()) return {0xFFFD, k - i, false};
    const unsigned char b = byte(k);
    const unsigned char min = n == 0 ? lo : 0x80;
    const unsigned char max = n == 0 ? hi : 0xBF;
    if (b < min || b > max) return {0xFFFD, k - i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

}  // namespace orvela::detail
