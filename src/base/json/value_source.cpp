#include "base/json/value_source.h"

#include "base/json/number.h"

namespace orvela::json {

const Value* ValueSource::take() {
  const Value* v = cur_;
  cur_ = nullptr;
  return v;
}

bool ValueSource::fail(std::string message) {
  if (failed_) return false;
  failed_ = true;
  error_ = std::move(message);
  return false;
}

bool ValueSource::fail_invalid_type(std::string_view expected) {
  if (failed_) return false;
  const Value* v = take();
  std::string msg = "invalid type: ";
  msg += v ? describe_unexpected(*v) : "null";
  msg += ", expected ";
  msg += expected;
  return fail(std::move(msg));
}

Next ValueSource::peek() {
  if (!cur_) return Next::End;
  switch (cur_->kind()) {
    case Kind::Null: return Next::Null;
    case Kind::Bool: return Next::Bool;
    case Kind::Number: return Next::Number;
    case Kind::String: return Next::String;
    case Kind::Array: return Next::Array;
    case Kind::Object: return Next::Object;
  }
  return Next::Invalid;
}

bool ValueSource::read_null() {
  if (peek() != Next::Null) return fail_invalid_type("unit");
  take();
  return true;
}

bool ValueSource::read_bool(bool& out, std::string_view expected) {
  if (peek() != Next::Bool) return fail_invalid_type(expected);
  out = take()->as_bool();
  return true;
}

bool ValueSource::read_number(Number& out, std::string_view expected) {
  if (peek() != Next::Number) return fail_invalid_type(expected);
  out = take()->as_number();
  return true;
}

bool ValueSource::read_string(std::string& out, std::string_view expected) {
  if (peek() != Next::String) return fail_invalid_type(expected);
  out = take()->as_string();
  return true;
}

bool ValueSource::begin_array(std::string_view expected) {
  if (peek() != Next::Array) return fail_invalid_type(expected);
  stack_.push_back(Frame{take(), 0, {}});
  return true;
}

int ValueSource::next_element() {
  Frame& f = stack_.back();
  const Array& a = f.container->as_array();
  if (f.index >= a.size()) return 0;
  cur_ = &a[f.index++];
  return 1;
}

bool ValueSource::end_array() {
  Frame& f = stack_.back();
  const size_t len = f.container->as_array().size();
  if (f.index < len) {
    std::string msg = "invalid length ";
    append_u64(msg, len);
    msg += ", expected fewer elements in array";
    return fail(std::move(msg));
  }
  stack_.pop_back();
  return true;
}

bool ValueSource::begin_object(std::string_view expected) {
  if (peek() != Next::Object) return fail_invalid_type(expected);
  const Value* v = take();
  stack_.push_back(Frame{v, 0, v->as_object().begin()});
  return true;
}

int ValueSource::next_key(std::string& key) {
  std::string_view view;
  const int r = next_key_view(view);
  if (r == 1) key = view;
  return r;
}

int ValueSource::next_key_view(std::string_view& key) {
  Frame& f = stack_.back();
  if (f.it == f.container->as_object().end()) return 0;
  key = f.it->first;
  cur_ = &f.it->second;
  ++f.it;
  return 1;
}

bool ValueSource::end_object() {
  stack_.pop_back();
  return true;
}

bool ValueSource::skip_value() {
  take();
  return true;
}

bool ValueSource::read_value(Value& out) {
  const Value* v = take();
  if (!v) return fail("EOF while parsing a value");
  out = *v;
  return true;
}

}  // namespace orvela::json
