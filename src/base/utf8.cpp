#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace orvela::utf8 {

bool is_valid(std::string_view s) {
  const char* const data = s.data();
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    // Plain ASCII runs are the common case: they pass eight bytes at a time.
    while (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, data + i, sizeof w);
      if ((w & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i == n) break;
    if (static_cast<unsigned char>(data[i]) < 0x80) {
      ++i;
      continue;
    }
    const Step st = step(s, i);
    if (!st.valid) return false;
    i += st.len;
  }
  return true;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    out.push_back(st.cp);
    i += st.len;
  }
  return out;
}

void append(std::string& out, char32_t c) {
  if (!is_scalar(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(char32_t c) {
  std::string out;
  append(out, c);
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append(out, c);
  return out;
}

size_t count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += step(s, i).len;
  return n;
}

std::string_view cut(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // A byte that is not a continuation byte always starts a step, so only the last such byte in
  // the three before the cut can start a sequence that reaches past it (a sequence is at most
  // four bytes long).
  const size_t n = max_bytes;
  const size_t lowest = n >= 3 ? n - 3 : 0;
  for (size_t p = n; p > lowest;) {
    --p;
    if (is_continuation(static_cast<unsigned char>(s[p]))) continue;
    return p + step(s, p).len > n ? s.substr(0, p) : s.substr(0, n);
  }
  return s.substr(0, n);
}

}  // namespace orvela::utf8
