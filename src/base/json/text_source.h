// The pull reader over JSON text; its errors end in " at line L column C".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/scan.h"
#include "base/json/source.h"
#include "base/json/value.h"

namespace orvela::json {

class TextSource {
 public:
  explicit TextSource(std::string_view text) : s_(text) {}

  Next peek();
  bool read_null();
  bool read_bool(bool& out, std::string_view expected);
  bool read_number(Number& out, std::string_view expected);
  bool read_string(std::string& out, std::string_view expected);

  bool begin_array(std::string_view expected);
  // 1: an element follows; 0: the list ends here (the bracket is left for end_array); -1: error.
  int next_element();
  bool end_array();

  bool begin_object(std::string_view expected);
  // 1: a key was read; 0: the object ends here (the brace is left for end_object); -1: error.
  int next_key(std::string& key);
  // The same, with the key as a view that stays valid until the next string is read.
  int next_key_view(std::string_view& key);
  bool begin_member_value();
  bool end_object();

  // Passes over one value the way an ignored member is passed over: its syntax is checked, but
  // not the range of its numbers, the pairing of its \u escapes or its depth.
  bool skip_value();
  bool read_value(Value& out);

  // Fails with a message at the current position.
  bool fail(std::string message);
  // Fails with a message at the position after any white space that follows.
  bool fail_after_space(std::string message);
  // Fails with "invalid type: {found}, expected {expected}", reading the offending value first.
  bool fail_invalid_type(std::string_view expected);
  // Only white space may follow; fails with "trailing characters" otherwise.
  bool finish();

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  int skip_ws();  // next byte after white space, or -1 at the end
  int skip_ws_run();
  bool error_at(std::string message, size_t index);
  bool error_here(std::string message) { return error_at(std::move(message), i_); }
  bool peek_error(std::string message) { return error_at(std::move(message), i_ + 1); }
  bool parse_ident(std::string_view rest);
  bool parse_number(Number& out);
  bool parse_number_slow(Number& out, size_t start, bool negative, bool is_float, size_t int_start,
                         size_t int_end);
  // Reads the string whose opening quote is at the current position. Its text is a view into the
  // JSON text when it holds no escape, or else into `scratch`, which then holds the decoded text.
  // Multi-byte UTF-8 sequences are checked as they are passed.
  bool parse_string(std::string_view& out, std::string& scratch);
  bool parse_string(std::string& out);
  bool parse_escape(std::string& out);
  bool parse_hex4(uint32_t& out);
  bool ignore_number();
  bool ignore_string();
  bool value_start_error();
  std::string describe_next(bool& ok);
  bool enter();
  int begin_next_key();
  static constexpr int kClosed = -2;
  static constexpr int kFailed = -3;
  int past_separator(char close, const char* expected, const char* eof);

  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 0;
  // Per open container, by depth: no element or key read yet.
  std::array<bool, kMaxDepth + 1> first_{};
  // read_value's stacks of the elements and members read so far in the open containers.
  std::vector<Value> elements_;
  std::vector<Object::value_type> members_;
  // By depth: the order of the keys of the last object read there (see Object::from_members).
  std::vector<std::vector<uint32_t>> key_orders_;
  // The decoded text of the last string read that held escapes.
  std::string scratch_;
  bool failed_ = false;
  std::string error_;
};

// Most calls stand on a token already, or on the one space after a colon; longer white space is
// passed in skip_ws_run.
inline int TextSource::skip_ws() {
  const size_t n = s_.size();
  if (i_ < n) {
    const unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c > ' ') return c;
    if (c == ' ' && i_ + 1 < n) {
      const unsigned char d = static_cast<unsigned char>(s_[i_ + 1]);
      if (d > ' ') {
        ++i_;
        return d;
      }
    }
  }
  return skip_ws_run();
}

inline Next TextSource::peek() {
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

}  // namespace orvela::json
