#include "base/lazy_library.h"

#include <dlfcn.h>

namespace orvela::lazy_library {

Status open(const std::string& what, const std::string& library,
            std::initializer_list<Symbol> symbols) {
  const auto failed = [&] {
    const char* reason = ::dlerror();
    return err("the " + what + " library " + library + " could not be loaded: " +
               (reason != nullptr ? reason : "unknown reason"));
  };
  ::dlerror();
  void* lib = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return failed();
  for (const Symbol& s : symbols) {
    *s.slot = ::dlsym(lib, s.name);
    if (*s.slot == nullptr) return failed();
  }
  return {};
}

}  // namespace orvela::lazy_library
