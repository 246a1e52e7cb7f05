#include "base/json/value.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <new>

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

// ---------------------------------------------------------------------------------------------
// Array

namespace {
constexpr size_t kMaxElements = UINT32_MAX;
}  // namespace

Array::Array(std::initializer_list<Value> values) {
  if (values.size() == 0) return;
  grow_to(values.size());
  Value* out = data_;
  for (const Value& v : values) {
    new (out++) Value(v);
    ++header()->size;
  }
}

Array::Array(const Array& o) {
  if (o.empty()) return;
  grow_to(o.size());
  Value* out = data_;
  for (const Value& v : o) {
    new (out++) Value(v);
    ++header()->size;
  }
}

Array& Array::operator=(const Array& o) {
  if (this != &o) *this = Array(o);
  return *this;
}

Array& Array::operator=(Array&& o) noexcept {
  if (this != &o) {
    // `o` may live inside this list: take it out before letting go of what this holds.
    Value* taken = o.data_;
    o.data_ = nullptr;
    release();
    data_ = taken;
  }
  return *this;
}

Array Array::from_values(Value* first, Value* last) {
  Array a;
  const size_t n = static_cast<size_t>(last - first);
  if (n == 0) return a;
  a.grow_to(n);
  Value* out = a.data_;
  for (Value* v = first; v != last; ++v) new (out++) Value(std::move(*v));
  a.header()->size = static_cast<uint32_t>(n);
  return a;
}

void Array::release() {
  if (!data_) return;
  for (Value& v : *this) v.~Value();
  ::operator delete(header());
  data_ = nullptr;
}

void Array::clear() {
  if (!data_) return;
  for (Value& v : *this) v.~Value();
  header()->size = 0;
}

void Array::grow_to(size_t capacity) {
  rt::check(capacity <= kMaxElements, "json list too large");
  static_assert(sizeof(Header) % alignof(Value) == 0);
  void* block = ::operator new(sizeof(Header) + capacity * sizeof(Value));
  auto* h = static_cast<Header*>(block);
  h->capacity = static_cast<uint32_t>(capacity);
  auto* data = reinterpret_cast<Value*>(h + 1);
  const size_t n = size();
  for (size_t k = 0; k < n; ++k) {
    new (data + k) Value(std::move(data_[k]));
    data_[k].~Value();
  }
  h->size = static_cast<uint32_t>(n);
  if (data_) ::operator delete(header());
  data_ = data;
}

void Array::reserve(size_t n) {
  if (n > capacity()) grow_to(n);
}

Value& Array::append(Value&& v) {
  const size_t n = size();
  if (n == capacity()) {
    // `v` may be an element of this list: take it out before the elements move.
    Value taken(std::move(v));
    grow_to(n < 2 ? 4 : n * 2);
    Value* slot = new (data_ + n) Value(std::move(taken));
    ++header()->size;
    return *slot;
  }
  Value* slot = new (data_ + n) Value(std::move(v));
  ++header()->size;
  return *slot;
}

Value& Array::at(size_t i) {
  rt::check(i < size(), "json list index out of range");
  return data_[i];
}

const Value& Array::at(size_t i) const {
  rt::check(i < size(), "json list index out of range");
  return data_[i];
}

void Array::pop_back() {
  rt::check(!empty(), "json list is empty");
  data_[size() - 1].~Value();
  --header()->size;
}

Array::iterator Array::erase(const_iterator pos) {
  const size_t at = static_cast<size_t>(pos - begin());
  const size_t n = size();
  for (size_t k = at; k + 1 < n; ++k) data_[k] = std::move(data_[k + 1]);
  data_[n - 1].~Value();
  --header()->size;
  return data_ + at;
}

bool Array::operator==(const Array& o) const {
  if (size() != o.size()) return false;
  for (size_t k = 0; k < size(); ++k) {
    if (!(data_[k] == o.data_[k])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Object

namespace {

constexpr size_t kMaxMembers = UINT32_MAX;

bool key_less(const Object::value_type& m, std::string_view key) {
  return std::string_view(m.first) < key;
}

// A member's place in a sort: the first eight bytes of its key as a big-endian number (shorter
// keys padded with zero bytes), which orders like the bytes themselves, and its input position.
struct SortKey {
  uint64_t prefix;
  uint32_t index;
};

uint64_t key_prefix(std::string_view key) {
  if (key.size() >= 8) {
    uint64_t p;
    std::memcpy(&p, key.data(), 8);
    if constexpr (std::endian::native == std::endian::little) p = __builtin_bswap64(p);
    return p;
  }
  uint64_t p = 0;
  for (size_t i = 0; i < key.size(); ++i) {
    p |= uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
  }
  return p;
}

// Sorts a few keys by insertion, which beats a general sort on the small objects of most texts.
template <class Less>
void sort_keys(SortKey* keys, size_t n, Less less) {
  if (n > 32) {
    std::sort(keys, keys + n, less);
    return;
  }
  for (size_t k = 1; k < n; ++k) {
    const SortKey x = keys[k];
    size_t j = k;
    for (; j > 0 && less(x, keys[j - 1]); --j) keys[j] = keys[j - 1];
    keys[j] = x;
  }
}

}  // namespace

Object::Object(std::initializer_list<value_type> members) {
  reserve(members.size());
  for (const value_type& m : members) emplace(m.first, m.second);
}

Object::Object(const Object& o) {
  if (o.empty()) return;
  grow_to(o.size());
  value_type* out = data_;
  for (const value_type& m : o) {
    new (out++) value_type(m);
    ++header()->size;
  }
}

Object& Object::operator=(const Object& o) {
  if (this != &o) *this = Object(o);
  return *this;
}

Object& Object::operator=(Object&& o) noexcept {
  if (this != &o) {
    // `o` may live inside this object: take it out before letting go of what this holds.
    value_type* taken = o.data_;
    o.data_ = nullptr;
    release();
    data_ = taken;
  }
  return *this;
}

void Object::release() {
  if (!data_) return;
  for (value_type& m : *this) m.~value_type();
  ::operator delete(header());
  data_ = nullptr;
}

void Object::clear() {
  if (!data_) return;
  for (value_type& m : *this) m.~value_type();
  header()->size = 0;
}

void Object::grow_to(size_t capacity) {
  rt::check(capacity <= kMaxMembers, "json object too large");
  void* block = ::operator new(sizeof(Header) + capacity * sizeof(value_type));
  static_assert(sizeof(Header) % alignof(value_type) == 0);
  auto* h = static_cast<Header*>(block);
  h->size = 0;
  h->capacity = static_cast<uint32_t>(capacity);
  auto* data = reinterpret_cast<value_type*>(h + 1);
  const size_t n = size();
  for (size_t k = 0; k < n; ++k) {
    new (data + k) value_type(std::move(data_[k]));
    data_[k].~value_type();
  }
  h->size = static_cast<uint32_t>(n);
  if (data_) ::operator delete(header());
  data_ = data;
}

void Object::reserve(size_t n) {
  if (n > capacity()) grow_to(n);
}

size_t Object::lower_bound(std::string_view key) const {
  return static_cast<size_t>(std::lower_bound(begin(), end(), key, key_less) - begin());
}

Object::iterator Object::find(std::string_view key) {
  const size_t pos = lower_bound(key);
  return pos < size() && data_[pos].first == key ? data_ + pos : end();
}

Object::const_iterator Object::find(std::string_view key) const {
  const size_t pos = lower_bound(key);
  return pos < size() && data_[pos].first == key ? data_ + pos : end();
}

Value& Object::at(std::string_view key) {
  const iterator it = find(key);
  rt::check(it != end(), "json object has no such key");
  return it->second;
}

const Value& Object::at(std::string_view key) const {
  const const_iterator it = find(key);
  rt::check(it != end(), "json object has no such key");
  return it->second;
}

Value& Object::operator[](std::string_view key) { return emplace(key, Value()).first->second; }

std::pair<Object::iterator, bool> Object::insert(value_type member) {
  return emplace(std::move(member.first), std::move(member.second));
}

Object::iterator Object::insert_at(size_t pos, std::string&& key, Value&& value) {
  const size_t n = size();
  if (n == capacity()) grow_to(n < 2 ? 4 : n * 2);
  if (pos == n) {
    new (data_ + n) value_type(std::move(key), std::move(value));
  } else {
    new (data_ + n) value_type(std::move(data_[n - 1]));
    for (size_t k = n - 1; k > pos; --k) data_[k] = std::move(data_[k - 1]);
    data_[pos].first = std::move(key);
    data_[pos].second = std::move(value);
  }
  ++header()->size;
  return data_ + pos;
}

size_t Object::erase(std::string_view key) {
  const const_iterator it = find(key);
  if (it == end()) return 0;
  erase(it);
  return 1;
}

Object::iterator Object::erase(const_iterator pos) {
  const size_t at = static_cast<size_t>(pos - begin());
  const size_t n = size();
  for (size_t k = at; k + 1 < n; ++k) data_[k] = std::move(data_[k + 1]);
  data_[n - 1].~value_type();
  --header()->size;
  return data_ + at;
}

bool Object::operator==(const Object& o) const {
  if (size() != o.size()) return false;
  for (size_t k = 0; k < size(); ++k) {
    if (data_[k].first != o.data_[k].first || !(data_[k].second == o.data_[k].second)) return false;
  }
  return true;
}

Object Object::from_members(value_type* first, value_type* last, std::vector<uint32_t>* order) {
  Object o;
  const size_t n = static_cast<size_t>(last - first);
  if (n == 0) return o;
  rt::check(n <= kMaxMembers, "json object too large");
  // The order is worked out on small keys first, so each member is moved only once, straight to
  // its place.
  SortKey local[64];
  std::vector<SortKey> heap;
  SortKey* keys = local;
  if (n > std::size(local)) {
    heap.resize(n);
    keys = heap.data();
  }
  // Negative, zero or positive as a's key orders before, with or after b's.
  const auto compare = [first](const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return std::string_view(first[a.index].first).compare(first[b.index].first);
  };
  const auto sorted_unique = [&] {
    for (size_t k = 1; k < n; ++k) {
      if (compare(keys[k - 1], keys[k]) >= 0) return false;
    }
    return true;
  };
  // The order of the last object first, then the order of the input.
  bool sorted = false;
  if (order != nullptr && order->size() == n) {
    for (size_t k = 0; k < n; ++k) keys[k] = {key_prefix(first[(*order)[k]].first), (*order)[k]};
    sorted = sorted_unique();
  }
  if (!sorted) {
    for (size_t k = 0; k < n; ++k) keys[k] = {key_prefix(first[k].first), static_cast<uint32_t>(k)};
    sorted = sorted_unique();
  }
  size_t kept = n;
  if (!sorted) {
    // Equal keys stay in their input order, so the last of a run is the one that stays.
    sort_keys(keys, n, [&](const SortKey& a, const SortKey& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const int c = compare(a, b);
      return c != 0 ? c < 0 : a.index < b.index;
    });
    for (size_t k = 0; k + 1 < n; ++k) {
      if (compare(keys[k], keys[k + 1]) == 0) {
        keys[k].index = UINT32_MAX;
        --kept;
      }
    }
  }
  if (order != nullptr) {
    // An order with members left out is not kept: the check above cannot confirm one.
    order->clear();
    if (kept == n) {
      for (size_t k = 0; k < n; ++k) order->push_back(keys[k].index);
    }
  }
  o.grow_to(kept);
  value_type* out = o.data_;
  for (size_t k = 0; k < n; ++k) {
    if (keys[k].index == UINT32_MAX) continue;
    new (out++) value_type(std::move(first[keys[k].index]));
  }
  o.header()->size = static_cast<uint32_t>(kept);
  return o;
}

// ---------------------------------------------------------------------------------------------
// Value

Value::Value(const Value& o) : tag_(o.tag_), u_(o.u_) {
  switch (o.tag_) {
    case kString: s_ = new std::string(*o.s_); break;
    case kArray: new (&a_) Array(o.a_); break;
    case kObject: new (&o_) Object(o.o_); break;
    default: break;
  }
}

void Value::destroy() noexcept {
  switch (tag_) {
    case kString: delete s_; break;
    case kArray: a_.~Array(); break;
    case kObject: o_.~Object(); break;
    default: break;
  }
}

Value& Value::operator=(const Value& o) {
  if (this != &o) *this = Value(o);
  return *this;
}

Value& Value::move_assign(Value& o) noexcept {
  if (this != &o) {
    // `o` may live inside this value: take it out before letting go of what this holds.
    Value moved(std::move(o));
    destroy();
    take(moved);
  }
  return *this;
}

bool Value::operator==(const Value& o) const {
  if (tag_ != o.tag_) return false;
  switch (tag_) {
    case kU64: return u_ == o.u_;
    case kI64: return i_ == o.i_;
    case kF64: return f_ == o.f_;
    case kNull: return true;
    case kBool: return b_ == o.b_;
    case kString: return *s_ == *o.s_;
    case kArray: return a_ == o.a_;
    case kObject: return o_ == o.o_;
  }
  return false;
}

bool Value::as_bool() const {
  rt::check(is_bool(), "json value is not a boolean");
  return b_;
}

Number Value::as_number() const {
  rt::check(is_number(), "json value is not a number");
  switch (tag_) {
    case kI64: return Number::from_i64(i_);
    case kF64: return Number::from_f64(f_);
    default: return Number::from_u64(u_);
  }
}

const std::string& Value::as_string() const {
  rt::check(is_string(), "json value is not a string");
  return *s_;
}

const Array& Value::as_array() const {
  rt::check(is_array(), "json value is not a list");
  return a_;
}

Array& Value::as_array() {
  rt::check(is_array(), "json value is not a list");
  return a_;
}

const Object& Value::as_object() const {
  rt::check(is_object(), "json value is not an object");
  return o_;
}

Object& Value::as_object() {
  rt::check(is_object(), "json value is not an object");
  return o_;
}

uint64_t Value::as_u64() const {
  rt::check(is_u64(), "json value is not an unsigned integer");
  return u_;
}

int64_t Value::as_i64() const {
  rt::check(is_i64(), "json value is not an integer");
  return tag_ == kI64 ? i_ : static_cast<int64_t>(u_);
}

double Value::as_double() const { return as_number().as_double(); }

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto it = o_.find(key);
  return it == o_.end() ? nullptr : &it->second;
}

Value& Value::set(std::string key, Value v) {
  if (is_null()) *this = Object{};
  return as_object().insert_or_assign(std::move(key), std::move(v)).first->second;
}

void Value::push_back(Value v) {
  if (is_null()) *this = Array{};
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
      const Number n = v.as_number();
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
