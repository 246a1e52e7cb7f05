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
  // A key already in its written form: quoted and escaped, followed by ": " (compact output
  // leaves out the space), as a record's field table keeps its keys.
  void key_text(std::string_view quoted_colon_space);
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

  const std::string& str() const;
  std::string take();

 private:
  void before_value();
  // A line feed and the indent of the current level.
  void newline();
  // Room for n more bytes at the end of the text; returns where they go.
  char* room(size_t n) {
    if (out_.size() - len_ < n) grow(n);
    return out_.data() + len_;
  }
  void grow(size_t n);
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  void put(std::string_view s);
  void put_quoted(std::string_view s);

  bool pretty_;
  int level_;
  // The text is the first len_ bytes; the rest is room already allocated. str() trims it.
  mutable std::string out_;
  size_t len_ = 0;
  // One entry per open container: whether it has a member yet.
  std::vector<uint8_t> has_value_;
  bool after_key_ = false;
};

// Appends a JSON string literal (quotes included) with the standard escapes: \" \\ \b \f \n \r
// \t, other control characters as \u00XX with lower-case hex digits; everything else as it is.
void append_quoted(std::string& out, std::string_view s);

}  // namespace orvela::json
