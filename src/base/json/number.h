// Number layout: the shortest decimal digits that read back to the same value of the number's own
// width, laid out as 0.7, 412.0, 1e-7, 1.5e20.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvela::json {

// The room that the write_ functions need.
inline constexpr size_t kNumberTextMax = 64;

// The same forms as the append_ functions below, written to `out` (kNumberTextMax bytes of room);
// each returns the length.
size_t write_f64(char* out, double v);
size_t write_f32(char* out, float v);
size_t write_u64(char* out, uint64_t v);
size_t write_i64(char* out, int64_t v);

// Shortest form of a 64-bit float; "null" for a value that is not finite.
std::string format_f64(double v);
// Shortest form of a 32-bit float (0.7f gives "0.7"); "null" for a value that is not finite.
std::string format_f32(float v);

void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
void append_u64(std::string& out, uint64_t v);
void append_i64(std::string& out, int64_t v);

}  // namespace orvela::json
