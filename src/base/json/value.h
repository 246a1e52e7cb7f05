// The JSON value: null, boolean, number, text, list, or object with keys in byte order.
//
// A value takes 16 bytes: a one-byte tag and an 8-byte payload (a boolean, the bits of a number,
// an owned pointer to a text, or a list or object, each of which is itself one pointer). A list
// keeps its elements in one block; an object keeps its members in one block, sorted by key, and
// finds them by binary search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"

namespace orvela::json {

class Value;

enum class Kind { Null, Bool, Number, String, Array, Object };

// A JSON number as read or built: a non-negative integer, a negative integer, or a float.
struct Number {
  enum class Type : uint8_t { U64, I64, F64 };
  Type type = Type::U64;
  union {
    uint64_t u = 0;  // Type::U64
    int64_t i;       // Type::I64 (always negative when read from text)
    double f;        // Type::F64
  };

  static Number from_u64(uint64_t v) {
    Number n;
    n.u = v;
    return n;
  }
  static Number from_i64(int64_t v) {
    if (v >= 0) return from_u64(static_cast<uint64_t>(v));
    Number n;
    n.type = Type::I64;
    n.i = v;
    return n;
  }
  static Number from_f64(double v) {
    Number n;
    n.type = Type::F64;
    n.f = v;
    return n;
  }
  double as_double() const;
  bool operator==(const Number& o) const;
};
static_assert(sizeof(Number) == 16);

// A JSON list: its elements in one block after a small header (size and capacity), so a list is
// one pointer and one allocation, none while it is empty. It offers the parts of std::vector's
// interface that lists are used with. Adding an element may move all of them: iterators and
// references to elements are not kept across a change.
class Array {
 public:
  using value_type = Value;
  using reference = Value&;
  using const_reference = const Value&;
  using iterator = Value*;
  using const_iterator = const Value*;
  using size_type = size_t;

  Array() noexcept = default;
  Array(std::initializer_list<Value> values);
  Array(const Array& o);
  Array(Array&& o) noexcept : data_(o.data_) { o.data_ = nullptr; }
  Array& operator=(const Array& o);
  Array& operator=(Array&& o) noexcept;
  ~Array() { release(); }

  // Takes the values of a range, moving them into a block of the exact size.
  static Array from_values(Value* first, Value* last);

  iterator begin() { return data_; }
  iterator end();
  const_iterator begin() const { return data_; }
  const_iterator end() const;
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  Value* data() { return data_; }
  const Value* data() const { return data_; }

  size_t size() const { return data_ ? header()->size : 0; }
  bool empty() const { return size() == 0; }
  size_t capacity() const { return data_ ? header()->capacity : 0; }
  void reserve(size_t n);
  void clear();

  Value& operator[](size_t i);
  const Value& operator[](size_t i) const;
  // The element; an index out of range is a broken invariant (panic).
  Value& at(size_t i);
  const Value& at(size_t i) const;
  Value& front();
  const Value& front() const;
  Value& back();
  const Value& back() const;

  void push_back(const Value& v);
  void push_back(Value&& v);
  template <class... A>
  Value& emplace_back(A&&... args);
  void pop_back();
  iterator erase(const_iterator pos);

  bool operator==(const Array& o) const;

 private:
  // The block: this header, then `capacity` element slots of which the first `size` are live.
  struct Header {
    uint32_t size;
    uint32_t capacity;
  };

  Header* header() const { return reinterpret_cast<Header*>(data_) - 1; }
  void grow_to(size_t capacity);
  // Appends a value, growing the block when it is full.
  Value& append(Value&& v);
  void release();

  Value* data_ = nullptr;  // the first element slot; the header stands just before it
};

// A JSON object: its members in one flat block sorted by key in byte order (the order of
// std::string's comparison), so iteration yields the keys sorted and lookup is a binary search.
// Iteration yields pairs with .first (the key) and .second (the value); a key must not be changed
// through an iterator. Inserting or erasing moves the members after the place, and may move all of
// them: iterators and references to members are not kept across a change.
class Object {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<std::string, Value>;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  using size_type = size_t;

  Object() noexcept = default;
  // Of members with equal keys the first one is kept, as std::map does.
  Object(std::initializer_list<value_type> members);
  Object(const Object& o);
  Object(Object&& o) noexcept : data_(o.data_) { o.data_ = nullptr; }
  Object& operator=(const Object& o);
  Object& operator=(Object&& o) noexcept;
  ~Object() { release(); }

  // Takes members in any order; of members with equal keys the last one stays (as when reading
  // text). The members are moved from. `order`, when given, holds the order worked out for the
  // last object built with it and is set to this one's: objects read one after another (a list
  // of records) mostly have the same keys in the same order, and then that order is checked and
  // taken instead of sorting anew.
  static Object from_members(value_type* first, value_type* last,
                             std::vector<uint32_t>* order = nullptr);

  iterator begin() { return data_; }
  iterator end();
  const_iterator begin() const { return data_; }
  const_iterator end() const;
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  size_t size() const { return data_ ? header()->size : 0; }
  bool empty() const { return size() == 0; }
  size_t capacity() const { return data_ ? header()->capacity : 0; }
  void clear();
  void reserve(size_t n);

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  // The member's value; a missing key is a broken invariant (panic).
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  // The member's value, inserted as null when missing.
  Value& operator[](std::string_view key);

  // Inserts when the key is missing; an existing member is kept as it is.
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value);
  template <class K, class V>
  std::pair<iterator, bool> try_emplace(K&& key, V&& value) {
    return emplace(std::forward<K>(key), std::forward<V>(value));
  }
  std::pair<iterator, bool> insert(value_type member);
  // Inserts, or replaces the value of an existing member.
  template <class K, class V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value);

  size_t erase(std::string_view key);
  iterator erase(const_iterator pos);

  bool operator==(const Object& o) const;

 private:
  // The block: this header, then `capacity` member slots of which the first `size` are live.
  struct Header {
    uint32_t size;
    uint32_t capacity;
  };

  Header* header() const { return reinterpret_cast<Header*>(data_) - 1; }
  // The first member not less than the key.
  size_t lower_bound(std::string_view key) const;
  // Makes room at `pos` for a new member and constructs it there.
  iterator insert_at(size_t pos, std::string&& key, Value&& value);
  void grow_to(size_t capacity);
  void release();

  value_type* data_ = nullptr;  // the first member slot; the header stands just before it
};

class Value {
 public:
  Value() noexcept : tag_(kNull), u_(0) {}
  Value(std::nullptr_t) noexcept : Value() {}  // NOLINT(implicit)
  Value(bool b) noexcept : tag_(kBool), u_(0) { b_ = b; }  // NOLINT(implicit)
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                          !std::is_same_v<I, char>,
                                      int> = 0>
  Value(I n)  // NOLINT(implicit)
      : Value(std::is_signed_v<I> ? Number::from_i64(static_cast<int64_t>(n))
                                  : Number::from_u64(static_cast<uint64_t>(n))) {}
  Value(double d) : Value(Number::from_f64(d)) {}  // NOLINT(implicit)
  // A 32-bit float is widened exactly to 64 bits (0.7f becomes 0.699999988079071).
  Value(float f) : Value(Number::from_f64(static_cast<double>(f))) {}  // NOLINT(implicit)
  Value(Number n);                                                       // NOLINT(implicit)
  Value(const char* s) : tag_(kString), s_(new std::string(s)) {}       // NOLINT(implicit)
  Value(std::string s) : tag_(kString), s_(new std::string(std::move(s))) {}  // NOLINT(implicit)
  Value(std::string_view s) : tag_(kString), s_(new std::string(s)) {}  // NOLINT(implicit)
  Value(Array a) noexcept : tag_(kArray), a_(std::move(a)) {}           // NOLINT(implicit)
  Value(Object o) noexcept : tag_(kObject), o_(std::move(o)) {}          // NOLINT(implicit)

  Value(const Value& o);
  Value(Value&& o) noexcept { take(o); }
  Value& operator=(const Value& o);
  Value& operator=(Value&& o) noexcept {
    if (tag_ < kString) {
      // Nothing held here to let go of, so `o` cannot live inside this value.
      if (this != &o) take(o);
      return *this;
    }
    return move_assign(o);
  }
  ~Value() {
    if (tag_ >= kString) destroy();
  }

  Kind kind() const { return kKinds[tag_]; }
  bool is_null() const { return tag_ == kNull; }
  bool is_bool() const { return tag_ == kBool; }
  bool is_number() const { return tag_ <= kF64; }
  bool is_string() const { return tag_ == kString; }
  bool is_array() const { return tag_ == kArray; }
  bool is_object() const { return tag_ == kObject; }

  // Accessors; calling one for another kind is a broken invariant (panic).
  bool as_bool() const;
  // The number by value: a value keeps its number's type in its own tag.
  Number as_number() const;
  const std::string& as_string() const;
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Number helpers: whether the number fits the type exactly, and its value.
  bool is_u64() const { return tag_ == kU64; }
  bool is_i64() const {
    return tag_ == kI64 || (tag_ == kU64 && u_ <= static_cast<uint64_t>(INT64_MAX));
  }
  uint64_t as_u64() const;
  int64_t as_i64() const;
  double as_double() const;

  // Object member lookup; nullptr when this is not an object or the key is absent.
  const Value* find(std::string_view key) const;
  // Object member insert or replace; a null value becomes an object first.
  Value& set(std::string key, Value v);
  // List append; a null value becomes a list first.
  void push_back(Value v);

  bool operator==(const Value& o) const;

 private:
  // The number tags come first and match Number::Type.
  enum Tag : uint8_t { kU64, kI64, kF64, kNull, kBool, kString, kArray, kObject };
  static constexpr Kind kKinds[] = {Kind::Number, Kind::Number, Kind::Number, Kind::Null,
                                    Kind::Bool,   Kind::String, Kind::Array,  Kind::Object};

  void take(Value& o) noexcept;  // moves o's contents into this (which holds nothing) and nulls o
  Value& move_assign(Value& o) noexcept;  // operator= when this holds a text, list or object
  void destroy() noexcept;

  Tag tag_;
  union {
    bool b_;
    uint64_t u_;
    int64_t i_;
    double f_;
    std::string* s_;
    Array a_;
    Object o_;
  };
};
static_assert(sizeof(Value) == 16);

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

// ---------------------------------------------------------------------------------------------
// Inline parts that need both classes complete.

inline Value::Value(Number n) : tag_(static_cast<Tag>(n.type)) {
  switch (n.type) {
    case Number::Type::U64: u_ = n.u; break;
    case Number::Type::I64: i_ = n.i; break;
    case Number::Type::F64: f_ = n.f; break;
  }
}

inline void Value::take(Value& o) noexcept {
  tag_ = o.tag_;
  switch (tag_) {
    case kArray:
      new (&a_) Array(std::move(o.a_));
      o.a_.~Array();
      break;
    case kObject:
      new (&o_) Object(std::move(o.o_));
      o.o_.~Object();
      break;
    default: u_ = o.u_;
  }
  o.tag_ = kNull;
  o.u_ = 0;
}

inline Array::iterator Array::end() { return data_ + size(); }
inline Array::const_iterator Array::end() const { return data_ + size(); }
inline Value& Array::operator[](size_t i) { return data_[i]; }
inline const Value& Array::operator[](size_t i) const { return data_[i]; }
inline Value& Array::front() { return data_[0]; }
inline const Value& Array::front() const { return data_[0]; }
inline Value& Array::back() { return data_[size() - 1]; }
inline const Value& Array::back() const { return data_[size() - 1]; }

inline void Array::push_back(Value&& v) { append(std::move(v)); }
inline void Array::push_back(const Value& v) { append(Value(v)); }

template <class... A>
Value& Array::emplace_back(A&&... args) {
  // Built first: the arguments may refer to an element that growing would move.
  return append(Value(std::forward<A>(args)...));
}

inline Object::iterator Object::end() { return data_ + size(); }
inline Object::const_iterator Object::end() const { return data_ + size(); }

template <class K, class V>
std::pair<Object::iterator, bool> Object::emplace(K&& key, V&& value) {
  const std::string_view k(key);
  const size_t pos = lower_bound(k);
  if (pos < size() && data_[pos].first == k) return {data_ + pos, false};
  return {insert_at(pos, std::string(std::forward<K>(key)), Value(std::forward<V>(value))), true};
}

template <class K, class V>
std::pair<Object::iterator, bool> Object::insert_or_assign(K&& key, V&& value) {
  const std::string_view k(key);
  const size_t pos = lower_bound(k);
  if (pos < size() && data_[pos].first == k) {
    data_[pos].second = Value(std::forward<V>(value));
    return {data_ + pos, false};
  }
  return {insert_at(pos, std::string(std::forward<K>(key)), Value(std::forward<V>(value))), true};
}

}  // namespace orvela::json
