// Records as JSON, driven by one declarative field table per record.
//
// A record type declares its table once:
//
//   template <> struct json::Record<Box_> {
//     static constexpr std::string_view name = "Box_";
//     static constexpr auto fields = std::make_tuple(
//         json::field("id", &Box_::id), json::field("title", &Box_::title), ...);
//   };
//
// and the table drives reading from text (object or array form, errors with line and column),
// reading from a Value (no position), writing in declaration order (compact or pretty), and
// conversion to a Value (whose object keys are sorted).
//
// Reading rules: members in any order; unknown keys skipped (their value must still be valid
// JSON); a repeated key, a missing required key, a value of the wrong type, and null where the
// field is not optional each fail the read. A missing optional field is absent; a missing field
// declared with field_or_empty is empty. The array form holds the field values in declaration
// order. An optional field declared with field_if_present is left out of what is written while it
// is absent (a setting that older files never had stays out of them).
//
// A field may bring its own codec (field_if_present_with, field_or_empty_with) for a reading rule
// of its own, such as a value that a reader cannot use read as empty instead of failing the
// record; such a codec may also give the value of its missing key (missing()).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/number.h"
#include "base/json/text_source.h"
#include "base/json/value_source.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/result.h"

namespace orvela::json {

template <class T>
struct Record;  // specialised by each record type

// `Coder`, when not void, reads and writes the field in place of the codec of its type.
template <class C, class M, class Coder = void>
struct Field {
  using coder = Coder;
  std::string_view key;
  M C::*member;
  bool defaulted;  // a missing key gives an empty value instead of an error
  bool omit_absent = false;  // an absent optional value is not written at all
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return {key, member, false};
}

template <class C, class M>
constexpr Field<C, M> field_or_empty(std::string_view key, M C::*member) {
  return {key, member, true};
}

// An optional field written only while it holds a value; missing (also from a shorter list of the
// array form) it reads as absent.
template <class C, class M>
constexpr Field<C, std::optional<M>> field_if_present(std::string_view key,
                                                      std::optional<M> C::*member) {
  return {key, member, true, true};
}

// An optional field read and written by its own codec `Coder` (read(S&, M&), write(Writer&,
// const M&), to_value(const M&)): written only while it holds a value, absent when missing.
template <class Coder, class C, class M>
constexpr Field<C, std::optional<M>, Coder> field_if_present_with(std::string_view key,
                                                                   std::optional<M> C::*member) {
  return {key, member, true, true};
}

// A field read and written by its own codec `Coder`; a missing key gives an empty value.
template <class Coder, class C, class M>
constexpr Field<C, M, Coder> field_or_empty_with(std::string_view key, M C::*member) {
  return {key, member, true};
}

template <class T, class = void>
struct Codec;

// The codec of a field: its own, or that of its type.
template <class F, class M>
using FieldCodec =
    std::conditional_t<std::is_void_v<typename F::coder>, Codec<M>, typename F::coder>;

// The value of a defaulted field whose key is missing: its own codec's missing() when it has one,
// else the empty value.
template <class F, class M>
M missing_field_value() {
  if constexpr (requires { FieldCodec<F, M>::missing(); }) {
    return FieldCodec<F, M>::missing();
  } else {
    return M{};
  }
}

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

namespace detail {

template <class Tuple, class F, size_t... I>
constexpr void for_each_indexed(const Tuple& t, F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<size_t, I>{}, std::get<I>(t)), ...);
}

template <class Tuple, class F>
constexpr void for_each_field(const Tuple& t, F&& f) {
  for_each_indexed(t, f, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// The lookup of a record's keys, worked out at compile time from its field table: an open-addressed
// hash table of at least twice as many slots as keys, whose multiplier is picked so that keys land
// in distinct slots (as far as one of the tried multipliers allows; a shared slot only costs a
// second probe). A key is hashed from its length and three of its bytes, and always compared whole.
constexpr uint32_t key_mix(std::string_view k) {
  if (k.empty()) return 0;
  return (static_cast<uint32_t>(k.size()) << 24) ^
         (static_cast<uint32_t>(static_cast<unsigned char>(k[0])) << 16) ^
         (static_cast<uint32_t>(static_cast<unsigned char>(k[k.size() / 2])) << 8) ^
         static_cast<uint32_t>(static_cast<unsigned char>(k[k.size() - 1]));
}

template <size_t kCount>
struct KeyLookup {
  static constexpr size_t kBits = [] {
    size_t bits = 3;
    while ((size_t{1} << bits) < 2 * kCount) ++bits;
    return bits;
  }();
  static constexpr size_t kSlots = size_t{1} << kBits;
  static_assert(kCount < 255, "a record has fewer than 255 fields");

  std::array<std::string_view, kCount> keys{};
  std::array<uint8_t, kSlots> slots{};  // field index + 1; 0 for an empty slot
  uint32_t multiplier = 0;

  constexpr size_t home(std::string_view k) const {
    return static_cast<size_t>((key_mix(k) * multiplier) >> (32 - kBits));
  }

  // The index of the field with this key, or -1.
  constexpr int find(std::string_view k) const {
    for (size_t slot = home(k);; slot = (slot + 1) & (kSlots - 1)) {
      const uint8_t e = slots[slot];
      if (e == 0) return -1;
      if (same_key(keys[e - 1u], k)) return e - 1;
    }
  }

  // Whether two keys are equal. Keys are short: those of up to 16 bytes are compared as two
  // words that may overlap, both inside the keys, without a call.
  static constexpr bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const size_t n = a.size();
    if (std::is_constant_evaluated() || n > 16) return a == b;
    if (n >= 8) return same_ends<uint64_t>(a.data(), b.data(), n);
    if (n >= 4) return same_ends<uint32_t>(a.data(), b.data(), n);
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  // The first and the last sizeof(W) bytes of two texts of n bytes, n >= sizeof(W).
  template <class W>
  static bool same_ends(const char* a, const char* b, size_t n) {
    const auto load = [](const char* p) {
      W w;
      std::memcpy(&w, p, sizeof w);
      return w;
    };
    return ((load(a) ^ load(b)) | (load(a + n - sizeof(W)) ^ load(b + n - sizeof(W)))) == 0;
  }

  // Fills the slots for a multiplier; returns how many probes past the home slots it took.
  constexpr size_t place(uint32_t m) {
    multiplier = m;
    slots = {};
    size_t extra = 0;
    for (size_t i = 0; i < kCount; ++i) {
      size_t slot = home(keys[i]);
      while (slots[slot] != 0) {
        slot = (slot + 1) & (kSlots - 1);
        ++extra;
      }
      slots[slot] = static_cast<uint8_t>(i + 1);
    }
    return extra;
  }
};

template <size_t kCount>
constexpr KeyLookup<kCount> make_key_lookup(const std::array<std::string_view, kCount>& keys) {
  KeyLookup<kCount> t;
  t.keys = keys;
  uint32_t best = 0x9E3779B1u;
  size_t best_extra = t.place(best);
  uint32_t m = best;
  for (int tries = 0; tries < 256 && best_extra > 0; ++tries) {
    m = m * 0x2C1B3C6Du + 0x297A2D39u;
    const size_t extra = t.place(m | 1u);
    if (extra < best_extra) {
      best_extra = extra;
      best = m | 1u;
    }
  }
  t.place(best);
  return t;
}

template <class S>
bool fail_number(S& s, const char* what, const Number& n, std::string_view expected) {
  std::string msg = what;
  msg += describe_number(n);
  msg += ", expected ";
  msg += expected;
  return s.fail(std::move(msg));
}

template <class U>
struct UnsignedCodec {
  static constexpr std::string_view expecting = sizeof(U) == 4 ? "u32" : "u64";
  template <class S>
  static bool read(S& s, U& out) {
    Number n;
    if (!s.read_number(n, expecting)) return false;
    if (n.type == Number::Type::F64) return fail_number(s, "invalid type: ", n, expecting);
    if (n.type == Number::Type::I64 || n.u > std::numeric_limits<U>::max())
      return fail_number(s, "invalid value: ", n, expecting);
    out = static_cast<U>(n.u);
    return true;
  }
  static void write(Writer& w, U v) { w.u64(v); }
  static Value to_value(U v) { return Value(static_cast<uint64_t>(v)); }
};

template <class F>
struct FloatCodec {
  static constexpr std::string_view expecting = sizeof(F) == 4 ? "f32" : "f64";
  template <class S>
  static bool read(S& s, F& out) {
    Number n;
    if (!s.read_number(n, expecting)) return false;
    switch (n.type) {
      case Number::Type::U64: out = static_cast<F>(n.u); break;
      case Number::Type::I64: out = static_cast<F>(n.i); break;
      case Number::Type::F64: out = static_cast<F>(n.f); break;
    }
    return true;
  }
  static void write(Writer& w, F v) {
    if constexpr (sizeof(F) == 4) {
      w.f32(v);
    } else {
      w.f64(v);
    }
  }
  static Value to_value(F v) { return Value(v); }
};

}  // namespace detail

template <>
struct Codec<bool> {
  static constexpr std::string_view expecting = "a boolean";
  template <class S>
  static bool read(S& s, bool& out) {
    return s.read_bool(out, expecting);
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static Value to_value(bool v) { return Value(v); }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view expecting = "a string";
  template <class S>
  static bool read(S& s, std::string& out) {
    return s.read_string(out, expecting);
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static Value to_value(const std::string& v) { return Value(v); }
};

template <>
struct Codec<uint32_t> : detail::UnsignedCodec<uint32_t> {};
template <>
struct Codec<uint64_t> : detail::UnsignedCodec<uint64_t> {};
template <>
struct Codec<float> : detail::FloatCodec<float> {};
template <>
struct Codec<double> : detail::FloatCodec<double> {};

template <>
struct Codec<int64_t> {
  static constexpr std::string_view expecting = "i64";
  template <class S>
  static bool read(S& s, int64_t& out) {
    Number n;
    if (!s.read_number(n, expecting)) return false;
    if (n.type == Number::Type::F64) return detail::fail_number(s, "invalid type: ", n, expecting);
    if (n.type == Number::Type::U64 && n.u > static_cast<uint64_t>(INT64_MAX))
      return detail::fail_number(s, "invalid value: ", n, expecting);
    out = n.type == Number::Type::I64 ? n.i : static_cast<int64_t>(n.u);
    return true;
  }
  static void write(Writer& w, int64_t v) { w.i64(v); }
  static Value to_value(int64_t v) { return Value(v); }
};

template <>
struct Codec<int32_t> {
  static constexpr std::string_view expecting = "i32";
  template <class S>
  static bool read(S& s, int32_t& out) {
    Number n;
    if (!s.read_number(n, expecting)) return false;
    if (n.type == Number::Type::F64) return detail::fail_number(s, "invalid type: ", n, expecting);
    if ((n.type == Number::Type::U64 && n.u > static_cast<uint64_t>(INT32_MAX)) ||
        (n.type == Number::Type::I64 && n.i < INT32_MIN))
      return detail::fail_number(s, "invalid value: ", n, expecting);
    out = n.type == Number::Type::I64 ? static_cast<int32_t>(n.i) : static_cast<int32_t>(n.u);
    return true;
  }
  static void write(Writer& w, int32_t v) { w.i64(v); }
  static Value to_value(int32_t v) { return Value(v); }
};

// Any JSON value, kept as it is.
template <>
struct Codec<Value> {
  static constexpr std::string_view expecting = "any valid JSON value";
  template <class S>
  static bool read(S& s, Value& out) {
    return s.read_value(out);
  }
  static void write(Writer& w, const Value& v) { write_value(w, v); }
  static Value to_value(const Value& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr std::string_view expecting = Codec<T>::expecting;
  template <class S>
  static bool read(S& s, std::optional<T>& out) {
    if (s.peek() == Next::Null) {
      out.reset();
      return s.read_null();
    }
    return Codec<T>::read(s, out.emplace());
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Value(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expecting = "a sequence";
  // Large elements (records) are read into a list that the thread keeps from one read to the
  // next, then moved once into a list of exactly their number: none is moved again each time the
  // list grows, and the list read holds no spare room.
  static constexpr bool kReadThroughKept = sizeof(T) >= 128;
  // The most elements whose room a thread keeps between reads.
  static constexpr size_t kMaxKept = 1024;

  template <class S>
  static bool read(S& s, std::vector<T>& out) {
    if constexpr (kReadThroughKept) {
      if (!out.empty()) return read_over(s, out);
    }
    out.clear();
    if (!s.begin_array(expecting)) return false;
    if constexpr (kReadThroughKept) {
      static thread_local std::vector<T> kept;
      // A list of the same type inside one of the elements finds nothing kept and reads into its
      // own.
      std::vector<T> elements = std::move(kept);
      kept.clear();
      elements.clear();
      const bool ok = read_elements(s, elements);
      if (ok) {
        out.assign(std::make_move_iterator(elements.begin()),
                   std::make_move_iterator(elements.end()));
      }
      elements.clear();
      if (elements.capacity() <= kMaxKept) kept = std::move(elements);
      if (!ok) return false;
    } else if (!read_elements(s, out)) {
      return false;
    }
    return s.end_array();
  }
  // A list that holds records already (one that a reader keeps from one text to the next) is read
  // over them: each element is read in place of one held, whose texts and lists keep their room (a
  // record read that succeeds sets every field, so nothing of the one before stays), and the
  // elements left over go. After a failure the list is not used.
  template <class S>
  static bool read_over(S& s, std::vector<T>& out) {
    if (!s.begin_array(expecting)) return false;
    size_t n = 0;
    for (;;) {
      const int r = s.next_element();
      if (r < 0) return false;
      if (r == 0) break;
      if (n == out.size()) out.emplace_back();
      if (!Codec<T>::read(s, out[n])) return false;
      ++n;
    }
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(n), out.end());
    return s.end_array();
  }
  // The elements up to the closing bracket, each read in place; after a failure the list is not
  // used.
  template <class S>
  static bool read_elements(S& s, std::vector<T>& out) {
    for (;;) {
      const int r = s.next_element();
      if (r < 0) return false;
      if (r == 0) return true;
      if constexpr (std::is_same_v<T, bool>) {
        bool v = false;
        if (!Codec<T>::read(s, v)) return false;
        out.push_back(v);
      } else {
        if (!Codec<T>::read(s, out.emplace_back())) return false;
      }
    }
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  static Value to_value(const std::vector<T>& v) {
    Array a;
    a.reserve(v.size());
    for (const T& e : v) a.push_back(Codec<T>::to_value(e));
    return Value(std::move(a));
  }
};

// A point: a list of exactly two numbers.
template <>
struct Codec<std::array<double, 2>> {
  static constexpr std::string_view expecting = "a tuple of size 2";
  template <class S>
  static bool read(S& s, std::array<double, 2>& out) {
    if (!s.begin_array(expecting)) return false;
    for (size_t i = 0; i < 2; ++i) {
      const int r = s.next_element();
      if (r < 0) return false;
      if (r == 0) {
        if (!s.end_array()) return false;
        std::string msg = "invalid length ";
        append_u64(msg, i);
        msg += ", expected a tuple of size 2";
        return s.fail(std::move(msg));
      }
      if (!Codec<double>::read(s, out[i])) return false;
    }
    return s.end_array();
  }
  static void write(Writer& w, const std::array<double, 2>& v) {
    w.begin_array();
    w.f64(v[0]);
    w.f64(v[1]);
    w.end_array();
  }
  static Value to_value(const std::array<double, 2>& v) { return Value(Array{v[0], v[1]}); }
};

// A map from text to values, written in key order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr std::string_view expecting = "a map";
  template <class S>
  static bool read(S& s, std::map<std::string, T>& out) {
    out.clear();
    if (!s.begin_object(expecting)) return false;
    std::string key;
    for (;;) {
      const int r = s.next_key(key);
      if (r < 0) return false;
      if (r == 0) break;
      T v{};
      if (!s.begin_member_value() || !Codec<T>::read(s, v)) return false;
      out.insert_or_assign(key, std::move(v));
    }
    return s.end_object();
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
  static Value to_value(const std::map<std::string, T>& v) {
    Object o;
    for (const auto& [k, e] : v) o.emplace(k, Codec<T>::to_value(e));
    return Value(std::move(o));
  }
};

// Records, through their field tables.
template <class T>
struct Codec<T, std::void_t<decltype(Record<T>::fields)>> {
  using Fields = std::remove_cv_t<decltype(Record<T>::fields)>;
  static constexpr size_t kCount = std::tuple_size_v<Fields>;

  static const std::string& expecting_text() {
    static const std::string s = "struct " + std::string(Record<T>::name);
    return s;
  }

  static constexpr std::array<std::string_view, kCount> keys() {
    std::array<std::string_view, kCount> k{};
    detail::for_each_field(Record<T>::fields, [&](auto index, const auto& f) { k[index] = f.key; });
    return k;
  }
  static constexpr detail::KeyLookup<kCount> kLookup = detail::make_key_lookup(keys());

  // Each key as the writer puts it: quoted and escaped, then ": " (compact output leaves out the
  // space).
  static const std::array<std::string, kCount>& key_texts() {
    static const std::array<std::string, kCount> texts = [] {
      std::array<std::string, kCount> t;
      for (size_t i = 0; i < kCount; ++i) {
        append_quoted(t[i], keys()[i]);
        t[i] += ": ";
      }
      return t;
    }();
    return texts;
  }

  // The value of the field at `I`, after its key.
  template <size_t I, class S>
  static bool read_field(S& s, T& out) {
    const auto& f = std::get<I>(Record<T>::fields);
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    using FieldT = std::remove_cvref_t<decltype(f)>;
    return s.begin_member_value() && FieldCodec<FieldT, M>::read(s, out.*(f.member));
  }
  template <class S, size_t... I>
  static constexpr std::array<bool (*)(S&, T&), kCount> field_readers(std::index_sequence<I...>) {
    return {&read_field<I, S>...};
  }

  template <class S>
  static bool read(S& s, T& out) {
    const Next next = s.peek();
    if (next == Next::Array) return read_array_form(s, out);
    if (next != Next::Object) return s.fail_invalid_type(expecting_text());
    if (!s.begin_object(expecting_text())) return false;
    static constexpr auto kReaders = field_readers<S>(std::make_index_sequence<kCount>{});
    std::array<bool, kCount> seen{};
    for (;;) {
      std::string_view key;
      const int r = s.next_key_view(key);
      if (r < 0) return false;
      if (r == 0) break;
      const int index = kLookup.find(key);
      if (index < 0) {
        if (!s.begin_member_value() || !s.skip_value()) return false;
        continue;
      }
      if (seen[static_cast<size_t>(index)]) {
        return s.fail_after_space("duplicate field `" + std::string(key) + "`");
      }
      seen[static_cast<size_t>(index)] = true;
      if (!kReaders[static_cast<size_t>(index)](s, out)) return false;
    }
    // The closing brace is read before a missing key is reported, so the error points past it.
    if (!s.end_object()) return false;
    bool ok = true;
    detail::for_each_field(Record<T>::fields, [&](auto index, const auto& f) {
      if (!ok || seen[index]) return;
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      if constexpr (is_optional_v<M>) {
        (out.*(f.member)).reset();
      } else {
        if (f.defaulted) {
          out.*(f.member) = missing_field_value<std::remove_cvref_t<decltype(f)>, M>();
        } else {
          ok = s.fail("missing field `" + std::string(f.key) + "`");
        }
      }
    });
    return ok;
  }

  template <class S>
  static bool read_array_form(S& s, T& out) {
    if (!s.begin_array(expecting_text())) return false;
    size_t count = 0;
    bool ok = true;
    bool ended = false;
    detail::for_each_field(Record<T>::fields, [&](auto, const auto& f) {
      if (!ok) return;
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      if (!ended) {
        const int r = s.next_element();
        if (r < 0) {
          ok = false;
          return;
        }
        if (r > 0) {
          ok = FieldCodec<std::remove_cvref_t<decltype(f)>, M>::read(s, out.*(f.member));
          ++count;
          return;
        }
        // The list ends early: read its closing bracket, so an error points past it.
        ended = true;
        if (!s.end_array()) {
          ok = false;
          return;
        }
      }
      if (f.defaulted) {
        out.*(f.member) = missing_field_value<std::remove_cvref_t<decltype(f)>, M>();
        return;
      }
      std::string msg = "invalid length ";
      append_u64(msg, count);
      msg += ", expected ";
      msg += expecting_text();
      msg += " with ";
      append_u64(msg, kCount);
      msg += kCount == 1 ? " element" : " elements";
      ok = s.fail(std::move(msg));
    });
    if (!ok) return false;
    return ended || s.end_array();
  }

  static void write(Writer& w, const T& v) {
    const std::array<std::string, kCount>& texts = key_texts();
    w.begin_object();
    detail::for_each_field(Record<T>::fields, [&](auto index, const auto& f) {
      using M = std::remove_cvref_t<decltype(v.*(f.member))>;
      if constexpr (is_optional_v<M>) {
        if (f.omit_absent && !(v.*(f.member))) return;
      }
      w.key_text(texts[index]);
      FieldCodec<std::remove_cvref_t<decltype(f)>, M>::write(w, v.*(f.member));
    });
    w.end_object();
  }

  // The field at `I` with its key; nothing for an absent value that is left out.
  template <size_t I>
  static void write_field(Writer& w, const T& v) {
    const auto& f = std::get<I>(Record<T>::fields);
    using M = std::remove_cvref_t<decltype(v.*(f.member))>;
    if constexpr (is_optional_v<M>) {
      if (f.omit_absent && !(v.*(f.member))) return;
    }
    w.key_text(key_texts()[I]);
    FieldCodec<std::remove_cvref_t<decltype(f)>, M>::write(w, v.*(f.member));
  }
  template <size_t... I>
  static constexpr std::array<void (*)(Writer&, const T&), kCount> field_writers(
      std::index_sequence<I...>) {
    return {&write_field<I>...};
  }

  // As write, with the keys in byte order, as to_value orders them, without building a value.
  // The fields' values are written as write writes them (a 32-bit float keeps its own shortest
  // digits, where to_value widens it; a record inside keeps its declaration order).
  static void write_sorted(Writer& w, const T& v) {
    static constexpr auto kWriters = field_writers(std::make_index_sequence<kCount>{});
    static const std::array<size_t, kCount> order = [] {
      std::array<size_t, kCount> o{};
      for (size_t i = 0; i < kCount; ++i) o[i] = i;
      std::sort(o.begin(), o.end(), [](size_t a, size_t b) { return keys()[a] < keys()[b]; });
      return o;
    }();
    w.begin_object();
    for (size_t i : order) kWriters[i](w, v);
    w.end_object();
  }

  static Value to_value(const T& v) {
    Object o;
    detail::for_each_field(Record<T>::fields, [&](auto, const auto& f) {
      using M = std::remove_cvref_t<decltype(v.*(f.member))>;
      if constexpr (is_optional_v<M>) {
        if (f.omit_absent && !(v.*(f.member))) return;
      }
      o.emplace(std::string(f.key),
                FieldCodec<std::remove_cvref_t<decltype(f)>, M>::to_value(v.*(f.member)));
    });
    return Value(std::move(o));
  }
};

// ---------------------------------------------------------------------------------------------
// Entry points for any type with a codec.

// Reads a whole text: one value, only white space around it.
template <class T>
Result<T> read(std::string_view text) {
  TextSource s(text);
  T out{};
  if (!Codec<T>::read(s, out) || !s.finish()) return err(s.error());
  return out;
}

// Reads from a parsed value; error texts carry no position.
template <class T>
Result<T> from_value(const Value& v) {
  ValueSource s(v);
  T out{};
  if (!Codec<T>::read(s, out)) return err(s.error());
  return out;
}

template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// A record with its keys in byte order (see Codec::write_sorted).
template <class T>
void write_sorted(Writer& w, const T& v) {
  Codec<T>::write_sorted(w, v);
}

template <class T>
std::string to_pretty(const T& v) {
  Writer w(true);
  Codec<T>::write(w, v);
  return w.take();
}

template <class T>
std::string to_compact(const T& v) {
  Writer w(false);
  Codec<T>::write(w, v);
  return w.take();
}

template <class T>
Value to_value(const T& v) {
  return Codec<T>::to_value(v);
}

}  // namespace orvela::json
