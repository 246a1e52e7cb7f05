// UTF-8: strict decoding one code point at a time, validation, encoding, counting, and cutting a
// text to a byte budget without splitting a sequence. Every part of the program that looks at the
// bytes of UTF-8 text goes through these.
//
// Strict means: overlong forms, UTF-16 surrogates (U+D800..U+DFFF), values above U+10FFFF,
// truncated sequences, stray continuation bytes and the bytes C0, C1, F5..FF are all invalid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvela::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One decoding step.
struct Step {
  char32_t cp;  // the code point, or U+FFFD for an invalid sequence
  size_t len;   // bytes consumed, at least 1
  bool valid;
};

// Whether the value is a Unicode scalar value: at most U+10FFFF and not a surrogate.
constexpr bool is_scalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Whether the byte continues a sequence (10xxxxxx).
constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the sequence that starts at byte i (i < s.size()). An invalid sequence consumes its
// longest valid-looking prefix (at least one byte), so each broken sequence yields one U+FFFD.
inline Step step(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};

  size_t need;              // continuation bytes after the lead byte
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
    return {kReplacement, 1, false};
  }

  size_t k = i + 1;
  for (size_t n = 0; n < need; ++n, ++k) {
    if (k >= s.size()) return {kReplacement, k - i, false};
    const unsigned char b = byte(k);
    const unsigned char min = n == 0 ? lo : 0x80;
    const unsigned char max = n == 0 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacement, k - i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

// Whether the whole text is valid UTF-8.
bool is_valid(std::string_view s);

// Decodes a whole text; each invalid sequence becomes one U+FFFD.
std::u32string decode(std::string_view s);

// Appends the encoding of one code point; a value that is not a scalar value becomes U+FFFD.
void append(std::string& out, char32_t c);
std::string encode(char32_t c);
std::string encode(std::u32string_view s);

// Number of code points, counting each invalid sequence as one (as decode does).
size_t count(std::string_view s);

// The longest prefix of at most max_bytes bytes that does not end inside a sequence: a sequence
// that the budget would split is left out whole. Bytes of a broken sequence are kept or left out
// the way decode groups them.
std::string_view cut(std::string_view s, size_t max_bytes);

}  // namespace orvela::utf8
