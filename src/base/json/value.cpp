#include "base/json/value.h"

#include "base/json/number.h"
#include "base/json/text_source.h"
#include "base/json/writer.h"
#include "base/rt.h"

namespace orvela::json {

double Number::as_double() const {
  switch (type) {
    case Type::U64: return static_cast<double>(u);
    case Type::I64: return static_cast<double>(i);
    case Type::F64: return f;
  }
  return 0;
}

bool Number::operator==(const Number& o) const {
  if (type != o.type) return false;
  switch (type) {
    case Type::U64: return u == o.u;
    case Type::I64: return i == o.i;
    case Type::F64: return f == o.f;
  }
  return false;
}

bool Value::as_bool() const {
  rt::check(is_bool(), "json value is not a boolean");
  return std::get<bool>(v_);
}

const Number& Value::as_number() const {
  rt::check(is_number(), "json value is not a number");
  return std::get<Number>(v_);
}

const std::string& Value::as_string() const {
  rt::check(is_string(), "json value is not a string");
  return std::get<std::string>(v_);
}

const Array& Value::as_array() const {
  rt::check(is_array(), "json value is not a list");
  return std::get<Array>(v_);
}

Array& Value::as_array() {
  rt::check(is_array(), "json value is not a list");
  return std::get<Array>(v_);
}

const Object& Value::as_object() const {
  rt::check(is_object(), "json value is not an object");
  return std::get<Object>(v_);
}

Object& Value::as_object() {
  rt::check(is_object(), "json value is not an object");
  return std::get<Object>(v_);
}

bool Value::is_u64() const {
  return is_number() && std::get<Number>(v_).type == Number::Type::U64;
}

bool Value::is_i64() const {
  if (!is_number()) return false;
  const Number& n = std::get<Number>(v_);
  return n.type == Number::Type::I64 ||
         (n.type == Number::Type::U64 && n.u <= static_cast<uint64_t>(INT64_MAX));
}

uint64_t Value::as_u64() const {
  rt::check(is_u64(), "json value is not an unsigned integer");
  return std::get<Number>(v_).u;
}

int64_t Value::as_i64() const {
  rt::check(is_i64(), "json value is not an integer");
  const Number& n = std::get<Number>(v_);
  return n.type == Number::Type::I64 ? n.i : static_cast<int64_t>(n.u);
}

double Value::as_double() const { return as_number().as_double(); }

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = std::get<Object>(v_);
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

Value& Value::set(std::string key, Value v) {
  if (is_null()) v_ = Object{};
  Object& o = as_object();
  auto [it, inserted] = o.insert_or_assign(std::move(key), std::move(v));
  return it->second;
}

void Value::push_back(Value v) {
  if (is_null()) v_ = Array{};
  as_array().push_back(std::move(v));
}

Result<Value> parse(std::string_view text) {
  TextSource src(text);
  Value v;
  if (!src.read_value(v) || !src.finish()) return err(src.error());
  return v;
}

void write_value(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(v.as_bool()); break;
    case Kind::Number: {
      const Number& n = v.as_number();
      switch (n.type) {
        case Number::Type::U64: w.u64(n.u); break;
        case Number::Type::I64: w.i64(n.i); break;
        case Number::Type::F64: w.f64(n.f); break;
      }
      break;
    }
    case Kind::String: w.string(v.as_string()); break;
    case Kind::Array:
      w.begin_array();
      for (const Value& e : v.as_array()) write_value(w, e);
      w.end_array();
      break;
    case Kind::Object:
      w.begin_object();
      for (const auto& [k, e] : v.as_object()) {
        w.key(k);
        write_value(w, e);
      }
      w.end_object();
      break;
  }
}

std::string to_compact(const Value& v) {
  Writer w(false);
  write_value(w, v);
  return w.take();
}

std::string to_pretty(const Value& v) {
  Writer w(true);
  write_value(w, v);
  return w.take();
}

}  // namespace orvela::json
