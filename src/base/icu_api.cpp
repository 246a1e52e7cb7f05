#include "base/icu_api.h"

#include <unicode/uvernum.h>

#include <atomic>
#include <string>

#include "base/lazy_library.h"
#include "base/rt.h"

namespace orvela::icu_api {
namespace {

using lazy_library::symbol;

// The name a function has in the library: the headers map each name to its versioned one.
#define ORVELA_ICU_TEXT(x) #x
#define ORVELA_ICU_NAME(f) ORVELA_ICU_TEXT(f)
#define ORVELA_ICU_MAJOR_TEXT ORVELA_ICU_NAME(U_ICU_VERSION_MAJOR_NUM)

constexpr const char* kLibrary = "libicuuc.so." ORVELA_ICU_MAJOR_TEXT;

Status load(const std::string& library, Api& a) {
  return lazy_library::open(
      "Unicode", library,
      {symbol(ORVELA_ICU_NAME(u_strToLower), a.str_to_lower),
       symbol(ORVELA_ICU_NAME(u_strToUpper), a.str_to_upper),
       symbol(ORVELA_ICU_NAME(u_hasBinaryProperty), a.has_binary_property),
       symbol(ORVELA_ICU_NAME(u_charType), a.char_type),
       symbol(ORVELA_ICU_NAME(u_isUWhiteSpace), a.is_u_white_space)});
}

std::atomic<bool> g_loaded{false};

}  // namespace

const Api& api() {
  static const Api* const table = [] {
    Result<const Api*> t = lazy_library::process_wide<Api>(kLibrary, &load).get();
    if (!t.ok()) rt::panic(t.error());
    g_loaded.store(true);
    return t.value();
  }();
  return *table;
}

bool loaded() { return g_loaded.load(); }

}  // namespace orvela::icu_api
