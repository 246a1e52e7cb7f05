// The answer of a look-up that can find nothing: a value, none, or a failure.
//
// "None" is a proper answer: the question was asked and there is nothing (no window in the
// foreground, no element at the point, no text on the clipboard). "Failed" means the call itself
// did not work, and carries the error text. Callers that treat both alike say so with get() or
// value_or(); callers that must tell them apart ask found(), none() and failed().
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/result.h"

namespace orvela {

// The marker of a none answer: `return kNone;` in a function that answers Found<T>.
struct NoneFound {};
inline constexpr NoneFound kNone{};

template <class T>
class [[nodiscard]] Found {
 public:
  Found(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Found(NoneFound) : v_(std::in_place_index<1>) {}                  // NOLINT(implicit)
  Found(std::nullopt_t) : v_(std::in_place_index<1>) {}             // NOLINT(implicit)
  Found(Error e) : v_(std::in_place_index<2>, std::move(e)) {}      // NOLINT(implicit)
  // A value when the optional holds one, else none.
  static Found from(std::optional<T> v) { return v ? Found(std::move(*v)) : Found(kNone); }

  bool found() const { return v_.index() == 0; }
  bool none() const { return v_.index() == 1; }
  bool failed() const { return v_.index() == 2; }
  explicit operator bool() const { return found(); }

  // The value; only when found().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error text; only when failed().
  const std::string& error() const { return std::get<2>(v_).text; }

  // The value when found; nothing when none or failed.
  std::optional<T> get() const& {
    if (!found()) return std::nullopt;
    return value();
  }
  std::optional<T> get() && {
    if (!found()) return std::nullopt;
    return std::move(*this).value();
  }
  T value_or(T fallback) const& { return found() ? value() : std::move(fallback); }

 private:
  std::variant<T, std::monostate, Error> v_;
};

}  // namespace orvela
