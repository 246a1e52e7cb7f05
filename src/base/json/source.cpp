#include "base/json/source.h"

#include "base/json/number.h"
#include "base/log.h"

namespace orvela::json {

std::string describe_number(const Number& n) {
  std::string s;
  switch (n.type) {
    case Number::Type::U64:
      s = "integer `";
      append_u64(s, n.u);
      break;
    case Number::Type::I64:
      s = "integer `";
      append_i64(s, n.i);
      break;
    case Number::Type::F64:
      s = "floating point `";
      append_f64(s, n.f);
      break;
  }
  s += '`';
  return s;
}

std::string describe_unexpected(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number: return describe_number(v.as_number());
    case Kind::String: return "string " + debug_quote(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

}  // namespace orvela::json
