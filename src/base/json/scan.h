// Scanning JSON text many bytes at a time: runs of white space, and the plain runs of a string up
// to the next byte that needs a closer look. The scanners work on eight bytes in a 64-bit integer,
// which any processor can; the string scanner also has an SSE2 form (sixteen bytes), used where
// the processor has it (every x86-64 does). The tests check every form against the byte loop.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define ORVELA_JSON_SCAN_SSE2 1
#endif

namespace orvela::json::scan {

// JSON white space: space, tab, line feed, carriage return.
constexpr bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// A byte that ends a plain run inside a string: the closing quote, a backslash, a control byte
// (which is an error there) or the first byte of a multi-byte UTF-8 sequence (which is checked).
constexpr bool ends_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// ---------------------------------------------------------------------------------------------
// Byte at a time.

inline const char* skip_ws_bytes(const char* p, const char* end) {
  while (p < end && is_ws(static_cast<unsigned char>(*p))) ++p;
  return p;
}

inline const char* string_run_bytes(const char* p, const char* end) {
  while (p < end && !ends_run(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// ---------------------------------------------------------------------------------------------
// Eight bytes at a time in a 64-bit word. The masks hold the high bit of each byte that passes a
// test; each test is exact per byte (no carry crosses into the next byte), so the first set bit
// in memory order names the first byte that passes.

namespace word {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHigh = 0x8080808080808080ull;
inline constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

inline uint64_t load(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Bytes equal to c.
constexpr uint64_t equal(uint64_t w, unsigned char c) {
  const uint64_t t = w ^ (kOnes * c);
  return ~(((t & kLow7) + kLow7) | t) & kHigh;
}

// Bytes below 0x20 among those below 0x80 (for the others the result is unspecified).
constexpr uint64_t below_space(uint64_t w) { return ~((w & kLow7) + kOnes * 0x60) & kHigh; }

constexpr uint64_t run_enders(uint64_t w) {
  return (w & kHigh) | below_space(w) | equal(w, '"') | equal(w, '\\');
}

// The index in memory order of the first non-zero byte of a non-zero word (of a mask: the first
// byte that passed).
inline unsigned first(uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned>(std::countr_zero(mask)) / 8;
  } else {
    return static_cast<unsigned>(std::countl_zero(mask)) / 8;
  }
}

}  // namespace word

// Runs of spaces go eight at a time (an indent is one); the other white space bytes, which come
// one at a time (a line feed before an indent, a tab), are passed one by one.
inline const char* skip_ws_words(const char* p, const char* end) {
  constexpr uint64_t kSpaces = word::kOnes * ' ';
  for (;;) {
    while (end - p >= 8) {
      const uint64_t other = word::load(p) ^ kSpaces;  // zero bytes are spaces
      if (other != 0) {
        p += word::first(other);
        break;
      }
      p += 8;
    }
    while (p < end && *p == ' ') ++p;
    if (p == end || !is_ws(static_cast<unsigned char>(*p))) return p;
    ++p;
  }
}

inline const char* string_run_words(const char* p, const char* end) {
  while (end - p >= 8) {
    const uint64_t stop = word::run_enders(word::load(p));
    if (stop != 0) return p + word::first(stop);
    p += 8;
  }
  return string_run_bytes(p, end);
}

// ---------------------------------------------------------------------------------------------
// Sixteen bytes at a time with SSE2, which every x86-64 processor has.

#if ORVELA_JSON_SCAN_SSE2

inline const char* string_run_sse2(const char* p, const char* end) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // As signed bytes, the control bytes and the bytes from 0x80 up are exactly those below 0x20.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmplt_epi8(v, space));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
  return string_run_words(p, end);
}

#endif

// ---------------------------------------------------------------------------------------------
// The forms the reader uses.

inline const char* skip_ws(const char* p, const char* end) { return skip_ws_words(p, end); }

inline const char* string_run(const char* p, const char* end) {
#if ORVELA_JSON_SCAN_SSE2
  return string_run_sse2(p, end);
#else
  return string_run_words(p, end);
#endif
}

}  // namespace orvela::json::scan
