#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "base/base64.h"
#include "base/sha256.h"

namespace orvela {
namespace {

struct Base64Case {
  std::string bytes;
  std::string text;
};

// Every length remainder, the last characters of the alphabet and bytes above 0x7f.
const Base64Case kBase64Cases[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xfb\xff\xbf", 3), "+/+/"},
    {std::string("\0\0\0\0", 4), "AAAAAA=="},
};

TEST(Base64, EncodesAndDecodesTheStandardPaddedForm) {
  for (const Base64Case& c : kBase64Cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
    EXPECT_EQ(base64_decode(c.text), std::optional<std::string>(c.bytes)) << c.text;
  }
  // A long input has no line breaks.
  const std::string long_bytes(300, '\x5a');
  const std::string long_text = base64_encode(long_bytes);
  EXPECT_EQ(long_text.size(), 400u);
  EXPECT_EQ(long_text.find('\n'), std::string::npos);
  EXPECT_EQ(base64_decode(long_text), std::optional<std::string>(long_bytes));
}

TEST(Base64, RefusesAnythingButStrictStandardText) {
  const char* const kRefused[] = {
      "Zg",         // padding missing
      "Zg=",        // padding short
      "Zm9",        // length not a multiple of four
      "Zh==",       // unused bits not zero
      "Zm8 =",      // white space
      "Zm9v\n",     // line break
      "Zm9v YmFy",  // white space inside
      "Zm-v",       // URL-safe alphabet
      "Zm_v",
      "Zm9v====",   // too much padding
      "=Zm9",       // padding first
      "Zg==Zg==",   // text after the padding
      "Zm9\xc3\xa9",  // not in the alphabet
  };
  for (const char* text : kRefused) EXPECT_EQ(base64_decode(text), std::nullopt) << text;
}

TEST(Sha256, DigestsKnownTextsWholeAndPieceByPiece) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  const Case kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(sha256_hex(c.bytes), c.hex);
    const std::string raw = sha256(c.bytes);
    ASSERT_EQ(raw.size(), 32u);
    Sha256 pieces;
    for (const char ch : c.bytes) pieces.update(std::string_view(&ch, 1));
    EXPECT_EQ(pieces.hex_digest(), c.hex);
  }
  // The hash source of a content security policy: Base64 of the raw digest.
  EXPECT_EQ(base64_encode(sha256("abc")), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

TEST(Sha256, TellsWrittenDigestsApart) {
  const std::string lower = sha256_hex("x");
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(is_sha256_hex(lower));
  EXPECT_TRUE(is_sha256_hex(upper));
  EXPECT_FALSE(is_sha256_hex(lower.substr(1)));
  EXPECT_FALSE(is_sha256_hex(lower + "0"));
  EXPECT_FALSE(is_sha256_hex(std::string(63, '0') + "g"));
  EXPECT_FALSE(is_sha256_hex(""));
}

}  // namespace
}  // namespace orvela
