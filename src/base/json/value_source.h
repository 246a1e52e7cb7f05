// The pull reader over a parsed Value; its errors carry no position.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json/source.h"
#include "base/json/value.h"

namespace orvela::json {

class ValueSource {
 public:
  explicit ValueSource(const Value& root) : cur_(&root) {}

  Next peek();
  bool read_null();
  bool read_bool(bool& out, std::string_view expected);
  bool read_number(Number& out, std::string_view expected);
  bool read_string(std::string& out, std::string_view expected);

  bool begin_array(std::string_view expected);
  int next_element();
  bool end_array();

  bool begin_object(std::string_view expected);
  int next_key(std::string& key);
  // The same, with the key as a view that stays valid while the value is read.
  int next_key_view(std::string_view& key);
  bool begin_member_value() { return true; }
  bool end_object();

  bool skip_value();
  bool read_value(Value& out);

  bool fail(std::string message);
  bool fail_after_space(std::string message) { return fail(std::move(message)); }
  bool fail_invalid_type(std::string_view expected);
  bool finish() { return !failed_; }

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    const Value* container;
    size_t index = 0;                 // lists
    Object::const_iterator it;        // objects
  };
  const Value* take();

  const Value* cur_;
  std::vector<Frame> stack_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace orvela::json
