// Sensitive words, the flag file, and blurring the flagged areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis_support.h"
#include "support/progressive_jpeg.h"
#include "recording/sensitive.h"
#include "recording/session_files.h"
#include "support/open_watch.h"
#include "support/temp_dir.h"

namespace orvela::recording {
namespace {

using desktop::OcrText;

// ---- Finding sensitive words ---------------------------------------------------------------------

OcrText word(std::string text, int32_t x, uint32_t line = 0, int32_t y = 100, int32_t w = 40, int32_t h = 12) {
  return OcrText{std::move(text), x, y, x + w, y + h, line};
}

struct WordsCase {
  const char* name;
  std::vector<OcrText> words;
  // (index of the flagged word, category), in order
  std::vector<std::pair<size_t, std::string>> flags;
};

TEST(SensitiveWords, KeywordTable) {
  const WordsCase cases[] = {
      {"password with colon", {word("Passwords:", 0)}, {{0, "Password"}}},
      {"passwd inside a word", {word("MyPasswd", 0)}, {{0, "Password"}}},
      {"iban", {word("IBAN", 0)}, {{0, "Bank details"}}},
      {"cvc", {word("CVC:", 0)}, {{0, "Card details"}}},
      {"card and expiry in one word", {word("cardexpiry", 0)}, {{0, "Card details"}}},
      {"expiry alone", {word("Expiry", 0)}, {}},
      {"ssn inside a word", {word("classnote", 0)}, {{0, "SSN"}}},
      {"the first row wins", {word("passwordcvv", 0)}, {{0, "Password"}}},
      {"nothing sensitive", {word("Hello", 0), word("world", 50)}, {}},
      // Keywords of several words match consecutive words of one line.
      {"account number over two words", {word("Account", 0), word("number", 50)}, {{0, "Bank details"}}},
      {"account no.", {word("Account", 0), word("No.", 50)}, {{0, "Bank details"}}},
      {"routing number", {word("Routing", 0), word("Number", 50)}, {{0, "Bank details"}}},
      {"card number", {word("Card", 0), word("Number:", 50)}, {{0, "Card details"}}},
      {"social security", {word("Social", 0), word("Security", 50), word("No", 100)}, {{0, "SSN"}}},
      {"api key", {word("API", 0), word("key", 50)}, {{0, "API/secret key"}}},
      {"secret key", {word("Secret", 0), word("Key", 50)}, {{0, "API/secret key"}}},
      {"private key", {word("private", 0), word("key:", 50)}, {{0, "API/secret key"}}},
      {"keyword in the middle of a line",
       {word("Your", 0), word("account", 50), word("number", 100), word("is", 150)},
       {{1, "Bank details"}}},
      {"words on two lines", {word("Account", 0, 0), word("number", 0, 1, 120)}, {}},
      {"one word that holds the space", {word("Enter", 0), word("account number", 50)}, {{1, "Bank details"}}},
      {"two matches on one line", {word("Password", 0), word("IBAN", 50)}, {{0, "Password"}, {1, "Bank details"}}},
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto flags = find_sensitive_words(c.words, "frame_0003.jpg");
    ASSERT_EQ(flags.size(), c.flags.size());
    for (size_t i = 0; i < flags.size(); ++i) {
      const OcrText& w = c.words[c.flags[i].first];
      EXPECT_EQ(flags[i].frame_file, "frame_0003.jpg");
      EXPECT_EQ(flags[i].x, w.x);
      EXPECT_EQ(flags[i].y, w.y);
      EXPECT_EQ(flags[i].category, c.flags[i].second);
    }
  }
}

TEST(SensitiveWords, TheAreaReachesTheEndOfTheLine) {
  const std::vector<OcrText> words = {
      OcrText{"Password:", 100, 200, 180, 220, 0}, OcrText{"hunter2", 190, 198, 260, 222, 0},
      OcrText{"Next", 100, 240, 140, 252, 1}};
  const auto flags = find_sensitive_words(words, "frame_0001.jpg");
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].width, 160);
  EXPECT_EQ(flags[0].height, 22);
}

// ---- Blur boxes -----------------------------------------------------------------------------------

TEST(BlurBox, FixedBoxAroundThePoint) {
  struct Case {
    int32_t x, y;
    image::Rect box;
  };
  const Case cases[] = {
      {5, 5, {0, 0, 220, 50}},
      {1275, 715, {1165, 690, 115, 30}},
      {2000, 900, {1279, 719, 1, 1}},
      {640, 360, {530, 335, 220, 50}},
      {-50, -50, {0, 0, 220, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    const image::Rect r = flag_blur_box(c.x, c.y, 1280, 720);
    EXPECT_EQ(r.x, c.box.x);
    EXPECT_EQ(r.y, c.box.y);
    EXPECT_EQ(r.width, c.box.width);
    EXPECT_EQ(r.height, c.box.height);
  }
}

TEST(BlurBox, TheRecordedAreaWidensTheBox) {
  SensitiveFlag f{"frame_0001.jpg", 600, 300, "Password", 400, 20};
  image::Rect r = flag_blur_area(f, 1280, 720);
  EXPECT_EQ(r.x, 490);
  EXPECT_EQ(r.y, 275);
  EXPECT_EQ(r.width, 510);  // to x = 1000
  EXPECT_EQ(r.height, 50);

  // Cut at the frame's edge.
  f.width = 5000;
  f.height = 90;
  r = flag_blur_area(f, 1280, 720);
  EXPECT_EQ(r.x + r.width, 1280);
  EXPECT_EQ(r.y + r.height, 390);

  // A flag without an area blurs the fixed box.
  f.width.reset();
  f.height.reset();
  r = flag_blur_area(f, 1280, 720);
  EXPECT_EQ(r.width, 220);
  EXPECT_EQ(r.height, 50);
}

// ---- The flag file --------------------------------------------------------------------------------

TEST(FlagFile, ReaderRules) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"plain", R"([{"frame_file":"frame_0001.jpg","x":1,"y":2,"category":"SSN"}])", true},
      {"with area", R"([{"frame_file":"f","x":1,"y":2,"category":"SSN","width":3,"height":4}])", true},
      {"unknown key skipped", R"([{"frame_file":"f","x":1,"y":2,"category":"SSN","note":[1,{}]}])", true},
      {"smallest x", R"([{"frame_file":"f","x":-2147483648,"y":2,"category":"SSN"}])", true},
      {"array form", R"([["f",1,2,"SSN"]])", true},
      {"empty list", "[]", true},
      {"fractional x", R"([{"frame_file":"f","x":3.5,"y":2,"category":"SSN"}])", false},
      {"x beyond 32 bits", R"([{"frame_file":"f","x":2147483648,"y":2,"category":"SSN"}])", false},
      {"missing category", R"([{"frame_file":"f","x":1,"y":2}])", false},
      {"repeated key", R"([{"frame_file":"f","x":1,"x":1,"y":2,"category":"SSN"}])", false},
      {"repeated size", R"([{"frame_file":"f","x":1,"y":2,"category":"SSN","width":1,"width":1}])", false},
      {"array form with area", R"([["f",1,2,"SSN",3,4]])", true},
      {"string y", R"([{"frame_file":"f","x":1,"y":"2","category":"SSN"}])", false},
      {"not a list", R"({"frame_file":"f"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_sensitive_flags(c.text);
    EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? std::string() : r.error());
  }
}

TEST(FlagFile, TheAreaNeedsTwoSizesOfZeroOrMore) {
  struct Case {
    const char* members;
    std::optional<int32_t> width;
  };
  const Case cases[] = {{R"("width":3,"height":4)", 3},         {R"("width":0,"height":0)", 0},
                        {R"("width":3)", std::nullopt},         {R"("width":1.5,"height":4)", std::nullopt},
                        {R"("width":-3,"height":4)", std::nullopt}, {R"("width":"3","height":4)", std::nullopt},
                        {R"("width":2147483648,"height":4)", std::nullopt},
                        {R"("height":4,"width":2147483647)", 2147483647},
                        {R"("width":null,"height":4)", std::nullopt},
                        {R"("width":[3],"height":{"h":4})", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    const std::string text =
        std::string(R"([{"frame_file":"f","x":1,"y":2,"category":"SSN",)") + c.members + "}]";
    auto r = read_sensitive_flags(text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->at(0).width, c.width);
    EXPECT_EQ(r->at(0).height.has_value(), c.width.has_value());
  }
}

// What the flag file holds for a flag, byte for byte, and that it reads back as the same flag.
TEST(FlagFile, EachFlagIsWrittenAsItAlwaysWasAndReadsBack) {
  struct Case {
    SensitiveFlag flag;
    const char* text;   // the file of this one flag
    const char* reply;  // its reply
    bool reads_back;    // a single size reads back as no area
  };
  const Case cases[] = {
      {{"frame_0001.jpg", -5, 0, "Card details", 0, 0},
       "[\n  {\n    \"frame_file\": \"frame_0001.jpg\",\n    \"x\": -5,\n    \"y\": 0,\n"
       "    \"category\": \"Card details\",\n    \"width\": 0,\n    \"height\": 0\n  }\n]",
       R"([{"frame_file":"frame_0001.jpg","x":-5,"y":0,"category":"Card details"}])", true},
      {{"f\"\u00e9.jpg", INT32_MIN, INT32_MAX, "API/secret key", std::nullopt, std::nullopt},
       "[\n  {\n    \"frame_file\": \"f\\\"\u00e9.jpg\",\n    \"x\": -2147483648,\n"
       "    \"y\": 2147483647,\n    \"category\": \"API/secret key\"\n  }\n]",
       R"([{"frame_file":"f\"é.jpg","x":-2147483648,"y":2147483647,"category":"API/secret key"}])",
       true},
      {{"f", 1, 2, "SSN", 30, std::nullopt},
       "[\n  {\n    \"frame_file\": \"f\",\n    \"x\": 1,\n    \"y\": 2,\n"
       "    \"category\": \"SSN\",\n    \"width\": 30\n  }\n]",
       R"([{"frame_file":"f","x":1,"y":2,"category":"SSN"}])", false},
      {{"f", 1, 2, "SSN", std::nullopt, 40},
       "[\n  {\n    \"frame_file\": \"f\",\n    \"x\": 1,\n    \"y\": 2,\n"
       "    \"category\": \"SSN\",\n    \"height\": 40\n  }\n]",
       R"([{"frame_file":"f","x":1,"y":2,"category":"SSN"}])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sensitive_flags_text({c.flag}), c.text);
    EXPECT_EQ(sensitive_flags_reply({c.flag}), c.reply);
    auto back = read_sensitive_flags(c.text);
    ASSERT_TRUE(back.ok()) << back.error();
    ASSERT_EQ(back->size(), 1u);
    SensitiveFlag want = c.flag;
    if (!c.reads_back) want.width = want.height = std::nullopt;
    EXPECT_EQ(back->at(0), want);
    // The reply reads back as the flag without its area.
    auto point = read_sensitive_flags(c.reply);
    ASSERT_TRUE(point.ok()) << point.error();
    want.width = want.height = std::nullopt;
    EXPECT_EQ(point->at(0), want);
  }
}

TEST(FlagFile, WrittenPrettyAndRepliedWithFourKeys) {
  const std::vector<SensitiveFlag> flags = {{"frame_0001.jpg", 5, 6, "Password", 70, 12},
                                            {"frame_0002.jpg", 7, 8, "SSN", std::nullopt, std::nullopt}};
  const std::string text = sensitive_flags_text(flags);
  EXPECT_EQ(text,
            "[\n  {\n    \"frame_file\": \"frame_0001.jpg\",\n    \"x\": 5,\n    \"y\": 6,\n"
            "    \"category\": \"Password\",\n    \"width\": 70,\n    \"height\": 12\n  },\n"
            "  {\n    \"frame_file\": \"frame_0002.jpg\",\n    \"x\": 7,\n    \"y\": 8,\n"
            "    \"category\": \"SSN\"\n  }\n]");
  auto back = read_sensitive_flags(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), flags);
  EXPECT_EQ(sensitive_flags_reply(flags),
            R"([{"frame_file":"frame_0001.jpg","x":5,"y":6,"category":"Password"},)"
            R"({"frame_file":"frame_0002.jpg","x":7,"y":8,"category":"SSN"}])");
  EXPECT_EQ(sensitive_flags_text({}), "[]");
}

// ---- Blurring ------------------------------------------------------------------------------------

// A frame of fine black and white stripes: blurring turns an area grey.
image::Image striped_frame() {
  image::Image img = image::Image::blank(1280, 720);
  for (uint32_t y = 0; y < img.height; ++y) {
    for (uint32_t x = 0; x < img.width; ++x) {
      uint8_t* p = img.at(x, y);
      const uint8_t v = ((x / 8) % 2 == 0) ? 0 : 255;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return img;
}

// The spread of the red values in a small square around a point: large where the stripes are
// still sharp, small where they were blurred.
int spread_at(const image::Image& img, uint32_t cx, uint32_t cy) {
  int lo = 255;
  int hi = 0;
  for (uint32_t y = cy - 4; y <= cy + 4; ++y) {
    for (uint32_t x = cx - 8; x <= cx + 8; ++x) {
      lo = std::min<int>(lo, img.at(x, y)[0]);
      hi = std::max<int>(hi, img.at(x, y)[0]);
    }
  }
  return hi - lo;
}

std::atomic<int> g_frame_writes{0};
std::filesystem::path g_fail_target;

void count_frame_writes(const std::filesystem::path& temp) {
  if (temp.filename().string().rfind("frame_", 0) == 0) ++g_frame_writes;
}

// Makes the rename of a write to g_fail_target fail: a non-empty folder stands in its place.
void block_target(const std::filesystem::path& temp) {
  const std::string name = temp.filename().string();
  if (name.rfind(g_fail_target.filename().string() + ".tmp-", 0) != 0) return;
  std::filesystem::remove(g_fail_target);
  std::filesystem::create_directories(g_fail_target / "inside");
}

class BlurTest : public testing::SessionTest {
 protected:
  void TearDown() override {
    fs::set_atomic_write_hook_for_tests(nullptr);
    testing::SessionTest::TearDown();
  }

  void write_frame(const std::string& name) { write(name, testing::jpeg_bytes(striped_frame())); }

  image::Image frame(const std::string& name) {
    const std::string bytes = read(name);
    auto img = image::decode_jpeg(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                  {});
    EXPECT_TRUE(img.ok());
    return img.ok() ? img.value() : image::Image{};
  }

  void write_flags(const std::vector<SensitiveFlag>& flags) { write(kSensitiveFlagsFile, sensitive_flags_text(flags)); }
};

TEST_F(BlurTest, BlursEachFrameOnceAndRemovesTheFlags) {
  write_frame("frame_0001.jpg");
  write_frame("frame_0002.jpg");
  write_flags({{"frame_0001.jpg", 400, 300, "Password", std::nullopt, std::nullopt},
               {"frame_0001.jpg", 410, 300, "Password", std::nullopt, std::nullopt},
               {"frame_0002.jpg", 800, 500, "SSN", std::nullopt, std::nullopt}});
  g_frame_writes = 0;
  fs::set_atomic_write_hook_for_tests(count_frame_writes);
  const Status s = blur_sensitive_areas(session_);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(g_frame_writes.load(), 2);
  EXPECT_FALSE(exists(kSensitiveFlagsFile));

  const image::Image one = frame("frame_0001.jpg");
  EXPECT_LT(spread_at(one, 400, 300), 40);  // inside the box
  EXPECT_GT(spread_at(one, 400, 400), 200);  // below it
  EXPECT_GT(spread_at(one, 800, 500), 200);  // the other frame's place
  const image::Image two = frame("frame_0002.jpg");
  EXPECT_LT(spread_at(two, 800, 500), 40);
  EXPECT_GT(spread_at(two, 400, 300), 200);
}

TEST_F(BlurTest, TheRecordedAreaIsBlurredToTheEndOfTheValue) {
  write_frame("frame_0001.jpg");
  write_frame("frame_0002.jpg");
  // The same word: with its area (the value 400 pixels to its right) and without (an older file).
  write_flags({{"frame_0001.jpg", 300, 300, "Password", 500, 20},
               {"frame_0002.jpg", 300, 300, "Password", std::nullopt, std::nullopt}});
  ASSERT_TRUE(blur_sensitive_areas(session_).ok());
  EXPECT_LT(spread_at(frame("frame_0001.jpg"), 750, 310), 40);
  EXPECT_GT(spread_at(frame("frame_0001.jpg"), 900, 310), 200);
  EXPECT_GT(spread_at(frame("frame_0002.jpg"), 750, 310), 200);
}

TEST_F(BlurTest, MissingFlagFileOrInvalidFileRejects) {
  const Status missing = blur_sensitive_areas(session_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(remove_sensitive_flags(session_).ok());

  write_frame("frame_0001.jpg");
  const std::string before = read("frame_0001.jpg");
  write(kSensitiveFlagsFile, R"([{"frame_file":"frame_0001.jpg","x":3.5,"y":2,"category":"SSN"}])");
  EXPECT_FALSE(blur_sensitive_areas(session_).ok());
  EXPECT_EQ(read("frame_0001.jpg"), before);
  EXPECT_TRUE(get_sensitive_flags(session_).empty());
  EXPECT_TRUE(exists(kSensitiveFlagsFile));
}

TEST_F(BlurTest, AFrameThatNoLongerExistsHasNothingToHide) {
  write_frame("frame_0002.jpg");
  write_flags({{"frame_0001.jpg", 400, 300, "Password", std::nullopt, std::nullopt},
               {"frame_0002.jpg", 400, 300, "Password", std::nullopt, std::nullopt}});
  EXPECT_TRUE(blur_sensitive_areas(session_).ok());
  EXPECT_FALSE(exists(kSensitiveFlagsFile));
  EXPECT_LT(spread_at(frame("frame_0002.jpg"), 400, 300), 40);
}

TEST_F(BlurTest, FramesThatCannotBeBlurredKeepTheirFlags) {
  write_frame("frame_0001.jpg");
  write("frame_0002.jpg", "not a jpeg");
  write_frame("frame_0003.jpg");
  const SensitiveFlag broken{"frame_0002.jpg", 10, 10, "SSN", std::nullopt, std::nullopt};
  const SensitiveFlag outside{"../frame_0003.jpg", 10, 10, "SSN", std::nullopt, std::nullopt};
  write_flags({{"frame_0001.jpg", 400, 300, "Password", std::nullopt, std::nullopt}, broken, outside});
  const Status s = blur_sensitive_areas(session_);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("Could not blur frame_0002.jpg: "), std::string::npos) << s.error();
  EXPECT_NE(s.error().find("Could not blur ../frame_0003.jpg: "), std::string::npos) << s.error();
  // The frame that could be blurred was, and its flag is gone; the others stay flagged.
  EXPECT_LT(spread_at(frame("frame_0001.jpg"), 400, 300), 40);
  EXPECT_EQ(get_sensitive_flags(session_), (std::vector<SensitiveFlag>{broken, outside}));
  EXPECT_EQ(read("frame_0002.jpg"), "not a jpeg");
}

TEST_F(BlurTest, AFrameThatIsALinkIsNeitherReadNorWrittenThrough) {
  testing::TempDir outside;
  const std::string elsewhere = testing::jpeg_bytes(striped_frame());
  ASSERT_TRUE(fs::write_file_atomic(outside / "photo.jpg", elsewhere).ok());
  std::filesystem::create_symlink(outside / "photo.jpg", session_ / "frame_0001.jpg");
  write_frame("frame_0002.jpg");
  const SensitiveFlag kept{"frame_0001.jpg", 400, 300, "Password", std::nullopt, std::nullopt};
  write_flags({kept, {"frame_0002.jpg", 400, 300, "Password", std::nullopt, std::nullopt}});
  const testing::OpenWatch watch(outside / "photo.jpg");

  const Status s = blur_sensitive_areas(session_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Could not blur frame_0001.jpg: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(get_sensitive_flags(session_), (std::vector<SensitiveFlag>{kept}));
  EXPECT_TRUE(std::filesystem::is_symlink(session_ / "frame_0001.jpg"));
  EXPECT_FALSE(watch.touched());
  EXPECT_EQ(fs::read_file(outside / "photo.jpg").value_or(""), elsewhere);
  EXPECT_LT(spread_at(frame("frame_0002.jpg"), 400, 300), 40);
}

TEST_F(BlurTest, AFrameThatCannotBeWrittenKeepsItsFlags) {
  write_frame("frame_0001.jpg");
  write_frame("frame_0002.jpg");
  const SensitiveFlag kept{"frame_0002.jpg", 400, 300, "Password", 100, 12};
  write_flags({{"frame_0001.jpg", 400, 300, "Password", 100, 12}, kept});
  g_fail_target = session_ / "frame_0002.jpg";
  fs::set_atomic_write_hook_for_tests(block_target);
  const Status s = blur_sensitive_areas(session_);
  fs::set_atomic_write_hook_for_tests(nullptr);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Could not blur frame_0002.jpg: ", 0), 0u) << s.error();
  EXPECT_EQ(get_sensitive_flags(session_), (std::vector<SensitiveFlag>{kept}));
}

TEST_F(BlurTest, AFrameWhoseScansAskForUnboundedWorkIsUnreadableAndKeepsItsFlags) {
  // A well-formed progressive file whose last scan comes thousands of times: the frame is refused
  // as unreadable after a bounded amount of work, not blurred after reading every copy.
  const std::vector<uint8_t> crafted = orvela::test::with_last_scan_repeated(
      orvela::test::progressive_jpeg(1024, 1024, orvela::test::ScanOrder::kFullLumaLast), 5000);
  ASSERT_FALSE(crafted.empty());
  write("frame_0001.jpg", std::string(crafted.begin(), crafted.end()));
  write_frame("frame_0002.jpg");
  const SensitiveFlag kept{"frame_0001.jpg", 400, 300, "Password", 100, 12};
  write_flags({kept, {"frame_0002.jpg", 400, 300, "Password", 100, 12}});
  const Status s = blur_sensitive_areas(session_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Could not blur frame_0001.jpg: JPEG decoding failed: ", 0), 0u) << s.error();
  EXPECT_EQ(get_sensitive_flags(session_), (std::vector<SensitiveFlag>{kept}));
  EXPECT_EQ(read("frame_0001.jpg"), std::string(crafted.begin(), crafted.end()));
  EXPECT_LT(spread_at(frame("frame_0002.jpg"), 400, 300), 40);
}

TEST_F(BlurTest, DismissRemovesTheFileAndAMissingFileIsFine) {
  write_flags({{"frame_0001.jpg", 1, 2, "SSN", std::nullopt, std::nullopt}});
  EXPECT_EQ(get_sensitive_flags(session_).size(), 1u);
  EXPECT_TRUE(remove_sensitive_flags(session_).ok());
  EXPECT_FALSE(exists(kSensitiveFlagsFile));
  EXPECT_TRUE(remove_sensitive_flags(session_).ok());
  EXPECT_TRUE(get_sensitive_flags(session_).empty());
}

TEST_F(BlurTest, DismissReportsAFailedDeletion) {
  // A folder in the file's place cannot be unlinked.
  ASSERT_TRUE(std::filesystem::create_directories(session_ / kSensitiveFlagsFile / "x"));
  const Status s = remove_sensitive_flags(session_);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("(os error"), std::string::npos);
}

}  // namespace
}  // namespace orvela::recording
