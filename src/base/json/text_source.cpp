#include "base/json/text_source.h"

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

bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

bool TextSource::fail(std::string message) { return error_here(std::move(message)); }

bool TextSource::fail_after_space(std::string message) {
  skip_ws();
  return error_here(std::move(message));
}

int TextSource::skip_ws() {
  while (i_ < s_.size() && is_ws(static_cast<unsigned char>(s_[i_]))) ++i_;
  return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1;
}

Next TextSource::peek() {
  switch (skip_ws()) {
    case -1: return Next::End;
    case 'n': return Next::Null;
    case 't':
    case 'f': return Next::Bool;
    case '"': return Next::String;
    case '[': return Next::Array;
    case '{': return Next::Object;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return Next::Number;
    default: return Next::Invalid;
  }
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

bool TextSource::parse_number(Number& out) {
  const size_t start = i_;
  bool negative = false;
  if (s_[i_] == '-') {
    negative = true;
    ++i_;
    if (i_ >= s_.size()) return error_here(kEofValue);
  }
  const unsigned char first = static_cast<unsigned char>(s_[i_++]);
  if (first < '0' || first > '9') return error_here("invalid number");
  const size_t int_start = i_ - 1;
  if (first == '0') {
    if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return peek_error("invalid number");
  } else {
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  }
  const size_t int_end = i_;
  bool is_float = false;
  if (i_ < s_.size() && s_[i_] == '.') {
    is_float = true;
    ++i_;
    const size_t frac_start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (i_ == frac_start) {
      if (i_ >= s_.size()) return peek_error(kEofValue);
      return peek_error("invalid number");
    }
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    is_float = true;
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    const size_t exp_start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (i_ == exp_start) {
      if (i_ >= s_.size()) return peek_error(kEofValue);
      return peek_error("invalid number");
    }
  }

  if (!is_float) {
    uint64_t mag = 0;
    auto r = std::from_chars(s_.data() + int_start, s_.data() + int_end, mag);
    if (r.ec == std::errc()) {
      if (!negative) {
        out = Number::from_u64(mag);
        return true;
      }
      constexpr uint64_t kMinMag = uint64_t{1} << 63;
      if (mag != 0 && mag <= kMinMag) {
        out = Number::from_i64(mag == kMinMag ? std::numeric_limits<int64_t>::min()
                                              : -static_cast<int64_t>(mag));
        return true;
      }
      out = Number::from_f64(-static_cast<double>(mag));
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

bool TextSource::parse_string(std::string& out) {
  // s_[i_] is the opening quote.
  ++i_;
  out.clear();
  size_t run = i_;
  for (;;) {
    if (i_ >= s_.size()) return error_here(kEofString);
    const unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      out.append(s_, run, i_ - run);
      ++i_;
      return true;
    }
    if (c < 0x20) {
      ++i_;
      return error_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      const utf8::Step st = utf8::step(s_, i_);
      if (!st.valid) {
        ++i_;
        return error_here("invalid unicode code point");
      }
      i_ += st.len;
      continue;
    }
    if (c != '\\') {
      ++i_;
      continue;
    }
    out.append(s_, run, i_ - run);
    ++i_;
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
    run = i_;
  }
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
  return true;
}

bool TextSource::begin_array(std::string_view expected) {
  if (peek() != Next::Array) return fail_invalid_type(expected);
  if (!enter()) return false;
  ++i_;
  first_.push_back(true);
  return true;
}

int TextSource::next_element() {
  int c = skip_ws();
  if (c == ']') return 0;
  if (c == ',' && !first_.back()) {
    ++i_;
    c = skip_ws();
  } else if (c >= 0) {
    if (!first_.back()) {
      peek_error("expected `,` or `]`");
      return -1;
    }
    first_.back() = false;
  } else {
    peek_error(kEofList);
    return -1;
  }
  if (c == ']') {
    peek_error("trailing comma");
    return -1;
  }
  if (c < 0) {
    peek_error(kEofValue);
    return -1;
  }
  return 1;
}

bool TextSource::end_array() {
  const int c = skip_ws();
  if (c == ']') {
    ++i_;
    --depth_;
    first_.pop_back();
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
  first_.push_back(true);
  return true;
}

int TextSource::next_key(std::string& key) {
  int c = skip_ws();
  if (c == '}') return 0;
  if (c == ',' && !first_.back()) {
    ++i_;
    c = skip_ws();
  } else if (c >= 0) {
    if (!first_.back()) {
      peek_error("expected `,` or `}`");
      return -1;
    }
    first_.back() = false;
  } else {
    peek_error(kEofObject);
    return -1;
  }
  if (c == '"') return parse_string(key) ? 1 : -1;
  if (c == '}') {
    peek_error("trailing comma");
  } else if (c < 0) {
    peek_error(kEofValue);
  } else {
    peek_error("key must be a string");
  }
  return -1;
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
    first_.pop_back();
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
      std::string s;
      if (!parse_string(s)) return false;
      out = std::move(s);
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
      const auto first = elements_.begin() + static_cast<ptrdiff_t>(base);
      out = Array(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
      elements_.erase(first, elements_.end());
      return true;
    }
    case Next::Object: {
      // Likewise for members; a repeated key keeps its last value.
      if (!begin_object("")) return false;
      const size_t base = members_.size();
      std::string key;
      for (;;) {
        const int r = next_key(key);
        if (r < 0) return false;
        if (r == 0) break;
        if (!begin_member_value()) return false;
        Value v;
        if (!read_value(v)) return false;
        members_.emplace_back(std::move(key), std::move(v));
      }
      if (!end_object()) return false;
      out = Object::from_members(members_.data() + base, members_.data() + members_.size());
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
// position.
bool TextSource::ignore_string() {
  for (;;) {
    while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' &&
           static_cast<unsigned char>(s_[i_]) >= 0x20)
      ++i_;
    if (i_ >= s_.size()) return error_here(kEofString);
    if (s_[i_] == '"') {
      ++i_;
      return true;
    }
    if (s_[i_] != '\\') return error_here("control character (\\u0000-\\u001F) found while parsing a string");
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
  }
}

bool TextSource::finish() {
  if (failed_) return false;
  if (skip_ws() >= 0) return peek_error("trailing characters");
  return true;
}

}  // namespace orvela::json
