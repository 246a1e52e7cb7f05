#include "base/json/writer.h"

#include "base/json/number.h"

namespace orvela::json {

void append_quoted(std::string& out, std::string_view s) {
  static const char* const kHex = "0123456789abcdef";
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s, start, std::string::npos);
  out += '"';
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_value_.empty()) return;
  if (has_value_.back()) out_ += ',';
  if (pretty_) {
    out_ += '\n';
    out_.append(static_cast<size_t>(level_) * 2, ' ');
  }
  has_value_.back() = true;
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  has_value_.push_back(false);
  ++level_;
}

void Writer::key(std::string_view k) {
  if (has_value_.back()) out_ += ',';
  if (pretty_) {
    out_ += '\n';
    out_.append(static_cast<size_t>(level_) * 2, ' ');
  }
  has_value_.back() = true;
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  --level_;
  if (pretty_ && has_value_.back()) {
    out_ += '\n';
    out_.append(static_cast<size_t>(level_) * 2, ' ');
  }
  has_value_.pop_back();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  has_value_.push_back(false);
  ++level_;
}

void Writer::end_array() {
  --level_;
  if (pretty_ && has_value_.back()) {
    out_ += '\n';
    out_.append(static_cast<size_t>(level_) * 2, ' ');
  }
  has_value_.pop_back();
  out_ += ']';
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::u64(uint64_t v) {
  before_value();
  append_u64(out_, v);
}

void Writer::i64(int64_t v) {
  before_value();
  append_i64(out_, v);
}

void Writer::f64(double v) {
  before_value();
  append_f64(out_, v);
}

void Writer::f32(float v) {
  before_value();
  append_f32(out_, v);
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

}  // namespace orvela::json
