// The common shape of the pull readers of JSON: TextSource (text_source.h) reads text and puts
// line and column in its errors; ValueSource (value_source.h) reads a parsed Value and puts no
// position. The record codecs are written once against this shape.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace orvela::json {

// What the next value is, judged by its first byte (text) or its kind (Value).
enum class Next { Null, Bool, Number, String, Array, Object, End, Invalid };

inline constexpr int kMaxDepth = 128;

// "integer `5`", "floating point `1.5`", "string \"a\"", "boolean `true`", "null", "map",
// "sequence": how an unexpected value is named in error texts.
std::string describe_unexpected(const Value& v);
std::string describe_number(const Number& n);

}  // namespace orvela::json
