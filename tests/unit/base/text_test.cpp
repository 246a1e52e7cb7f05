#include "base/text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace orvela::text {
namespace {

using Parts = std::vector<std::string>;

struct CaseCase {
  const char* name;
  std::string in;
  std::string lower;
  std::string upper;
};

// Test names and failure messages show the case by its name.
void PrintTo(const CaseCase& c, std::ostream* os) { *os << c.name; }

class CaseMappingTest : public ::testing::TestWithParam<CaseCase> {};

const CaseCase kCaseCases[] = {
    {"empty", "", "", ""},
    {"ascii", "Hello World 42", "hello world 42", "HELLO WORLD 42"},
    {"diaeresis", "ZOË", "zoë", "ZOË"},
    {"greek_final_sigma", "ΟΔΥΣΣΕΥΣ", "οδυσσευς", "ΟΔΥΣΣΕΥΣ"},
    {"cyrillic", "Привет", "привет", "ПРИВЕТ"},
    // Full mappings change the length: sharp s upper-cases to two letters, and capital I with
    // dot above lower-cases to i plus a combining dot in the root locale.
    {"sharp_s", "straße", "straße", "STRASSE"},
    {"dotted_capital_i", "İ", "i\u0307", "İ"},
    {"astral_deseret", "\U00010400", "\U00010428", "\U00010400"},
    {"no_case", "日本語 123", "日本語 123", "日本語 123"},
};

TEST_P(CaseMappingTest, MapsWholeText) {
  const CaseCase& c = GetParam();
  EXPECT_EQ(to_lower(c.in), c.lower);
  EXPECT_EQ(to_upper(c.in), c.upper);
}

INSTANTIATE_TEST_SUITE_P(Texts, CaseMappingTest, ::testing::ValuesIn(kCaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaseMappingTest, LongTextGrowingPastTheFirstBuffer) {
  std::string in;
  for (int i = 0; i < 500; ++i) in += "ß";
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += "SS";
  EXPECT_EQ(to_upper(in), expected);
}

struct TrimCase {
  const char* name;
  std::string in;
  std::string both;
  std::string start;
  std::string end;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

const TrimCase kTrimCases[] = {
    {"empty", "", "", "", ""},
    {"only_space", " \t\n ", "", "", ""},
    {"ascii", "  a b \t", "a b", "a b \t", "  a b"},
    {"ideographic_space", "\u3000x\u3000", "x", "x\u3000", "\u3000x"},
    {"no_break_space", "\u00a0x y\u00a0", "x y", "x y\u00a0", "\u00a0x y"},
    {"line_separator_and_nel", "\u2028\u0085x\u2029", "x", "x\u2029", "\u2028\u0085x"},
    {"vertical_tab_form_feed", "\v\fx\r", "x", "x\r", "\v\fx"},
    // Zero-width space is not White_Space, so it stays.
    {"zero_width_space_kept", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b",
     "\u200bx\u200b"},
    {"inner_space_kept", "a\u3000b", "a\u3000b", "a\u3000b", "a\u3000b"},
    // A broken byte is content, not space.
    {"invalid_byte_kept", " \xff ", "\xff", "\xff ", " \xff"},
};

TEST_P(TrimTest, RemovesWhiteSpaceAtTheEnds) {
  const TrimCase& c = GetParam();
  EXPECT_EQ(trim(c.in), c.both);
  EXPECT_EQ(trim_start(c.in), c.start);
  EXPECT_EQ(trim_end(c.in), c.end);
}

INSTANTIATE_TEST_SUITE_P(Texts, TrimTest, ::testing::ValuesIn(kTrimCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClassCase {
  const char* name;
  char32_t c;
  bool alphabetic;
  bool numeric;
  bool whitespace;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class CharClassTest : public ::testing::TestWithParam<ClassCase> {};

const ClassCase kClassCases[] = {
    {"latin_letter", U'a', true, false, false},
    {"accented_letter", U'Ë', true, false, false},
    {"han", U'日', true, false, false},
    {"combining_mark_alphabetic", U'\u0345', true, false, false},  // Other_Alphabetic
    {"ascii_digit", U'7', false, true, false},
    {"arabic_indic_digit", U'\u0663', false, true, false},  // Nd
    {"roman_numeral", U'\u2163', true, true, false},        // Nl, also Alphabetic
    {"vulgar_fraction", U'\u00bd', false, true, false},     // No
    {"superscript_two", U'\u00b2', false, true, false},     // No
    {"underscore", U'_', false, false, false},
    {"punctuation", U'!', false, false, false},
    {"emoji", U'\U0001F600', false, false, false},
    {"space", U' ', false, false, true},
    {"ideographic_space", U'\u3000', false, false, true},
    {"no_break_space", U'\u00a0', false, false, true},
    {"zero_width_space", U'\u200b', false, false, false},
    {"surrogate", char32_t{0xD800}, false, false, false},
    {"beyond_unicode", char32_t{0x110000}, false, false, false},
    {"huge", char32_t{0xFFFFFFFF}, false, false, false},
};

TEST_P(CharClassTest, Classifies) {
  const ClassCase& c = GetParam();
  EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
  EXPECT_EQ(is_numeric(c.c), c.numeric);
  EXPECT_EQ(is_whitespace(c.c), c.whitespace);
  EXPECT_EQ(is_alphanumeric(c.c), c.alphabetic || c.numeric);
}

INSTANTIATE_TEST_SUITE_P(Chars, CharClassTest, ::testing::ValuesIn(kClassCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16Test, RoundTripsAndCountsUnits) {
  const std::string s = "a€😀";
  const std::u16string u = to_utf16(s);
  EXPECT_EQ(u.size(), 4u);  // the emoji takes a surrogate pair
  EXPECT_EQ(u, std::u16string(u"a€😀"));
  EXPECT_EQ(from_utf16(u), s);
}

TEST(Utf16Test, LoneSurrogatesAndBadBytesBecomeReplacement) {
  EXPECT_EQ(from_utf16(std::u16string(1, char16_t{0xD83D})), "\uFFFD");
  EXPECT_EQ(from_utf16(std::u16string{char16_t{0xDE00}, u'x'}), "\uFFFDx");
  EXPECT_EQ(to_utf16("\xff"), std::u16string(1, char16_t{0xFFFD}));
}

struct SplitCase {
  const char* name;
  std::string in;
  std::string sep;
  Parts parts;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

const SplitCase kSplitCases[] = {
    {"empty_text", "", " - ", {""}},
    {"no_separator", "abc", " - ", {"abc"}},
    {"two_parts", "Editor - Orvela", " - ", {"Editor", "Orvela"}},
    {"trailing_separator", "a - ", " - ", {"a", ""}},
    {"leading_separator", " - a", " - ", {"", "a"}},
    {"only_separator", " - ", " - ", {"", ""}},
    {"adjacent_separators", "a -  - b", " - ", {"a", "", "b"}},
    {"overlapping_candidates", "aaa", "aa", {"", "a"}},
    {"non_ascii", "ä→ö→", "→", {"ä", "ö", ""}},
    {"empty_separator_keeps_text", "abc", "", {"abc"}},
};

TEST_P(SplitTest, Splits) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(split(c.in, c.sep), c.parts);
}

INSTANTIATE_TEST_SUITE_P(Texts, SplitTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceAllTest, ReplacesEveryOccurrenceWithoutRescanning) {
  EXPECT_EQ(replace_all("a.b.c", ".", "::"), "a::b::c");
  EXPECT_EQ(replace_all("aaa", "a", "aa"), "aaaaaa");  // inserted text is not searched again
  EXPECT_EQ(replace_all("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(replace_all("abc", "x", "y"), "abc");
  EXPECT_EQ(replace_all("abc", "", "y"), "abc");
  EXPECT_EQ(replace_all("ßß", "ß", ""), "");
}

TEST(ReplaceFolderPathTest, ReplacesTheFolderAndEntriesInItOnly) {
  struct Case {
    const char* text;
    const char* folder;
    const char* out;
  };
  const Case cases[] = {
      {"at /home/al/x.cpp:3 and /home/al", "/home/al", "at ~/x.cpp:3 and ~"},
      {"/home/al/x", "/home/al///", "~/x"},
      {"/home/alice/x /home/al.b /home/al-c /home/al_d /home/alé", "/home/al",
       "/home/alice/x /home/al.b /home/al-c /home/al_d /home/alé"},
      {"'/home/al' \"/home/al\":", "/home/al", "'~' \"~\":"},
      {"/x /y", "/", "/x /y"},
      {"abc", "", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_folder_path(c.text, c.folder, "~"), c.out) << c.text;
}

TEST(EscapeControlsTest, ControlCharactersCannotBreakOrForgeALine) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "Untitled - Notes", "Untitled - Notes"},
      {"empty", "", ""},
      {"line breaks", "a\nb\r\nc", "a\\nb\\r\\nc"},
      {"tab", "a\tb", "a\\tb"},
      {"forged line", "Notes\n> STEP 9/9 click SUCCESS", "Notes\\n> STEP 9/9 click SUCCESS"},
      {"terminal escape", "\x1b[2J\x1b]0;title\x07", "\\u{1b}[2J\\u{1b}]0;title\\u{7}"},
      {"nul", std::string("a\0b", 3), "a\\u{0}b"},
      {"delete", "a\x7f", "a\\u{7f}"},
      {"c1 controls", "\u0085x\u009b", "\\u{85}x\\u{9b}"},
      {"line and paragraph separators", "a\u2028b\u2029", "a\\u{2028}b\\u{2029}"},
      {"invalid bytes", "a\xff\xc3", "a\\x{ff}\\x{c3}"},
      {"kept as they are", "C:\\Users\\Zoë 😀 \u00a0 ' \"", "C:\\Users\\Zoë 😀 \u00a0 ' \""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.name;
}

TEST(SearchTest, ContainsStartsEnds) {
  EXPECT_TRUE(contains("hello", "ell"));
  EXPECT_TRUE(contains("hello", ""));
  EXPECT_FALSE(contains("hello", "Hell"));
  EXPECT_TRUE(starts_with("Zoë", "Zo"));
  EXPECT_FALSE(starts_with("Zo", "Zoë"));
  EXPECT_TRUE(ends_with("Zoë", "ë"));
  EXPECT_FALSE(ends_with("Zoë", "e"));
}

}  // namespace
}  // namespace orvela::text
