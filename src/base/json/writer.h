// A streaming JSON writer, compact or pretty. Records are written straight from their field
// tables through it, so their keys keep declaration order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvela::json {

class Writer {
 public:
  // Pretty output uses two spaces per level; `level` is the indentation level that the first
  // value starts at (a value nested in other output).
  explicit Writer(bool pretty, int level = 0) : pretty_(pretty), level_(level) {}

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool b);
  void u64(uint64_t v);
  void i64(int64_t v);
  void f64(double v);  // a value that is not finite is written as null
  void f32(float v);
  void string(std::string_view s);
  // Inserts an already written JSON text as one value.
  void raw(std::string_view json_text);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();

  bool pretty_;
  int level_;
  std::string out_;
  // One entry per open container: whether it has a member yet.
  std::vector<bool> has_value_;
  bool after_key_ = false;
};

// Appends a JSON string literal (quotes included) with the standard escapes: \" \\ \b \f \n \r
// \t, other control characters as \u00XX with lower-case hex digits; everything else as it is.
void append_quoted(std::string& out, std::string_view s);

}  // namespace orvela::json
