// The few functions of ICU's common library that the program uses, loaded the first time one is
// needed rather than at every start: the library and its data (tens of megabytes, thousands of
// relocations) serve case mapping and character classes, which a start never asks for. Only the
// headers of ICU are used at build time; the names resolved are those the headers give (with the
// version of the library built against).
#pragma once

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>

namespace orvela::icu_api {

struct Api {
  int32_t (*str_to_lower)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);
  int32_t (*str_to_upper)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);
  UBool (*has_binary_property)(UChar32, UProperty);
  int8_t (*char_type)(UChar32);
  UBool (*is_u_white_space)(UChar32);
};

// The table, loaded on the first call (from any thread). A library that cannot be loaded ends the
// program with the reason, as a missing library did when it was linked.
const Api& api();

// Whether the table has been loaded in this process (by api()).
bool loaded();

}  // namespace orvela::icu_api
