// A shared library loaded the first time it is needed rather than at the start of the program:
// its functions are resolved into a table of pointers, once per process, whichever thread asks
// first. A library that cannot be loaded fails every later use with the same error.
#pragma once

#include <atomic>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>

#include "base/result.h"

namespace orvela::lazy_library {

struct Symbol {
  const char* name;
  void** slot;  // where its address goes
};

// The entry of a function pointer `slot` of a table, to be resolved by `name`.
template <class F>
Symbol symbol(const char* name, F& slot) {
  return {name, reinterpret_cast<void**>(&slot)};
}

// Opens `library` (all symbols bound now, none made global; never closed) and resolves each
// symbol. Fails with "the <what> library <library> could not be loaded: <the loader's reason>".
Status open(const std::string& what, const std::string& library,
            std::initializer_list<Symbol> symbols);

// A table filled by `load` (which may also do the library's set-up) the first time get() is asked.
template <class Table>
class Lazy {
 public:
  using Load = Status (*)(const std::string& library, Table& table);
  Lazy(const char* library, Load load) : library_(library), load_(load) {}

  Result<const Table*> get() {
    const Entry* e = current_.load(std::memory_order_acquire);
    if (e == nullptr) {
      const std::lock_guard<std::mutex> lock(mutex_);
      e = current_.load(std::memory_order_relaxed);
      if (e == nullptr) e = add(library_);
    }
    if (!e->error.empty()) return err(e->error);
    return &e->table;
  }

  // Tests only: loads `library` in its place for every later get(). Tables handed out before stay
  // valid (none is ever freed).
  void load_for_test(const std::string& library) {
    const std::lock_guard<std::mutex> lock(mutex_);
    add(library);
  }

 private:
  struct Entry {
    Table table;
    std::string error;  // empty when the table is whole
  };

  const Entry* add(const std::string& library) {
    Entry& e = entries_.emplace_back();
    if (Status s = load_(library, e.table); !s.ok()) e.error = s.error();
    current_.store(&e, std::memory_order_release);
    return &e;
  }

  const std::string library_;
  const Load load_;
  std::mutex mutex_;
  std::deque<Entry> entries_;
  std::atomic<const Entry*> current_{nullptr};
};

// The one table of a library for the whole process, never destroyed: a thread may still use it
// while the process exits. The library and loader of the first call hold.
template <class Table>
Lazy<Table>& process_wide(const char* library, typename Lazy<Table>::Load load) {
  static auto* const lazy = new Lazy<Table>(library, load);
  return *lazy;
}

}  // namespace orvela::lazy_library
