#include "base/utf8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace orvela::utf8 {
namespace {

// Each text decoded: every broken sequence gives one U+FFFD, so the decoded text also tells how
// the bytes were grouped into steps.
struct DecodeCase {
  const char* name;
  std::string in;
  std::u32string out;
  bool valid;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

const DecodeCase kDecodeCases[] = {
    {"empty", "", U"", true},
    {"ascii", "ab", U"ab", true},
    {"nul_and_del", std::string("\0\x7f", 2), std::u32string(U"\0\x7f", 2), true},
    {"two_three_four_bytes", "é€😀", U"é€😀", true},
    {"smallest_two_byte", "\xc2\x80", U"\u0080", true},
    {"largest_two_byte", "\xdf\xbf", U"\u07FF", true},
    {"smallest_three_byte", "\xe0\xa0\x80", U"\u0800", true},
    {"largest_three_byte", "\xef\xbf\xbf", U"\uFFFF", true},
    {"just_below_surrogates", "\xed\x9f\xbf", U"\uD7FF", true},
    {"just_above_surrogates", "\xee\x80\x80", U"\uE000", true},
    {"smallest_four_byte", "\xf0\x90\x80\x80", U"\U00010000", true},
    {"largest_scalar", "\xf4\x8f\xbf\xbf", U"\U0010FFFF", true},
    {"lone_continuation", "a\x80z", U"a\uFFFDz", false},
    {"continuation_run", "\x80\xbf\x80", U"\uFFFD\uFFFD\uFFFD", false},
    {"truncated_two_byte", "\xc3", U"\uFFFD", false},
    {"truncated_three_byte", "\xe2\x82", U"\uFFFD", false},
    {"truncated_then_ascii", "\xe2\x82z", U"\uFFFDz", false},
    {"truncated_four_byte", "\xf0\x9f\x98", U"\uFFFD", false},
    {"truncated_before_lead", "\xf0\x9f\xc3\xa9", U"\uFFFDé", false},
    {"overlong_nul", "\xc0\x80", U"\uFFFD\uFFFD", false},
    {"overlong_slash", "\xc0\xaf", U"\uFFFD\uFFFD", false},
    {"overlong_two_byte_c1", "\xc1\xbf", U"\uFFFD\uFFFD", false},
    {"overlong_three_byte", "\xe0\x80\xaf", U"\uFFFD\uFFFD\uFFFD", false},
    {"overlong_three_byte_top", "\xe0\x9f\xbf", U"\uFFFD\uFFFD\uFFFD", false},
    {"overlong_four_byte", "\xf0\x8f\xbf\xbf", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"surrogate_low_end", "\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD", false},
    {"surrogate_high_end", "\xed\xbf\xbf", U"\uFFFD\uFFFD\uFFFD", false},
    {"above_max", "\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"lead_f5", "\xf5\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"five_byte_lead", "\xf8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"invalid_lead", "\xff\xfe", U"\uFFFD\uFFFD", false},
};

TEST_P(DecodeTest, DecodesValidatesAndCounts) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(decode(c.in), c.out);
  EXPECT_EQ(count(c.in), c.out.size());
  EXPECT_EQ(is_valid(c.in), c.valid);
  // The steps cover the text exactly, one code point each.
  std::u32string stepped;
  bool all_valid = true;
  for (size_t i = 0; i < c.in.size();) {
    const Step st = step(c.in, i);
    ASSERT_GE(st.len, 1u);
    ASSERT_LE(i + st.len, c.in.size());
    EXPECT_EQ(st.valid, st.cp != kReplacement || c.in.substr(i, st.len) == "\xef\xbf\xbd");
    stepped.push_back(st.cp);
    all_valid = all_valid && st.valid;
    i += st.len;
  }
  EXPECT_EQ(stepped, c.out);
  EXPECT_EQ(all_valid, c.valid);
  // A valid text encodes back to itself.
  if (c.valid) {
    EXPECT_EQ(encode(c.out), c.in);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeTest, EncodesEachLengthAndReplacesNonCharacters) {
  EXPECT_EQ(encode(U"A\u00e9\u20ac\U0001F600"), "Aé€😀");
  EXPECT_EQ(encode(U'\U0010FFFF'), "\xf4\x8f\xbf\xbf");
  EXPECT_EQ(encode(char32_t{0xD800}), "\uFFFD");
  EXPECT_EQ(encode(char32_t{0xDC00}), "\uFFFD");
  EXPECT_EQ(encode(char32_t{0x110000}), "\uFFFD");
  const std::string round = "mixed ä 日本 🎉";
  EXPECT_EQ(encode(decode(round)), round);
  std::string out = "x";
  append(out, U'é');
  append(out, char32_t{0xDFFF});
  EXPECT_EQ(out, "xé\uFFFD");
}

// The byte offsets where a step starts, plus the end: the only places a cut may fall.
std::vector<size_t> boundaries(std::string_view s) {
  std::vector<size_t> b{0};
  for (size_t i = 0; i < s.size();) {
    i += step(s, i).len;
    b.push_back(i);
  }
  return b;
}

TEST(CutTest, NeverSplitsASequenceAtAnyBytePosition) {
  const std::vector<std::string> texts = {
      "aé€😀b",                   // one sequence of each length
      "😀😀😀",                   // only four-byte sequences
      "日本語",                    // only three-byte sequences
      "a\x80\x80\x80\x80" "b",    // stray continuation bytes: each is a step of its own
      "x\xe2\x82y\xf0\x9f\x98",   // truncated sequences, one at the very end
      "\xed\xa0\x80z\xff",        // a surrogate and an invalid byte
  };
  for (const std::string& s : texts) {
    const std::vector<size_t> b = boundaries(s);
    for (size_t max = 0; max <= s.size() + 2; ++max) {
      const std::string_view got = cut(s, max);
      // The largest boundary within the budget.
      size_t want = 0;
      for (size_t x : b) {
        if (x <= max) want = x;
      }
      EXPECT_EQ(got.size(), want) << "text " << ::testing::PrintToString(s) << " max " << max;
      EXPECT_EQ(got.data(), s.data());
      if (is_valid(s)) {
        EXPECT_TRUE(is_valid(got)) << max;
      }
    }
  }
}

TEST(CutTest, KnownCuts) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"aé", 2, "a"},               // é would be split
      {"aé", 3, "aé"},
      {"a€", 3, "a"},
      {"😀", 3, ""},
      {"😀x", 4, "😀"},
      {"a\x80\x80" "b", 2, "a\x80"},  // a stray continuation byte is kept like any other step
      {"a\xe2\x82" "b", 2, "a"},      // a truncated sequence is kept or left out whole
      {"a\xe2\x82" "b", 3, "a\xe2\x82"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut(c.in, c.max), c.out) << ::testing::PrintToString(c.in) << " " << c.max;
  }
}

}  // namespace
}  // namespace orvela::utf8
