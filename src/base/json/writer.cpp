#include "base/json/writer.h"

#include <algorithm>
#include <cstring>

#include "base/json/number.h"
#include "base/json/scan.h"

namespace orvela::json {
namespace {

// Bytes that a string literal escapes: control bytes, the quote and the backslash.
uint64_t escaped_bytes(uint64_t w) {
  using namespace scan::word;
  return (below_space(w) & ~w & kHigh) | equal(w, '"') | equal(w, '\\');
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The first byte of [p, end) that a string literal escapes, or end.
const char* next_escaped(const char* p, const char* end) {
  while (end - p >= 8) {
    const uint64_t hits = escaped_bytes(scan::word::load(p));
    if (hits != 0) return p + scan::word::first(hits);
    p += 8;
  }
  while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The escape of a byte that needs one: \" \\ \b \f \n \r \t or \u00XX with lower-case hex digits.
size_t escape(unsigned char c, char* out) {
  static const char* const kHex = "0123456789abcdef";
  out[0] = '\\';
  switch (c) {
    case '"': out[1] = '"'; return 2;
    case '\\': out[1] = '\\'; return 2;
    case '\b': out[1] = 'b'; return 2;
    case '\f': out[1] = 'f'; return 2;
    case '\n': out[1] = 'n'; return 2;
    case '\r': out[1] = 'r'; return 2;
    case '\t': out[1] = 't'; return 2;
    default:
      out[1] = 'u';
      out[2] = '0';
      out[3] = '0';
      out[4] = kHex[c >> 4];
      out[5] = kHex[c & 0xF];
      return 6;
  }
}

// A line feed and the indent of up to kIndentLevels levels, two spaces each.
constexpr int kIndentLevels = 32;
struct Indent {
  char text[1 + kIndentLevels * 2];
  constexpr Indent() : text() {
    text[0] = '\n';
    for (int i = 1; i <= kIndentLevels * 2; ++i) text[i] = ' ';
  }
};
constexpr Indent kIndent;

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  const char* const end = s.data() + s.size();
  const char* run = s.data();  // the start of the bytes not yet written
  for (;;) {
    const char* p = next_escaped(run, end);
    out.append(run, p);
    if (p == end) break;
    char e[6];
    out.append(e, escape(static_cast<unsigned char>(*p), e));
    run = p + 1;
  }
  out += '"';
}

const std::string& Writer::str() const {
  out_.resize(len_);
  return out_;
}

std::string Writer::take() {
  out_.resize(len_);
  std::string text = std::move(out_);
  out_.clear();
  len_ = 0;
  return text;
}

void Writer::grow(size_t n) { out_.resize(std::max(out_.size() * 2, len_ + n + 256)); }

void Writer::put(std::string_view s) {
  if (s.empty()) return;
  std::memcpy(room(s.size()), s.data(), s.size());
  len_ += s.size();
}

void Writer::put_quoted(std::string_view s) {
  put('"');
  const char* const end = s.data() + s.size();
  const char* run = s.data();  // the start of the bytes not yet written
  for (;;) {
    const char* p = next_escaped(run, end);
    put(std::string_view(run, static_cast<size_t>(p - run)));
    if (p == end) break;
    len_ += escape(static_cast<unsigned char>(*p), room(6));
    run = p + 1;
  }
  put('"');
}

void Writer::newline() {
  size_t spaces = static_cast<size_t>(level_) * 2;
  const size_t first = std::min(spaces, sizeof kIndent.text - 1);
  put(std::string_view(kIndent.text, 1 + first));
  for (spaces -= first; spaces > 0;) {
    const size_t more = std::min(spaces, sizeof kIndent.text - 1);
    put(std::string_view(kIndent.text + 1, more));
    spaces -= more;
  }
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_value_.empty()) return;
  if (has_value_.back()) put(',');
  if (pretty_) newline();
  has_value_.back() = 1;
}

void Writer::begin_object() {
  before_value();
  put('{');
  has_value_.push_back(0);
  ++level_;
}

void Writer::key(std::string_view k) {
  if (has_value_.back()) put(',');
  if (pretty_) newline();
  has_value_.back() = 1;
  put_quoted(k);
  put(pretty_ ? std::string_view(": ") : std::string_view(":"));
  after_key_ = true;
}

void Writer::key_text(std::string_view quoted_colon_space) {
  if (has_value_.back()) put(',');
  if (pretty_) newline();
  has_value_.back() = 1;
  quoted_colon_space.remove_suffix(pretty_ ? 0 : 1);
  put(quoted_colon_space);
  after_key_ = true;
}

void Writer::end_object() {
  --level_;
  if (pretty_ && has_value_.back()) newline();
  has_value_.pop_back();
  put('}');
}

void Writer::begin_array() {
  before_value();
  put('[');
  has_value_.push_back(0);
  ++level_;
}

void Writer::end_array() {
  --level_;
  if (pretty_ && has_value_.back()) newline();
  has_value_.pop_back();
  put(']');
}

void Writer::null() {
  before_value();
  put("null");
}

void Writer::boolean(bool b) {
  before_value();
  put(b ? std::string_view("true") : std::string_view("false"));
}

void Writer::u64(uint64_t v) {
  before_value();
  len_ += write_u64(room(kNumberTextMax), v);
}

void Writer::i64(int64_t v) {
  before_value();
  len_ += write_i64(room(kNumberTextMax), v);
}

void Writer::f64(double v) {
  before_value();
  len_ += write_f64(room(kNumberTextMax), v);
}

void Writer::f32(float v) {
  before_value();
  len_ += write_f32(room(kNumberTextMax), v);
}

void Writer::string(std::string_view s) {
  before_value();
  put_quoted(s);
}

void Writer::raw(std::string_view json_text) {
  before_value();
  put(json_text);
}

}  // namespace orvela::json
