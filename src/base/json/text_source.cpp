#include "base/json/text_source.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/json/number.h"
#include "base/log.h"
#include "base/utf8.h"

namespace orvela::json {
namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kControlInString =
    "control character (\\u0000-\\u001F) found while parsing a string";

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The powers of ten that a double holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

bool TextSource::error_at(std::string message, size_t index) {
  if (failed_) return false;
  if (index > s_.size()) index = s_.size();
  size_t line = 1, column = 0;
  for (size_t k = 0; k < index; ++k) {
    if (s_[k] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  error_ = std::move(message);
  error_ += " at line ";
  append_u64(error_, line);
  error_ += " column ";
  append_u64(error_, column);
  failed_ = true;
  return false;
}

int TextSource::skip_ws_run() {
  const char* const base = s_.data();
  i_ = static_cast<size_t>(scan::skip_ws(base + i_, base + s_.size()) - base);
  return i_ < s_.size() ? static_cast<unsigned char>(base[i_]) : -1;
}

bool TextSource::fail(std::string message) { return error_here(std::move(message)); }

bool TextSource::fail_after_space(std::string message) {
  skip_ws();
  return error_here(std::move(message));
}

bool TextSource::value_start_error() {
  if (skip_ws() < 0) return peek_error(kEofValue);
  return peek_error("expected value");
}

bool TextSource::parse_ident(std::string_view rest) {
  for (char c : rest) {
    if (i_ >= s_.size()) return error_here(kEofValue);
    if (s_[i_++] != c) return error_here("expected ident");
  }
  return true;
}

bool TextSource::read_null() {
  if (peek() != Next::Null) return fail_invalid_type("unit");
  ++i_;
  return parse_ident("ull");
}

bool TextSource::read_bool(bool& out, std::string_view expected) {
  if (peek() != Next::Bool) return fail_invalid_type(expected);
  if (s_[i_++] == 't') {
    out = true;
    return parse_ident("rue");
  }
  out = false;
  return parse_ident("alse");
}

namespace {

// A whole number from its magnitude and sign: unsigned, signed, or (a negative beyond the signed
// range, or minus zero) a float.
Number integer_number(uint64_t mag, bool negative) {
  if (!negative) return Number::from_u64(mag);
  constexpr uint64_t kMinMag = uint64_t{1} << 63;
  if (mag != 0 && mag <= kMinMag) {
    return Number::from_i64(mag == kMinMag ? std::numeric_limits<int64_t>::min()
                                           : -static_cast<int64_t>(mag));
  }
  return Number::from_f64(-static_cast<double>(mag));
}

}  // namespace

// The digits are gathered while the syntax is checked. A number of at most 19 digits whose value
// is exact in a double and whose decimal exponent is at most 22 either way is worked out with one
// correctly rounded multiplication or division; every other number goes to from_chars.
bool TextSource::parse_number(Number& out) {
  const char* const b = s_.data();
  const size_t n = s_.size();
  size_t i = i_;
  const size_t start = i;
  bool negative = false;
  if (b[i] == '-') {
    negative = true;
    ++i;
    if (i >= n) {
      i_ = i;
      return error_here(kEofValue);
    }
  }
  const unsigned first = static_cast<unsigned>(static_cast<unsigned char>(b[i])) - '0';
  ++i;
  if (first > 9) {
    i_ = i;
    return error_here("invalid number");
  }
  const size_t int_start = i - 1;
  uint64_t mantissa = first;  // wraps past 19 digits, when it is no longer used
  if (first == 0) {
    if (i < n && is_digit(b[i])) {
      i_ = i;
      return peek_error("invalid number");
    }
  } else {
    while (i < n && is_digit(b[i])) mantissa = mantissa * 10 + static_cast<unsigned>(b[i++] - '0');
  }
  const size_t int_end = i;
  bool is_float = false;
  size_t frac_digits = 0;
  if (i < n && b[i] == '.') {
    is_float = true;
    ++i;
    const size_t frac_start = i;
    while (i < n && is_digit(b[i])) mantissa = mantissa * 10 + static_cast<unsigned>(b[i++] - '0');
    if (i == frac_start) {
      i_ = i;
      if (i >= n) return peek_error(kEofValue);
      return peek_error("invalid number");
    }
    frac_digits = i - frac_start;
  }
  int exponent = 0;
  if (i < n && (b[i] == 'e' || b[i] == 'E')) {
    is_float = true;
    ++i;
    bool exp_negative = false;
    if (i < n && (b[i] == '+' || b[i] == '-')) exp_negative = b[i++] == '-';
    const size_t exp_start = i;
    while (i < n && is_digit(b[i])) {
      if (exponent < 100000) exponent = exponent * 10 + (b[i] - '0');
      ++i;
    }
    if (i == exp_start) {
      i_ = i;
      if (i >= n) return peek_error(kEofValue);
      return peek_error("invalid number");
    }
    if (exp_negative) exponent = -exponent;
  }
  i_ = i;

  const size_t digits = (int_end - int_start) + frac_digits;
  if (!is_float) {
    if (digits > 19) return parse_number_slow(out, start, negative, false, int_start, int_end);
    out = integer_number(mantissa, negative);
    return true;
  }
#if FLT_EVAL_METHOD == 0
  const long exp10 = static_cast<long>(exponent) - static_cast<long>(frac_digits);
  if (digits <= 19 && mantissa <= (uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
    double v = static_cast<double>(mantissa);
    v = exp10 < 0 ? v / kExactPow10[-exp10] : v * kExactPow10[exp10];
    out = Number::from_f64(negative ? -v : v);
    return true;
  }
#endif
  return parse_number_slow(out, start, negative, is_float, int_start, int_end);
}

// The number from `start` to the current position, through from_chars.
bool TextSource::parse_number_slow(Number& out, size_t start, bool negative, bool is_float,
                                   size_t int_start, size_t int_end) {
  if (!is_float) {
    uint64_t mag = 0;
    auto r = std::from_chars(s_.data() + int_start, s_.data() + int_end, mag);
    if (r.ec == std::errc()) {
      out = integer_number(mag, negative);
      return true;
    }
    // Too large for 64 bits: read as a floating-point number.
  }

  double v = 0;
  auto r = std::from_chars(s_.data() + start, s_.data() + i_, v);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the decimal exponent of the first significant digit.
    std::string_view tok = s_.substr(start, i_ - start);
    long exp10 = 0;
    size_t epos = tok.find_first_of("eE");
    if (epos != std::string_view::npos) {
      std::string_view e = tok.substr(epos + 1);
      bool eneg = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
      for (char c : e) {
        exp10 = exp10 * 10 + (c - '0');
        if (exp10 > 100000) break;
      }
      if (eneg) exp10 = -exp10;
      tok = tok.substr(0, epos);
    }
    if (!tok.empty() && tok[0] == '-') tok.remove_prefix(1);
    size_t dot = tok.find('.');
    long int_digits = static_cast<long>(dot == std::string_view::npos ? tok.size() : dot);
    long pos = 0;
    long lead = 0;
    bool found = false;
    for (char c : tok) {
      if (c == '.') continue;
      if (c != '0') {
        lead = int_digits - 1 - pos + exp10;
        found = true;
        break;
      }
      ++pos;
    }
    if (found && lead >= 0) return error_here("number out of range");
    v = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return error_here("invalid number");
  }
  if (!std::isfinite(v)) return error_here("number out of range");
  out = Number::from_f64(v);
  return true;
}

bool TextSource::read_number(Number& out, std::string_view expected) {
  if (peek() != Next::Number) return fail_invalid_type(expected);
  return parse_number(out);
}

bool TextSource::parse_hex4(uint32_t& out) {
  if (i_ + 4 > s_.size()) {
    i_ = s_.size();
    return error_here(kEofString);
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(static_cast<unsigned char>(s_[i_++]));
    if (h < 0) return error_here("invalid escape");
    out = (out << 4) | static_cast<uint32_t>(h);
  }
  return true;
}

bool TextSource::parse_string(std::string_view& out, std::string& scratch) {
  // s_[i_] is the opening quote.
  const char* const base = s_.data();
  const char* const end = base + s_.size();
  const char* p = base + i_ + 1;
  const char* run = p;  // the start of the plain run not yet copied
  bool escaped = false;
  for (;;) {
    p = scan::string_run(p, end);
    if (p == end) {
      i_ = s_.size();
      return error_here(kEofString);
    }
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      if (escaped) {
        scratch.append(run, p);
        out = scratch;
      } else {
        out = std::string_view(run, static_cast<size_t>(p - run));
      }
      i_ = static_cast<size_t>(p - base) + 1;
      return true;
    }
    if (c >= 0x80) {
      const utf8::Step st = utf8::step(s_, static_cast<size_t>(p - base));
      if (!st.valid) {
        i_ = static_cast<size_t>(p - base) + 1;
        return error_here("invalid unicode code point");
      }
      p += st.len;
      continue;
    }
    if (c < 0x20) {
      i_ = static_cast<size_t>(p - base) + 1;
      return error_here(kControlInString);
    }
    // A backslash.
    if (!escaped) {
      scratch.clear();
      escaped = true;
    }
    scratch.append(run, p);
    i_ = static_cast<size_t>(p - base) + 1;
    if (!parse_escape(scratch)) return false;
    p = run = base + i_;
  }
}

// The escape after a backslash, which stands just before the current position.
bool TextSource::parse_escape(std::string& out) {
  if (i_ >= s_.size()) return error_here(kEofString);
  const char e = s_[i_++];
  switch (e) {
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case '/': out += '/'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': {
      uint32_t n1;
      if (!parse_hex4(n1)) return false;
      if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
      if (n1 >= 0xD800 && n1 <= 0xDBFF) {
        if (i_ >= s_.size()) return error_here(kEofString);
        if (s_[i_] != '\\') {
          ++i_;
          return error_here("unexpected end of hex escape");
        }
        ++i_;
        if (i_ >= s_.size()) return error_here(kEofString);
        if (s_[i_] != 'u') {
          ++i_;
          return error_here("unexpected end of hex escape");
        }
        ++i_;
        uint32_t n2;
        if (!parse_hex4(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return error_here("lone leading surrogate in hex escape");
        utf8::append(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
      } else {
        utf8::append(out, n1);
      }
      break;
    }
    default: return error_here("invalid escape");
  }
  return true;
}

bool TextSource::parse_string(std::string& out) {
  std::string_view text;
  if (!parse_string(text, out)) return false;
  // When the string held escapes, `out` holds its text already.
  if (text.data() != out.data()) out.assign(text);
  return true;
}

bool TextSource::read_string(std::string& out, std::string_view expected) {
  if (peek() != Next::String) return fail_invalid_type(expected);
  return parse_string(out);
}

std::string TextSource::describe_next(bool& ok) {
  ok = true;
  switch (peek()) {
    case Next::Null:
      ++i_;
      ok = parse_ident("ull");
      return "null";
    case Next::Bool: {
      bool b = false;
      ok = read_bool(b, "");
      return b ? "boolean `true`" : "boolean `false`";
    }
    case Next::Number: {
      Number n;
      ok = parse_number(n);
      return describe_number(n);
    }
    case Next::String: {
      std::string s;
      ok = parse_string(s);
      return "string " + debug_quote(s);
    }
    case Next::Array: return "sequence";
    case Next::Object: return "map";
    case Next::End:
    case Next::Invalid: ok = value_start_error(); return {};
  }
  return {};
}

bool TextSource::fail_invalid_type(std::string_view expected) {
  if (failed_) return false;
  bool ok = true;
  std::string found = describe_next(ok);
  if (!ok) return false;
  std::string msg = "invalid type: ";
  msg += found;
  msg += ", expected ";
  msg += expected;
  return error_here(std::move(msg));
}

bool TextSource::enter() {
  if (++depth_ >= kMaxDepth) return peek_error("recursion limit exceeded");
  first_[static_cast<size_t>(depth_)] = true;
  return true;
}

bool TextSource::begin_array(std::string_view expected) {
  if (peek() != Next::Array) return fail_invalid_type(expected);
  if (!enter()) return false;
  ++i_;
  return true;
}

// Past the comma before the next element or member of the container at this depth: the byte
// that then stands there (-1 at the end of the text), kClosed when the container ends here (its
// bracket is left), or kFailed after an error. A trailing comma is an error.
int TextSource::past_separator(char close, const char* expected, const char* eof) {
  bool& first = first_[static_cast<size_t>(depth_)];
  int c = skip_ws();
  if (c == close) return kClosed;
  if (c == ',' && !first) {
    ++i_;
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) {
      peek_error(expected);
      return kFailed;
    }
    first = false;
  } else {
    peek_error(eof);
    return kFailed;
  }
  if (c == close) {
    peek_error("trailing comma");
    return kFailed;
  }
  if (c < 0) {
    peek_error(kEofValue);
    return kFailed;
  }
  return c;
}

int TextSource::next_element() {
  const int c = past_separator(']', "expected `,` or `]`", kEofList);
  if (c == kClosed) return 0;
  return c == kFailed ? -1 : 1;
}

bool TextSource::end_array() {
  const int c = skip_ws();
  if (c == ']') {
    ++i_;
    --depth_;
    return true;
  }
  if (c == ',') {
    ++i_;
    if (skip_ws() == ']') return peek_error("trailing comma");
    return peek_error("trailing characters");
  }
  if (c < 0) return peek_error(kEofList);
  return peek_error("trailing characters");
}

bool TextSource::begin_object(std::string_view expected) {
  if (peek() != Next::Object) return fail_invalid_type(expected);
  if (!enter()) return false;
  ++i_;
  return true;
}

// Up to the opening quote of the next key: 1 when one stands there, 0 at the end of the object,
// -1 on an error.
int TextSource::begin_next_key() {
  const int c = past_separator('}', "expected `,` or `}`", kEofObject);
  if (c == kClosed) return 0;
  if (c == kFailed) return -1;
  if (c == '"') return 1;
  peek_error("key must be a string");
  return -1;
}

int TextSource::next_key(std::string& key) {
  const int r = begin_next_key();
  if (r <= 0) return r;
  return parse_string(key) ? 1 : -1;
}

int TextSource::next_key_view(std::string_view& key) {
  const int r = begin_next_key();
  if (r <= 0) return r;
  return parse_string(key, scratch_) ? 1 : -1;
}

bool TextSource::begin_member_value() {
  const int c = skip_ws();
  if (c == ':') {
    ++i_;
    return true;
  }
  if (c < 0) return peek_error(kEofObject);
  return peek_error("expected `:`");
}

bool TextSource::end_object() {
  const int c = skip_ws();
  if (c == '}') {
    ++i_;
    --depth_;
    return true;
  }
  if (c == ',') return peek_error("trailing comma");
  if (c < 0) return peek_error(kEofObject);
  return peek_error("trailing characters");
}

bool TextSource::read_value(Value& out) {
  switch (peek()) {
    case Next::Null:
      out = nullptr;
      return read_null();
    case Next::Bool: {
      bool b = false;
      if (!read_bool(b, "")) return false;
      out = b;
      return true;
    }
    case Next::Number: {
      Number n;
      if (!parse_number(n)) return false;
      out = n;
      return true;
    }
    case Next::String: {
      std::string_view s;
      if (!parse_string(s, scratch_)) return false;
      out = Value(s);
      return true;
    }
    case Next::Array: {
      // The elements gather on the shared stack, so the list is allocated once at its exact size.
      if (!begin_array("")) return false;
      const size_t base = elements_.size();
      for (;;) {
        const int r = next_element();
        if (r < 0) return false;
        if (r == 0) break;
        Value v;
        if (!read_value(v)) return false;
        elements_.push_back(std::move(v));
      }
      if (!end_array()) return false;
      out = Array::from_values(elements_.data() + base, elements_.data() + elements_.size());
      elements_.resize(base);
      return true;
    }
    case Next::Object: {
      // Likewise for members; a repeated key keeps its last value.
      if (!begin_object("")) return false;
      const size_t base = members_.size();
      for (;;) {
        std::string_view key;
        const int r = next_key_view(key);
        if (r < 0) return false;
        if (r == 0) break;
        // The key goes on the stack before the value is read, which may reuse its text.
        const size_t at = members_.size();
        members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple());
        if (!begin_member_value()) return false;
        Value v;
        if (!read_value(v)) return false;
        members_[at].second = std::move(v);
      }
      if (!end_object()) return false;
      const size_t level = static_cast<size_t>(depth_);
      if (key_orders_.size() <= level) key_orders_.resize(level + 1);
      out = Object::from_members(members_.data() + base, members_.data() + members_.size(),
                                 &key_orders_[level]);
      members_.erase(members_.begin() + static_cast<ptrdiff_t>(base), members_.end());
      return true;
    }
    case Next::End:
    case Next::Invalid: return value_start_error();
  }
  return false;
}

// An ignored value: numbers are checked for their syntax only (no range), \u escapes for their
// four hex digits only (a lone surrogate passes), and containers are followed on a list of their
// own, so nesting has no depth limit.
bool TextSource::skip_value() {
  std::vector<char> open;  // the containers entered, innermost last
  for (;;) {
    bool entered = false;
    switch (skip_ws()) {
      case -1: return peek_error(kEofValue);
      case 'n': ++i_; if (!parse_ident("ull")) return false; break;
      case 't': ++i_; if (!parse_ident("rue")) return false; break;
      case 'f': ++i_; if (!parse_ident("alse")) return false; break;
      case '-': ++i_; if (!ignore_number()) return false; break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (!ignore_number()) return false;
        break;
      case '"': ++i_; if (!ignore_string()) return false; break;
      case '[':
      case '{':
        open.push_back(s_[i_++]);
        entered = true;
        break;
      default: return peek_error("expected value");
    }
    if (open.empty()) return true;
    // After a value a comma or the end of its container follows; a container just entered may
    // end at once.
    bool after_value = !entered;
    for (;;) {
      const int c = skip_ws();
      const char frame = open.back();
      if (c == ',' && after_value) {
        ++i_;
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        ++i_;
        open.pop_back();
        if (open.empty()) return true;
        after_value = true;
        continue;
      }
      if (c < 0) return peek_error(frame == '[' ? kEofList : kEofObject);
      if (after_value) return peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    if (open.back() == '{') {
      int c = skip_ws();
      if (c < 0) return peek_error(kEofObject);
      if (c != '"') return peek_error("key must be a string");
      ++i_;
      if (!ignore_string()) return false;
      c = skip_ws();
      if (c < 0) return peek_error(kEofObject);
      if (c != ':') return peek_error("expected `:`");
      ++i_;
    }
  }
}

// The digits of a number after its optional sign: one "0" or a run starting with 1-9, then an
// optional fraction and exponent, each with at least one digit.
bool TextSource::ignore_number() {
  const auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
  if (i_ >= s_.size()) return error_here("invalid number");
  const char first = s_[i_++];
  if (first == '0') {
    if (digit()) return peek_error("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (digit()) ++i_;
  } else {
    return error_here("invalid number");
  }
  if (i_ < s_.size() && s_[i_] == '.') {
    ++i_;
    if (!digit()) return peek_error("invalid number");
    while (digit()) ++i_;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (!digit()) {
      if (i_ < s_.size()) ++i_;
      return error_here("invalid number");
    }
    while (digit()) ++i_;
  }
  return true;
}

// The rest of a string after its opening quote. A control character is reported at its own
// position. The bytes of the string are not checked as UTF-8 here.
bool TextSource::ignore_string() {
  const char* const base = s_.data();
  const char* const end = base + s_.size();
  const char* p = base + i_;
  for (;;) {
    p = scan::string_run(p, end);
    if (p == end) {
      i_ = s_.size();
      return error_here(kEofString);
    }
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // Checked like a string that is read: a document that reads is valid UTF-8 throughout, so
      // callers need no second pass over the text.
      const utf8::Step st = utf8::step(s_, static_cast<size_t>(p - base));
      if (!st.valid) {
        i_ = static_cast<size_t>(p - base) + 1;
        return error_here("invalid unicode code point");
      }
      p += st.len;
      continue;
    }
    i_ = static_cast<size_t>(p - base);
    if (c == '"') {
      ++i_;
      return true;
    }
    if (c != '\\') return error_here(kControlInString);
    ++i_;
    if (i_ >= s_.size()) return error_here(kEofString);
    switch (s_[i_++]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': {
        uint32_t unused;
        if (!parse_hex4(unused)) return false;
        break;
      }
      default: return error_here("invalid escape");
    }
    p = base + i_;
  }
}

bool TextSource::finish() {
  if (failed_) return false;
  if (skip_ws() >= 0) return peek_error("trailing characters");
  return true;
}

}  // namespace orvela::json
