// The pull reader over JSON text; its errors end in " at line L column C".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  bool error_at(std::string message, size_t index);
  bool error_here(std::string message) { return error_at(std::move(message), i_); }
  bool peek_error(std::string message) { return error_at(std::move(message), i_ + 1); }
  bool parse_ident(std::string_view rest);
  bool parse_number(Number& out);
  bool parse_string(std::string& out);
  bool parse_hex4(uint32_t& out);
  bool ignore_number();
  bool ignore_string();
  bool value_start_error();
  std::string describe_next(bool& ok);
  bool enter();

  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 0;
  std::vector<bool> first_;  // per open container: no element or key read yet
  // read_value's stacks of the elements and members read so far in the open containers.
  std::vector<Value> elements_;
  std::vector<Object::value_type> members_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace orvela::json
