// The fast paths of the JSON code against plain references: the word scanners against byte
// loops, the number layout and number reading against to_chars and from_chars, the record key
// table against keys that share their hash, the list block against std::vector, the writer's own
// buffer, the key order taken over between objects, and the word-wide UTF-8 check.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/json/number.h"
#include "base/json/record.h"
#include "base/json/scan.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/utf8.h"

namespace orvela::json {
namespace {

// Keys that share length, first, middle and last byte, so they share their hash.
struct Clash {
  uint32_t abcde = 0;
  uint32_t axcye = 0;
  uint32_t azcze = 0;
  std::string b;
};

}  // namespace

template <>
struct Record<Clash> {
  static constexpr std::string_view name = "Clash";
  static constexpr auto fields =
      std::make_tuple(field("abcde", &Clash::abcde), field("axcye", &Clash::axcye),
                      field("azcze", &Clash::azcze), field_or_empty("b", &Clash::b));
};

namespace {

// A buffer of exactly the given bytes on the heap, so a scanner that reads past its end is caught
// by the address sanitizer.
std::vector<char> exact(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

std::string random_text(std::mt19937& rng, size_t length, const std::string& alphabet) {
  std::string s;
  for (size_t i = 0; i < length; ++i) s += alphabet[rng() % alphabet.size()];
  return s;
}

TEST(Scanners, WordMasksAreExactForEveryByteInEveryPlace) {
  for (int b = 0; b < 256; ++b) {
    for (int place = 0; place < 8; ++place) {
      // The byte under test among bytes that pass no test.
      unsigned char bytes[8];
      std::memset(bytes, 'a', sizeof bytes);
      bytes[place] = static_cast<unsigned char>(b);
      uint64_t w;
      std::memcpy(&w, bytes, 8);
      const uint64_t quote = scan::word::equal(w, '"');
      const uint64_t enders = scan::word::run_enders(w);
      ASSERT_EQ(quote != 0, b == '"') << b;
      ASSERT_EQ(enders != 0, scan::ends_run(static_cast<unsigned char>(b))) << b;
      if (enders != 0) {
        ASSERT_EQ(scan::word::first(enders), static_cast<unsigned>(place));
      }
    }
  }
}

TEST(Scanners, AgreeWithTheByteLoopsAtEveryOffset) {
  std::mt19937 rng(5);
  const std::string ws_alphabet = std::string("      \n\t\r ab\"\\\x01\x80", 17);
  const std::string str_alphabet = std::string("abcdefgh \"\\\x01\x1f\x7f\x80\xC3\xA9\xFF", 19);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng, rng() % 70, round % 2 ? ws_alphabet : str_alphabet);
    const std::vector<char> buf = exact(text);
    const char* const end = buf.data() + buf.size();
    for (size_t from = 0; from <= buf.size(); ++from) {
      const char* p = buf.data() + from;
      ASSERT_EQ(scan::skip_ws_words(p, end), scan::skip_ws_bytes(p, end)) << round << " " << from;
      ASSERT_EQ(scan::string_run_words(p, end), scan::string_run_bytes(p, end)) << round;
#if ORVELA_JSON_SCAN_SSE2
      ASSERT_EQ(scan::string_run_sse2(p, end), scan::string_run_bytes(p, end)) << round;
#endif
    }
  }
}

// The layout of append_f64 worked out from to_chars' shortest scientific digits alone.
std::string reference_f64(double v) {
  if (!std::isfinite(v)) return "null";
  std::string out;
  if (std::signbit(v)) {
    out += '-';
    v = -v;
  }
  if (v == 0) return out + "0.0";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  const size_t e = sci.find('e');
  std::string digits;
  for (size_t i = 0; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  const int exp10 = std::stoi(sci.substr(e + 1));
  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);
  const int kk = length + k;
  if (k >= 0 && kk <= 16) return out + digits + std::string(static_cast<size_t>(k), '0') + ".0";
  if (kk > 0 && kk <= 16) return out + digits.substr(0, kk) + "." + digits.substr(kk);
  if (kk > -5 && kk <= 0) return out + "0." + std::string(static_cast<size_t>(-kk), '0') + digits;
  out += digits[0];
  if (length > 1) out += "." + digits.substr(1);
  return out + "e" + std::to_string(kk - 1);
}

TEST(NumberFastPaths, ShortDecimalsAreLaidOutAsTheShortestDigits) {
  std::mt19937_64 rng(11);
  std::vector<double> values = {0.001, 0.0015, 1e-3, 9.999e-4, 412.5, 80.25, 435.9, 600.0,
                                1741944600000.0, 999999999999999.0, 1e15, 1e15 - 0.5,
                                123456789012345.6, 0.1 + 0.2, 1.0 / 3.0, 2.675, 1e14 + 0.25,
                                4503599627370497.0, 0.30000000000000004, 5e-324};
  for (int i = 0; i < 200000; ++i) {
    const double m = static_cast<double>(rng() % 10000000000ull);
    values.push_back(m / std::pow(10.0, static_cast<double>(rng() % 12)));
    values.push_back(static_cast<double>(rng() % 2000000) / 4.0);
    uint64_t bits = rng();
    double any;
    std::memcpy(&any, &bits, 8);
    values.push_back(any);
  }
  for (const double v : values) {
    ASSERT_EQ(format_f64(v), reference_f64(v)) << std::hexfloat << v;
    ASSERT_EQ(format_f64(-v), reference_f64(-v)) << std::hexfloat << v;
  }
}

TEST(NumberFastPaths, ReadNumbersMatchFromChars) {
  std::mt19937_64 rng(12);
  std::vector<std::string> texts = {"9007199254740992", "9007199254740993", "9007199254740993.0",
                                    "1e22", "1e23", "1.5e-22", "1.5e-23", "0.1", "-0.0", "0e0",
                                    "1234567890123456789.5", "12345678901234567890.5",
                                    "4.9406564584124654e-324", "2.2250738585072014e-308",
                                    "179769313486231570000000000000000000000000000000000000000000000"
                                    "0000000000000000000000000000000000000000000000000000000000000000"
                                    "0000000000000000000000000000000000000000000000000000000000000000"
                                    "0000000000000000000000000000000000000000000000000000000000000000"
                                    "000000000000000000000000000000.0"};
  for (int i = 0; i < 200000; ++i) {
    std::string t = (rng() % 3 == 0) ? "-" : "";
    t += std::to_string(rng() % 1000000000000ull);
    if (rng() % 4) t += "." + std::to_string(rng() % 100000000ull);
    if (rng() % 3 == 0) t += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    const Result<Value> v = parse(t);
    ASSERT_TRUE(v.ok()) << t << ": " << v.error();
    const bool is_float = t.find_first_of(".eE") != std::string::npos;
    if (!is_float && v->is_number() && v->as_number().type != Number::Type::F64) continue;
    double expected = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), expected);
    ASSERT_EQ(r.ec, std::errc()) << t;
    const double got = v->as_double();
    ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << t;
  }
}

TEST(RecordKeyTable, KeysThatShareAHashAreToldApart) {
  EXPECT_EQ(detail::key_mix("abcde"), detail::key_mix("axcye"));
  EXPECT_EQ(detail::key_mix("abcde"), detail::key_mix("azcze"));
  constexpr auto& lookup = Codec<Clash>::kLookup;
  EXPECT_EQ(lookup.find("abcde"), 0);
  EXPECT_EQ(lookup.find("axcye"), 1);
  EXPECT_EQ(lookup.find("azcze"), 2);
  EXPECT_EQ(lookup.find("b"), 3);
  EXPECT_EQ(lookup.find("aqcqe"), -1);  // the same hash again, but no field
  EXPECT_EQ(lookup.find(""), -1);
  EXPECT_EQ(lookup.find("abcd"), -1);

  auto r = read<Clash>(R"({"azcze":3,"aqcqe":9,"axcye":2,"abcde":1,"b":"x"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->abcde, 1u);
  EXPECT_EQ(r->axcye, 2u);
  EXPECT_EQ(r->azcze, 3u);
  EXPECT_EQ(read<Clash>(R"({"axcye":1,"abcde":1,"axcye":2})").error(),
            "duplicate field `axcye` at line 1 column 28");
  EXPECT_EQ(read<Clash>(R"({"abcde":1,"azcze":1})").error(),
            "missing field `axcye` at line 1 column 21");
  // An escaped key is the same key.
  auto escaped = read<Clash>(R"({"\u0061bcde":1,"axcye":2,"azcze":3})");
  ASSERT_TRUE(escaped.ok()) << escaped.error();
  EXPECT_EQ(escaped->abcde, 1u);
  EXPECT_EQ(to_compact(*escaped), R"({"abcde":1,"axcye":2,"azcze":3,"b":""})");
  EXPECT_EQ(to_pretty(*escaped),
            "{\n  \"abcde\": 1,\n  \"axcye\": 2,\n  \"azcze\": 3,\n  \"b\": \"\"\n}");
}

// The list block behaves like the std::vector it replaced, over random operations.
TEST(ListBlock, BehavesLikeAVector) {
  std::mt19937 rng(21);
  for (int round = 0; round < 300; ++round) {
    Array a;
    std::vector<int64_t> model;
    for (int op = 0; op < 60; ++op) {
      switch (rng() % 8) {
        case 0:
        case 1: {
          const int64_t v = static_cast<int64_t>(rng() % 100);
          a.push_back(Value(v));
          model.push_back(v);
          break;
        }
        case 2: {
          const int64_t v = static_cast<int64_t>(rng() % 100);
          EXPECT_EQ(a.emplace_back(v).as_i64(), v);
          model.push_back(v);
          break;
        }
        case 3:
          // An element of the list itself, while the list may have to grow.
          if (!a.empty()) {
            const size_t at = rng() % a.size();
            if (rng() % 2) {
              a.push_back(a[at]);
            } else {
              a.push_back(std::move(a[at]));
              a[at] = Value(model[at]);
            }
            model.push_back(model[at]);
          }
          break;
        case 4:
          if (!a.empty()) {
            a.pop_back();
            model.pop_back();
          }
          break;
        case 5:
          if (!a.empty()) {
            const size_t at = rng() % a.size();
            a.erase(a.begin() + at);
            model.erase(model.begin() + static_cast<long>(at));
          }
          break;
        case 6: a.reserve(rng() % 80); break;
        default: {
          Array copy = a;
          a = std::move(copy);
        }
      }
      ASSERT_EQ(a.size(), model.size());
      for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(a[i].as_i64(), model[i]);
    }
    Value holder(a);
    EXPECT_EQ(holder.as_array(), a);
    a.clear();
    EXPECT_TRUE(a.empty());
  }
  // A list can take the place of its own element.
  Value nested = Array{Array{1, 2}, 3};
  nested = std::move(nested.as_array()[0]);
  EXPECT_EQ(to_compact(nested), "[1,2]");
  Array self{Array{"x"}};
  self = std::move(self[0].as_array());
  EXPECT_EQ(to_compact(Value(self)), R"(["x"])");
  // The same for an object and a member of its own.
  Object outer{{"inner", Object{{"k", "v"}}}, {"other", 1}};
  outer = std::move(outer.at("inner").as_object());
  EXPECT_EQ(to_compact(Value(outer)), R"({"k":"v"})");
}

TEST(WriterBuffer, TextCanBeLookedAtWhileWritingGoesOn) {
  Writer w(false);
  w.begin_array();
  w.string("a\"b\\c\x01\xC3\xA9");
  EXPECT_EQ(w.str(), "[\"a\\\"b\\\\c\\u0001\xC3\xA9\"");
  w.f64(0.5);
  w.end_array();
  EXPECT_EQ(w.str(), "[\"a\\\"b\\\\c\\u0001\xC3\xA9\",0.5]");
  EXPECT_EQ(w.take(), "[\"a\\\"b\\\\c\\u0001\xC3\xA9\",0.5]");
  w.u64(7);
  EXPECT_EQ(w.take(), "7");
  // Indents deeper than the prepared run of spaces.
  Value deep = 1;
  for (int i = 0; i < 40; ++i) deep = Array{deep};
  const std::string pretty = to_pretty(deep);
  EXPECT_NE(pretty.find("\n" + std::string(80, ' ') + "1\n"), std::string::npos);
  EXPECT_EQ(*parse(pretty), deep);
  // Long strings with escapes at every place of an eight-byte word.
  for (size_t at = 0; at < 24; ++at) {
    std::string s(30, 'x');
    s[at] = '\n';
    std::string expected = "\"" + s.substr(0, at) + "\\n" + s.substr(at + 1) + "\"";
    std::string quoted;
    append_quoted(quoted, s);
    EXPECT_EQ(quoted, expected);
  }
}

// Objects read one after another take over the key order of the one before after a check; the
// result is always the sorted object with the last of repeated keys.
TEST(ObjectKeyOrder, TakenOverOnlyWhenItStillHolds) {
  std::mt19937 rng(31);
  const char* const keys[] = {"ts", "id", "click_x", "click_y", "a", "middle_click_count", "b"};
  for (int round = 0; round < 200; ++round) {
    std::string text = "[";
    std::vector<std::map<std::string, int>> model;
    const int objects = 1 + static_cast<int>(rng() % 8);
    std::vector<std::string> shape;
    for (int o = 0; o < objects; ++o) {
      // Mostly the same keys in the same order; sometimes shuffled, cut, or with a repeat.
      if (o == 0 || rng() % 3 == 0) {
        shape.clear();
        const size_t n = rng() % 6;
        for (size_t k = 0; k < n; ++k) shape.push_back(keys[rng() % std::size(keys)]);
      }
      if (o > 0) text += ',';
      text += '{';
      std::map<std::string, int> m;
      for (size_t k = 0; k < shape.size(); ++k) {
        const int v = static_cast<int>(rng() % 100);
        if (k > 0) text += ',';
        text += "\"" + shape[k] + "\":" + std::to_string(v);
        m[shape[k]] = v;
      }
      text += '}';
      model.push_back(m);
    }
    text += ']';
    const Result<Value> parsed = parse(text);
    ASSERT_TRUE(parsed.ok()) << text;
    ASSERT_EQ(parsed->as_array().size(), model.size());
    for (size_t o = 0; o < model.size(); ++o) {
      const Object& obj = parsed->as_array()[o].as_object();
      ASSERT_EQ(obj.size(), model[o].size()) << text;
      auto it = model[o].begin();
      for (const auto& [k, v] : obj) {
        ASSERT_EQ(k, it->first) << text;
        ASSERT_EQ(v.as_i64(), it->second) << text;
        ++it;
      }
    }
  }
}

// The ASCII runs pass a word at a time; the verdict is the byte-by-byte one at every alignment.
TEST(Utf8Check, WordWideCheckAgreesWithDecoding) {
  std::mt19937 rng(41);
  const std::string alphabet = std::string("abcdefgh\x7f\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xA0\x80\xC0\xFF\x80", 24);
  for (int round = 0; round < 20000; ++round) {
    const std::string s = random_text(rng, rng() % 40, alphabet);
    bool expected = true;
    for (size_t i = 0; i < s.size();) {
      const utf8::Step st = utf8::step(s, i);
      if (!st.valid) expected = false;
      i += st.len;
    }
    const std::vector<char> buf = exact(s);
    ASSERT_EQ(utf8::is_valid(std::string_view(buf.data(), buf.size())), expected) << round;
  }
}

}  // namespace
}  // namespace orvela::json
