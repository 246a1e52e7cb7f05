#include "base/text.h"

#include <cstdint>

#include "base/icu_api.h"
#include "base/utf8.h"

namespace orvela::text {

namespace {

using utf8::is_scalar;

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Runs an ICU full case mapping over UTF-16 text with the root locale.
std::string map_case(std::string_view s, CaseMap fn) {
  if (s.empty()) return {};
  const std::u16string src = to_utf16(s);
  std::u16string dst(src.size() + src.size() / 2 + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                         reinterpret_cast<const UChar*>(src.data()),
                         static_cast<int32_t>(src.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      dst.assign(static_cast<size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(s);
    dst.resize(static_cast<size_t>(n));
    return from_utf16(dst);
  }
  return std::string(s);
}

// Byte offset just past the leading white space.
size_t leading_space_end(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto step = utf8::step(s, i);
    if (!step.valid || !is_whitespace(step.cp)) break;
    i += step.len;
  }
  return i;
}

// Byte offset just past the last character that is not white space, starting the scan at `from`.
size_t trailing_space_start(std::string_view s, size_t from) {
  size_t end = from;
  size_t i = from;
  while (i < s.size()) {
    const auto step = utf8::step(s, i);
    i += step.len;
    if (!step.valid || !is_whitespace(step.cp)) end = i;
  }
  return end;
}

}  // namespace

std::string to_lower(std::string_view s) { return map_case(s, icu_api::api().str_to_lower); }

std::string to_upper(std::string_view s) { return map_case(s, icu_api::api().str_to_upper); }

std::string trim(std::string_view s) {
  const size_t start = leading_space_end(s);
  const size_t end = trailing_space_start(s, start);
  return std::string(s.substr(start, end - start));
}

std::string trim_start(std::string_view s) { return std::string(s.substr(leading_space_end(s))); }

std::string trim_end(std::string_view s) {
  return std::string(s.substr(0, trailing_space_start(s, 0)));
}

bool is_alphabetic(char32_t c) {
  return is_scalar(c) &&
         icu_api::api().has_binary_property(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (!is_scalar(c)) return false;
  switch (icu_api::api().char_type(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_whitespace(char32_t c) {
  return is_scalar(c) && icu_api::api().is_u_white_space(static_cast<UChar32>(c));
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  if (sep.empty()) {
    parts.emplace_back(s);
    return parts;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

namespace {

// Whether a character can continue a file-name segment, so that a folder path followed by it
// names another entry ("/home/al" inside "/home/alice").
bool continues_name(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '.' ||
         c == '_' || c == '-' || u >= 0x80;
}

}  // namespace

std::string replace_folder_path(std::string_view s, std::string_view folder, std::string_view to) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  std::string text(s);
  if (folder.size() <= 1) return text;
  size_t pos = 0;
  while ((pos = text.find(folder, pos)) != std::string::npos) {
    const size_t end = pos + folder.size();
    if (end < text.size() && continues_name(text[end])) {
      pos = end;
      continue;
    }
    text.replace(pos, folder.size(), to);
    pos += to.size();
  }
  return text;
}

namespace {

void append_hex_escape(std::string& out, const char* head, uint32_t v) {
  out += head;
  append_hex(out, v);
  out.push_back('}');
}

}  // namespace

void append_hex(std::string& out, uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kDigits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  while (n > 0) out.push_back(digits[--n]);
}

std::string escape_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const utf8::Step st = utf8::step(s, i);
    if (!st.valid) {
      for (size_t k = i; k < i + st.len; ++k) {
        append_hex_escape(out, "\\x{", static_cast<unsigned char>(s[k]));
      }
    } else if (st.cp == U'\n') {
      out += "\\n";
    } else if (st.cp == U'\r') {
      out += "\\r";
    } else if (st.cp == U'\t') {
      out += "\\t";
    } else if (st.cp < 0x20 || (st.cp >= 0x7F && st.cp <= 0x9F) || st.cp == 0x2028 ||
               st.cp == 0x2029) {
      append_hex_escape(out, "\\u{", static_cast<uint32_t>(st.cp));
    } else {
      out.append(s.substr(i, st.len));
    }
    i += st.len;
  }
  return out;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto step = utf8::step(s, i);
    i += step.len;
    const char32_t c = step.cp;
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::string from_utf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                         (static_cast<char32_t>(s[i + 1]) - 0xDC00);
      utf8::append(out, c);
      ++i;
    } else {
      // A lone surrogate is not a character: it becomes U+FFFD.
      utf8::append(out, u);
    }
  }
  return out;
}

}  // namespace orvela::text
