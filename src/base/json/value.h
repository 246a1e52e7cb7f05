// The JSON value: null, boolean, number, text, list, or object with keys in byte order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/result.h"

namespace orvela::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind { Null, Bool, Number, String, Array, Object };

// A JSON number as read or built: a non-negative integer, a negative integer, or a float.
struct Number {
  enum class Type { U64, I64, F64 };
  Type type = Type::U64;
  uint64_t u = 0;  // Type::U64
  int64_t i = 0;   // Type::I64 (always negative when read from text)
  double f = 0;    // Type::F64

  static Number from_u64(uint64_t v) { return Number{Type::U64, v, 0, 0}; }
  static Number from_i64(int64_t v) {
    return v >= 0 ? from_u64(static_cast<uint64_t>(v)) : Number{Type::I64, 0, v, 0};
  }
  static Number from_f64(double v) { return Number{Type::F64, 0, 0, v}; }
  double as_double() const;
  bool operator==(const Number& o) const;
};

class Value {
 public:
  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}  // NOLINT(implicit)
  Value(bool b) : v_(b) {}                // NOLINT(implicit)
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                          !std::is_same_v<I, char>,
                                      int> = 0>
  Value(I n)  // NOLINT(implicit)
      : v_(std::is_signed_v<I> ? Number::from_i64(static_cast<int64_t>(n))
                               : Number::from_u64(static_cast<uint64_t>(n))) {}
  Value(double d) : v_(Number::from_f64(d)) {}  // NOLINT(implicit)
  // A 32-bit float is widened exactly to 64 bits (0.7f becomes 0.699999988079071).
  Value(float f) : v_(Number::from_f64(static_cast<double>(f))) {}  // NOLINT(implicit)
  Value(Number n) : v_(n) {}                                        // NOLINT(implicit)
  Value(const char* s) : v_(std::string(s)) {}                      // NOLINT(implicit)
  Value(std::string s) : v_(std::move(s)) {}                        // NOLINT(implicit)
  Value(std::string_view s) : v_(std::string(s)) {}                 // NOLINT(implicit)
  Value(Array a) : v_(std::move(a)) {}                              // NOLINT(implicit)
  Value(Object o) : v_(std::move(o)) {}                             // NOLINT(implicit)

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors; calling one for another kind is a broken invariant (panic).
  bool as_bool() const;
  const Number& as_number() const;
  const std::string& as_string() const;
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Number helpers: whether the number fits the type exactly, and its value.
  bool is_u64() const;
  bool is_i64() const;
  uint64_t as_u64() const;
  int64_t as_i64() const;
  double as_double() const;

  // Object member lookup; nullptr when this is not an object or the key is absent.
  const Value* find(std::string_view key) const;
  // Object member insert or replace; a null value becomes an object first.
  Value& set(std::string key, Value v);
  // List append; a null value becomes a list first.
  void push_back(Value v);

  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> v_;
};

// Parses a whole text as one JSON value; only white space may stand around it. Errors carry the
// reader's message and " at line L column C".
Result<Value> parse(std::string_view text);

class Writer;
// Writes a value through a streaming writer.
void write_value(Writer& w, const Value& v);

// Compact text: no white space between tokens.
std::string to_compact(const Value& v);
// Pretty text: two spaces per level, each member and element on its own line, ": " after keys,
// "[]" and "{}" for empty ones, no line feed at the end.
std::string to_pretty(const Value& v);

}  // namespace orvela::json
