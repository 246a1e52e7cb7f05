#include "base/json/number.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

namespace orvela::json {
namespace {

// Writes the shortest digits of a value in the layout of append_f64 and append_f32 into `buf`
// (at least kNumberTextMax bytes) and returns the length. `max_int` is the largest number of
// integer digits written without an exponent, `min_neg` the bound below which small values take
// one. Everything happens on the stack.
constexpr size_t kShortestMax = kNumberTextMax;

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// The shortest digits of a double that is m / 10^k for an integer m of at most 15 digits and k of
// at most 8 (412.5, 0.25, 1741944600000.0): there is only one decimal of at most 15 significant
// digits that reads back as a given double, so the first k for which the nearest integer m reads
// back gives the digits that the shortest-digits search would find. Writes the digits without
// trailing zeros and the decimal exponent of the first one; false for any other value.
bool short_decimal_digits(double v, char* digits, int& length, int& exp10) {
  if (!(v >= 1e-3 && v < 1e15)) return false;
  for (int k = 0; k <= 8; ++k) {
    const double scaled = v * kPow10[k];
    if (scaled >= 1e15) return false;
    uint64_t m = static_cast<uint64_t>(scaled + 0.5);
    if (static_cast<double>(m) / kPow10[k] != v) continue;
    int zeros = 0;
    while (m % 10 == 0) {
      m /= 10;
      ++zeros;
    }
    char tmp[20];
    int n = 0;
    for (; m != 0; m /= 10) tmp[n++] = static_cast<char>('0' + m % 10);
    for (int i = 0; i < n; ++i) digits[i] = tmp[n - 1 - i];
    length = n;
    exp10 = n - 1 + zeros - k;
    return true;
  }
  return false;
}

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
  char digits[24];
  int length = 0;
  int exp10 = 0;
  bool found = false;
#if FLT_EVAL_METHOD == 0
  if constexpr (sizeof(F) == 8) found = short_decimal_digits(v, digits, length, exp10);
#endif
  if (!found) {
    // The shortest digits in scientific form: d[.ddd]e(+|-)XX.
    char sci[32];
    const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const char* p = sci;
    for (; *p != 'e'; ++p) {
      if (*p != '.') digits[length++] = *p;
    }
    ++p;  // past 'e'
    const bool exp_negative = *p == '-';
    ++p;  // past the sign, which to_chars always writes
    for (; p < res.ptr; ++p) exp10 = exp10 * 10 + (*p - '0');
    if (exp_negative) exp10 = -exp10;
  }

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

size_t write_f64(char* out, double v) { return layout_shortest(out, v, 16, -5); }
size_t write_f32(char* out, float v) { return layout_shortest(out, v, 13, -6); }

size_t write_u64(char* out, uint64_t v) {
  return static_cast<size_t>(std::to_chars(out, out + kNumberTextMax, v).ptr - out);
}

size_t write_i64(char* out, int64_t v) {
  return static_cast<size_t>(std::to_chars(out, out + kNumberTextMax, v).ptr - out);
}

void append_f64(std::string& out, double v) {
  char buf[kNumberTextMax];
  out.append(buf, write_f64(buf, v));
}

void append_f32(std::string& out, float v) {
  char buf[kNumberTextMax];
  out.append(buf, write_f32(buf, v));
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
  char buf[kNumberTextMax];
  out.append(buf, write_u64(buf, v));
}

void append_i64(std::string& out, int64_t v) {
  char buf[kNumberTextMax];
  out.append(buf, write_i64(buf, v));
}

}  // namespace orvela::json
