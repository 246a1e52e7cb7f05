// A service that a record shares with the application: a shared pointer without a default. A
// record that holds one does not compile unless the one who builds it says which object it shares
// (or says nullptr), so a service left unwired never silently gets a private copy of its own.
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <utility>

namespace orvela {

template <class T>
class Wired : public std::shared_ptr<T> {
 public:
  Wired() = delete;
  Wired(std::shared_ptr<T> p) : std::shared_ptr<T>(std::move(p)) {}  // NOLINT: implicit
  template <class U>
    requires std::convertible_to<U*, T*>
  Wired(std::shared_ptr<U> p) : std::shared_ptr<T>(std::move(p)) {}  // NOLINT: implicit
  Wired(std::nullptr_t) : std::shared_ptr<T>() {}                    // NOLINT: implicit
};

}  // namespace orvela
