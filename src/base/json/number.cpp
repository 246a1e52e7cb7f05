#include "base/json/number.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace orvela::json {
namespace {

// Writes the shortest digits of a value in the layout of append_f64 and append_f32 into `buf`
// (at least kShortestMax bytes) and returns the length. `max_int` is the largest number of
// integer digits written without an exponent, `min_neg` the bound below which small values take
// one. Everything happens on the stack.
constexpr size_t kShortestMax = 64;

template <class F>
size_t layout_shortest(char* buf, F v, int max_int, int min_neg) {
  if (!std::isfinite(v)) {
    std::memcpy(buf, "null", 4);
    return 4;
  }
  char* out = buf;
  if (std::signbit(v)) {
    *out++ = '-';
    v = -v;
  }
  if (v == 0) {
    std::memcpy(out, "0.0", 3);
    return static_cast<size_t>(out - buf) + 3;
  }
  // The shortest digits in scientific form: d[.ddd]e(+|-)XX.
  char sci[32];
  const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  char digits[24];
  int length = 0;
  const char* p = sci;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[length++] = *p;
  }
  ++p;  // past 'e'
  const bool exp_negative = *p == '-';
  ++p;  // past the sign, which to_chars always writes
  int exp10 = 0;
  for (; p < res.ptr; ++p) exp10 = exp10 * 10 + (*p - '0');
  if (exp_negative) exp10 = -exp10;

  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int kk = length + k;           // 10^(kk-1) <= value < 10^kk
  const auto put = [&out](const char* s, int n) {
    std::memcpy(out, s, static_cast<size_t>(n));
    out += n;
  };
  const auto zeros = [&out](int n) {
    std::memset(out, '0', static_cast<size_t>(n));
    out += n;
  };

  if (k >= 0 && kk <= max_int) {
    put(digits, length);
    zeros(k);
    put(".0", 2);
  } else if (kk > 0 && kk <= max_int) {
    put(digits, kk);
    *out++ = '.';
    put(digits + kk, length - kk);
  } else if (kk > min_neg && kk <= 0) {
    put("0.", 2);
    zeros(-kk);
    put(digits, length);
  } else {
    *out++ = digits[0];
    if (length > 1) {
      *out++ = '.';
      put(digits + 1, length - 1);
    }
    *out++ = 'e';
    out = std::to_chars(out, buf + kShortestMax, kk - 1).ptr;
  }
  return static_cast<size_t>(out - buf);
}

}  // namespace

void append_f64(std::string& out, double v) {
  char buf[kShortestMax];
  out.append(buf, layout_shortest(buf, v, 16, -5));
}

void append_f32(std::string& out, float v) {
  char buf[kShortestMax];
  out.append(buf, layout_shortest(buf, v, 13, -6));
}

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

std::string format_f32(float v) {
  std::string s;
  append_f32(s, v);
  return s;
}

void append_u64(std::string& out, uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void append_i64(std::string& out, int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace orvela::json
