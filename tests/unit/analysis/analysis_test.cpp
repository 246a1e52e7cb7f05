// The whole analysis of a session folder on the simulated desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analysis_support.h"
#include "desktop/machine.h"
#include "recording/analysis.h"
#include "recording/frames.h"
#include "recording/sensitive.h"
#include "store/pattern.h"
#include "store/pattern_store.h"
#include "support/open_watch.h"
#include "support/temp_dir.h"

namespace orvela::recording {
namespace {

using testing::ocr_word;

std::string click_line(double x, double y, uint64_t ts, const std::string& label = "null") {
  json::Object o{{"type", "Click"}, {"x", x}, {"y", y}, {"button", "left"}, {"ts", ts}, {"window", nullptr}};
  std::string line = json::to_compact(json::Value(std::move(o)));
  line.pop_back();
  return line + R"(,"label":)" + label + "}";
}

std::string key_line(uint64_t ts) { return R"({"type":"Key","key":"a","ts":)" + std::to_string(ts) + "}"; }

class AnalysisTest : public testing::SessionTest {
 protected:
  void SetUp() override {
    testing::SessionTest::SetUp();
    services_.rebuild_brain_rules = [this] { ++rebuilds_; };
    services_.vision_model = [this] { return model_; };
    services_.platform = [] { return platform::current(); };
    services_.patterns = pattern_store_;
    services_.describe_screen = [this](const std::filesystem::path& image, const std::string& model) {
      described_.push_back(image.filename().string() + " by " + model);
      return answer_;
    };
  }

  void analyze(std::optional<std::string> hint = std::nullopt) {
    analyze_session(session_, hint, 1741944600000, services_);
  }

  // The rewritten log's events.
  std::vector<json::Value> events() { return recording::parse_event_lines(read("events.jsonl")); }
  json::Value label_of(size_t i) {
    const auto e = events();
    const json::Value* l = e.at(i).find("label");
    return l ? *l : json::Value("<absent>");
  }

  std::vector<std::string> patterns() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data() / "patterns", ec)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  image::Image anchor(const std::string& name) {
    const std::string bytes = read(name);
    auto img = image::decode_png(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                 {});
    EXPECT_TRUE(img.ok()) << name;
    return img.ok() ? img.value() : image::Image{};
  }

  // A desktop memory of the test's own (services_ holds one): each test measures its own desktop.
  AnalysisServices services_{.patterns = nullptr, .desktop_memory = std::make_shared<desktop::DesktopMemory>()};
  int rebuilds_ = 0;
  std::optional<std::string> model_;
  std::optional<std::string> answer_ = std::string("A button");
  std::vector<std::string> described_;
};

TEST_F(AnalysisTest, FramesWithoutEventLogGiveNothingButTheRebuild) {
  write("frame_0001.jpg", testing::frame_jpeg(1));
  desktop_->set_ocr_words({ocr_word("Password", 10, 10)});
  model_ = "vision";
  analyze();
  EXPECT_EQ(desktop_->ocr_calls(), 0u);
  EXPECT_FALSE(exists("events.jsonl"));
  EXPECT_FALSE(exists(kSensitiveFlagsFile));
  EXPECT_FALSE(exists("frame_0001_desc.txt"));
  EXPECT_TRUE(described_.empty());
  EXPECT_TRUE(patterns().empty());
  EXPECT_EQ(rebuilds_, 1);
}

TEST_F(AnalysisTest, EventsWithoutWholeTimeStampsSkipTheFramePass) {
  write("frame_0001.jpg", testing::frame_jpeg(1));
  const std::string log = R"({"type":"Click","x":5.0,"y":5.0,"button":"left","ts":12.5,"label":null,"window":"A - B"})" "\n";
  write("events.jsonl", log);
  desktop_->set_ocr_words({ocr_word("Password", 10, 10)});
  analyze();
  EXPECT_EQ(desktop_->ocr_calls(), 0u);
  EXPECT_EQ(read("events.jsonl"), log);
  EXPECT_FALSE(exists(kSensitiveFlagsFile));
  EXPECT_EQ(patterns().size(), 1u);  // the pattern pass still runs
  EXPECT_EQ(rebuilds_, 1);
}

TEST_F(AnalysisTest, ClicksGetTheWordsOfTheFrameOfTheirTimeSlot) {
  // Three frames, time stamps 1000 to 1100: slot 33, windows [1000,1033) [1033,1066) [1066,1099).
  for (int i = 1; i <= 3; ++i) write(frame_file_name(i), testing::frame_jpeg(i));
  // A word at frame pixels (100, 100), which is screen pixels (150, 150) on the 1920x1080 screen.
  desktop_->set_ocr_words({ocr_word("Save", 100, 100)});
  write_events({click_line(150, 150, 1000), click_line(150, 150, 1032), click_line(150, 150, 1033),
                click_line(150, 150, 1098), click_line(150, 150, 1099), click_line(150, 150, 1100)});
  analyze();
  EXPECT_EQ(desktop_->ocr_calls(), 3u);
  for (size_t i : {0, 1, 2, 3}) EXPECT_EQ(label_of(i), json::Value("Save")) << i;
  EXPECT_TRUE(label_of(4).is_null());
  EXPECT_TRUE(label_of(5).is_null());
  EXPECT_TRUE(exists("anchor_150_150.png"));
}

TEST_F(AnalysisTest, EmptySlotsStillReadEveryFrame) {
  for (int i = 1; i <= 10; ++i) write(frame_file_name(i), testing::frame_jpeg(i));
  desktop_->set_ocr_words({ocr_word("Save", 100, 100), ocr_word("Password", 300, 100)});
  write_events({click_line(150, 150, 1000), click_line(150, 150, 1005)});
  analyze();
  EXPECT_EQ(desktop_->ocr_calls(), 10u);
  EXPECT_TRUE(label_of(0).is_null());
  EXPECT_FALSE(exists("anchor_150_150.png"));
  EXPECT_EQ(get_sensitive_flags(session_).size(), 10u);
}

TEST_F(AnalysisTest, IdenticalFramesAreReadOnce) {
  write("frame_0001.jpg", testing::frame_jpeg(1));
  write("frame_0002.jpg", testing::frame_jpeg(1));
  write("frame_0003.jpg", testing::frame_jpeg(2));
  write("frame_0004.jpg", testing::frame_jpeg(1));
  desktop_->set_ocr_words({ocr_word("IBAN", 300, 100)});
  write_events({key_line(1000), key_line(2000)});
  analyze();
  EXPECT_EQ(desktop_->ocr_calls(), 2u);
  const auto flags = get_sensitive_flags(session_);
  ASSERT_EQ(flags.size(), 4u);
  EXPECT_EQ(flags[0].frame_file, "frame_0001.jpg");
  EXPECT_EQ(flags[1].frame_file, "frame_0002.jpg");
  EXPECT_EQ(flags[3].frame_file, "frame_0004.jpg");
}

TEST_F(AnalysisTest, AFailedRecognitionIsRememberedForTheSameFrame) {
  write("frame_0001.jpg", testing::frame_jpeg(1));
  write("frame_0002.jpg", testing::frame_jpeg(1));
  desktop_->set_ocr_words({ocr_word("IBAN", 300, 100)});
  desktop_->set_failure(platform::sim::SimDesktop::Facility::ocr, "engine failed");
  write_events({key_line(1000), key_line(2000)});
  analyze();
  EXPECT_EQ(desktop_->ocr_calls(), 1u);
  EXPECT_FALSE(exists(kSensitiveFlagsFile));
}

TEST_F(AnalysisTest, SensitiveWordsBecomeFlagsInWordOrder) {
  write("frame_0001.jpg", testing::frame_jpeg(1));
  desktop_->set_ocr_words({ocr_word("Passwords:", 10, 10, 0), ocr_word("MyPasswd", 100, 10, 0),
                           ocr_word("IBAN", 10, 40, 1), ocr_word("Account", 10, 70, 2),
                           ocr_word("number", 60, 70, 2), ocr_word("cardexpiry", 10, 100, 3),
                           ocr_word("Expiry", 10, 130, 4)});
  write_events({key_line(1000)});
  analyze();
  const auto flags = get_sensitive_flags(session_);
  std::vector<std::string> got;
  for (const auto& f : flags) got.push_back(f.category + "@" + std::to_string(f.x) + "," + std::to_string(f.y));
  EXPECT_EQ(got, (std::vector<std::string>{"Password@10,10", "Password@100,10", "Bank details@10,40",
                                           "Bank details@10,70", "Card details@10,100"}));
  EXPECT_EQ(flags[0].width, 130);  // to the end of "MyPasswd" (100 + 40)
  EXPECT_EQ(flags[3].width, 90);   // "Account number"
}

TEST_F(AnalysisTest, AnEarlierFlagFileStaysWhenNothingIsFlagged) {
  write("frame_0001.jpg", testing::frame_jpeg(1));
  write(kSensitiveFlagsFile, "[]");
  write_events({key_line(1000)});
  analyze();
  EXPECT_EQ(read(kSensitiveFlagsFile), "[]");
}

TEST_F(AnalysisTest, LabelsAreKeptOrFilledFromTheNearestWord) {
  write("frame_0001.jpg", testing::frame_jpeg(1));
  desktop_->set_ocr_words({ocr_word("Open", 100, 100), ocr_word("Close", 400, 100)});
  write_events({click_line(150, 150, 1000, R"("Keep")"), click_line(150, 150, 1001, R"("")"),
                click_line(600, 150, 1002), click_line(1500, 900, 1003), click_line(150, 150, 1004, "5"),
                R"({"type":"Click","x":150,"y":150,"button":"left","ts":1005})", key_line(2000)});
  analyze();
  EXPECT_EQ(label_of(0), json::Value("Keep"));
  EXPECT_EQ(label_of(1), json::Value("Open"));
  EXPECT_EQ(label_of(2), json::Value("Close"));
  EXPECT_TRUE(label_of(3).is_null());  // no word within 150 pixels
  EXPECT_EQ(label_of(4), json::Value("Open"));
  EXPECT_EQ(label_of(5), json::Value("Open"));
  // The pattern sees the labels.
  const auto p = store::deserialize_pattern(get("patterns/" + patterns().at(0)));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->steps.at(0).click_labels, (std::vector<std::string>{"Keep", "Open"}));
  // The analysis writes no log lines (nothing of what was typed or clicked).
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(AnalysisTest, ClickPointsAreScaledIntoFramePixels) {
  write("frame_0001.jpg", testing::frame_jpeg(1));
  // "Target" is where the click lands in the frame; "Decoy" where its raw screen point would be.
  desktop_->set_ocr_words({ocr_word("Target", 400, 300), ocr_word("Decoy", 600, 450)});
  write_events({click_line(600, 450, 1000), key_line(2000)});
  analyze();
  EXPECT_EQ(label_of(0), json::Value("Target"));
}

TEST_F(AnalysisTest, WithoutAScreenSizeClicksGetNoAnchorAndNoWords) {
  write("frame_0001.jpg", testing::frame_jpeg(1));
  desktop_->set_monitor_count(0);
  desktop_->set_ocr_words({ocr_word("Target", 400, 300), ocr_word("Decoy", 600, 450)});
  write_events({click_line(600, 450, 1000), key_line(2000)});
  analyze();
  // Words name a click only inside what its anchor image shows; without one, none do.
  EXPECT_TRUE(label_of(0).is_null());
  EXPECT_FALSE(exists("anchor_600_450.png"));
}

// Words read on the screen name a click only where the tree told nothing of the control pressed,
// and only the words inside the anchor image around the point (the frame is the screen's size
// times two thirds: the click at (600, 450) is (400, 300) in the frame, its anchor (360, 260) to
// (440, 340)).
TEST_F(AnalysisTest, WordsNameAClickOnlyInsideItsAnchorAndWhereTheTreeToldNothing) {
  const std::string unnamed_edit = R"({"role":"Edit","name":"","label":"","id":"","path":"Pane[0]/Edit[1]"})";
  struct Case {
    const char* what;
    std::vector<platform::OcrWord> words;
    std::optional<std::string> target;
    std::optional<std::string> label;
  };
  const std::vector<Case> cases = {
      {"a word inside the anchor", {ocr_word("Send", 380, 290)}, std::nullopt, "Send"},
      {"words inside, in reading order", {ocr_word("now", 400, 290, 0, 30), ocr_word("Send", 365, 290, 0, 30)}, std::nullopt,
       "Send now"},
      {"a word beside the anchor (a field's caption)", {ocr_word("visiting?", 300, 290)}, std::nullopt, std::nullopt},
      {"a word inside, but the tree told an unnamed field", {ocr_word("oK", 380, 290)}, unnamed_edit, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("frame_0001.jpg", testing::frame_jpeg(1));
    desktop_->set_ocr_words(c.words);
    std::string click = click_line(600, 450, 1000);
    if (c.target) click = click.substr(0, click.size() - 1) + R"(,"target":)" + *c.target + "}";
    write_events({click, key_line(2000)});
    analyze();
    if (c.label) {
      EXPECT_EQ(label_of(0), json::Value(*c.label));
    } else {
      EXPECT_TRUE(label_of(0).is_null());
    }
  }
}

TEST_F(AnalysisTest, AnchorsAreEightyPixelRgbaImagesAroundTheClick) {
  // Left half black, right half white.
  image::Image img = testing::solid_image(1280, 720, 0, 0, 0);
  for (uint32_t y = 0; y < 720; ++y) {
    for (uint32_t x = 640; x < 1280; ++x) std::fill_n(img.at(x, y), 3, 255);
  }
  write("frame_0001.jpg", testing::jpeg_bytes(img));
  write("frame_0002.jpg", testing::frame_jpeg(3));
  write_events({click_line(960, 540, 1000), click_line(0, 400, 1001), click_line(1919, 1079, 1002),
                click_line(512.2, 300.9, 1003), click_line(512.8, 300.1, 1600), key_line(2001)});
  analyze();
  const image::Image a = anchor("anchor_960_540.png");
  ASSERT_EQ(a.width, 80u);
  ASSERT_EQ(a.height, 80u);
  EXPECT_LT(a.at(10, 40)[0], 40);   // frame x 610: black
  EXPECT_GT(a.at(70, 40)[0], 215);  // frame x 670: white
  const std::string png = read("anchor_960_540.png");
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(static_cast<uint8_t>(png[24]), 8);  // bit depth
  EXPECT_EQ(static_cast<uint8_t>(png[25]), 6);  // colour type: RGBA
  EXPECT_FALSE(exists("anchor_0_400.png"));
  // Held inside the frame at the bottom-right corner.
  const image::Image corner = anchor("anchor_1919_1079.png");
  EXPECT_GT(corner.at(79, 79)[0], 215);
  // Two clicks that truncate to the same name: the later one (in the second frame) wins.
  const image::Image later = anchor("anchor_512_300.png");
  const auto expected = testing::solid_image(1, 1, 3 * 37, 3 * 91 % 256, 255 - 3 * 13);
  EXPECT_NEAR(later.at(40, 40)[0], expected.pixels[0], 8);
  EXPECT_NEAR(later.at(40, 40)[2], expected.pixels[2], 8);
}

// What the folder held each time a whole-file write was about to put a file in place.
struct PutInPlace {
  std::string name;                 // the file's own name
  std::vector<std::string> waiting; // anchors written but not yet in place
  std::vector<std::string> placed;  // anchors in place
};
std::vector<PutInPlace>* g_puts = nullptr;
std::filesystem::path g_session;

void note_put(const std::filesystem::path& temp) {
  const std::string temp_name = temp.filename().string();
  PutInPlace put{temp_name.substr(0, temp_name.find(".tmp-")), {}, {}};
  for (const auto& e : std::filesystem::directory_iterator(g_session)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("anchor_")) continue;
    (fs::is_temp_file_name(name) ? put.waiting : put.placed).push_back(name.substr(0, name.find(".tmp-")));
  }
  std::sort(put.waiting.begin(), put.waiting.end());
  std::sort(put.placed.begin(), put.placed.end());
  g_puts->push_back(std::move(put));
}

TEST_F(AnalysisTest, TheAnchorsGoToTheDiskTogetherBeforeTheFilesThatNameThem) {
  write("frame_0001.jpg", testing::frame_jpeg(2));
  write("frame_0002.jpg", testing::frame_jpeg(5));
  write_events({click_line(300, 200, 1000), click_line(900, 500, 1001), click_line(1500, 800, 1002),
                click_line(600, 300, 1600), key_line(2001)});
  const std::vector<std::string> all = {"anchor_1500_800.png", "anchor_300_200.png", "anchor_600_300.png",
                                        "anchor_900_500.png"};
  std::vector<PutInPlace> puts;
  g_puts = &puts;
  g_session = session_;
  fs::set_atomic_write_hook_for_tests(&note_put);
  analyze(std::string("Monthly report"));
  fs::set_atomic_write_hook_for_tests(nullptr);
  g_puts = nullptr;

  // Every anchor is written before the first one is put in place (one flush for all of them)...
  const auto first = std::find_if(puts.begin(), puts.end(), [](const PutInPlace& p) { return p.name.starts_with("anchor_"); });
  ASSERT_NE(first, puts.end());
  EXPECT_EQ(first->waiting, all);
  EXPECT_TRUE(first->placed.empty());
  // ...and all of them are in place before the rewritten log and the pattern are.
  bool later_files = false;
  for (const PutInPlace& p : puts) {
    if (p.name.starts_with("anchor_")) continue;
    later_files = true;
    EXPECT_TRUE(p.waiting.empty()) << p.name;
    EXPECT_EQ(p.placed, all) << p.name;
  }
  EXPECT_TRUE(later_files);
  EXPECT_EQ(patterns().size(), 1u);
  for (const std::string& name : all) EXPECT_EQ(anchor(name).width, 80u) << name;
}

TEST_F(AnalysisTest, TheLogIsRewrittenWithSortedKeysAndNoFinalLineFeed) {
  write("frame_0001.jpg", testing::frame_jpeg(1));
  write("events.jsonl",
        R"({"type":"Click","x":512.0,"y":300.0,"button":"left","ts":1000,"label":"Go","window":null})" "\r\n"
        "garbage\n\n"
        R"({"type":"Scroll","delta":-1,"ts":1500})" "\n");
  analyze();
  EXPECT_EQ(read("events.jsonl"),
            R"({"button":"left","label":"Go","ts":1000,"type":"Click","window":null,"x":512.0,"y":300.0})" "\n"
            R"({"delta":-1,"ts":1500,"type":"Scroll"})");
}

TEST_F(AnalysisTest, DescriptionsAreNumberedByPosition) {
  for (int n : {1, 2, 4}) write(frame_file_name(n), testing::frame_jpeg(n));
  write("frame_0002_desc.txt", "kept");
  write_events({key_line(1000)});
  model_ = "llava";
  analyze();
  EXPECT_EQ(described_, (std::vector<std::string>{"frame_0001.jpg by llava", "frame_0004.jpg by llava"}));
  EXPECT_EQ(read("frame_0001_desc.txt"), "A button");
  EXPECT_EQ(read("frame_0002_desc.txt"), "kept");
  EXPECT_EQ(read("frame_0003_desc.txt"), "A button");
  EXPECT_FALSE(exists("frame_0004_desc.txt"));
}

TEST_F(AnalysisTest, NoDescriptionWithoutModelOrAnswer) {
  write("frame_0001.jpg", testing::frame_jpeg(1));
  write_events({key_line(1000)});
  analyze();
  EXPECT_TRUE(described_.empty());
  model_ = "llava";
  answer_.reset();
  analyze();
  EXPECT_EQ(described_.size(), 1u);
  EXPECT_FALSE(exists("frame_0001_desc.txt"));
}

TEST_F(AnalysisTest, ADescriptionThatTimesOutEndsTheDescriptionsOfThatAnalysis) {
  for (int n = 1; n <= 4; ++n) write(frame_file_name(n), testing::frame_jpeg(n));
  write_events({key_line(1000)});
  model_ = "llava";
  const struct {
    bool timed_out;
    size_t asked;
    size_t stop_lines;
  } cases[] = {
      {false, 4, 0},  // a quick failure: every frame is still asked for
      {true, 1, 1},   // a stalled server: asked once, then one log line
  };
  for (const auto& c : cases) {
    described_.clear();
    services_.describe_screen = [&](const std::filesystem::path& image, const std::string&) {
      described_.push_back(image.filename().string());
      ScreenDescription d;
      d.timed_out = c.timed_out;
      return d;
    };
    const size_t lines_before = log_lines().size();
    analyze();
    EXPECT_EQ(described_.size(), c.asked) << c.timed_out;
    const auto lines = log_lines();
    EXPECT_EQ(static_cast<size_t>(std::count(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end(),
                                             "Frame descriptions stopped: the vision model did not answer in time")),
              c.stop_lines);
    EXPECT_FALSE(exists("frame_0001_desc.txt"));
  }
  // The next analysis asks again.
  services_.describe_screen = [this](const std::filesystem::path& image, const std::string&) {
    described_.push_back(image.filename().string());
    return answer_;
  };
  described_.clear();
  analyze();
  EXPECT_EQ(described_.size(), 4u);
  EXPECT_EQ(read("frame_0004_desc.txt"), "A button");
}

TEST_F(AnalysisTest, TheDescriptionsOfOneAnalysisHaveATimeBudget) {
  for (int n = 1; n <= 10; ++n) write(frame_file_name(n), testing::frame_jpeg(n));
  write_events({key_line(1000)});
  model_ = "llava";
  // Each answer takes at least 25 ms: within a budget of 60 ms at most three requests start.
  services_.describe_budget = std::chrono::milliseconds(60);
  services_.describe_screen = [this](const std::filesystem::path& image, const std::string&) {
    described_.push_back(image.filename().string());
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return answer_;
  };
  analyze();
  EXPECT_GE(described_.size(), 1u);
  EXPECT_LE(described_.size(), 3u);
  EXPECT_EQ(read("frame_0001_desc.txt"), "A button");
  EXPECT_FALSE(exists("frame_0004_desc.txt"));
  EXPECT_FALSE(exists("frame_0010_desc.txt"));
  const auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Frame descriptions stopped: the time set aside for them in this analysis ran out"),
            1);
}

TEST_F(AnalysisTest, FramesAreTakenInNumberOrder) {
  write("frame_9999.jpg", testing::frame_jpeg(1));
  write("frame_10000.jpg", testing::frame_jpeg(2));
  write("FRAME_0001.JPG", testing::frame_jpeg(3));
  write_events({key_line(1000)});
  model_ = "m";
  analyze();
  EXPECT_EQ(described_, (std::vector<std::string>{"frame_9999.jpg by m", "frame_10000.jpg by m"}));
}

TEST_F(AnalysisTest, AFrameThatCannotBeDecodedIsSkipped) {
  write("frame_0001.jpg", "broken");
  write("frame_0002.jpg", testing::frame_jpeg(2));
  desktop_->set_ocr_words({ocr_word("Password", 100, 100)});
  write_events({click_line(150, 150, 1000), click_line(150, 150, 1600), key_line(2001)});
  analyze();
  EXPECT_EQ(desktop_->ocr_calls(), 1u);
  const auto flags = get_sensitive_flags(session_);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].frame_file, "frame_0002.jpg");
  EXPECT_TRUE(label_of(0).is_null());
  EXPECT_EQ(label_of(1), json::Value("Password"));
}

TEST_F(AnalysisTest, LinksInTheFolderAreNotFollowed) {
  testing::TempDir outside;
  ASSERT_TRUE(fs::write_file_atomic(outside / "photo.jpg", testing::frame_jpeg(1)).ok());
  ASSERT_TRUE(fs::write_file_atomic(outside / "events.jsonl", testing::log_text({click_line(150, 150, 1000)})).ok());
  desktop_->set_ocr_words({ocr_word("Password", 100, 100)});
  const testing::OpenWatch photo(outside / "photo.jpg");
  const testing::OpenWatch log(outside / "events.jsonl");

  // A linked log: nothing is read, so there is no frame pass.
  write("frame_0001.jpg", testing::frame_jpeg(2));
  std::filesystem::create_symlink(outside / "events.jsonl", session_ / "events.jsonl");
  analyze();
  EXPECT_EQ(desktop_->ocr_calls(), 0u);
  EXPECT_TRUE(std::filesystem::is_symlink(session_ / "events.jsonl"));
  EXPECT_FALSE(log.touched());

  // A linked frame is skipped like one that cannot be read.
  std::filesystem::remove(session_ / "events.jsonl");
  std::filesystem::remove(session_ / "frame_0001.jpg");
  std::filesystem::create_symlink(outside / "photo.jpg", session_ / "frame_0001.jpg");
  write("frame_0002.jpg", testing::frame_jpeg(2));
  write_events({click_line(150, 150, 1000), click_line(150, 150, 1600), key_line(2001)});
  analyze();
  EXPECT_EQ(desktop_->ocr_calls(), 1u);
  const auto flags = get_sensitive_flags(session_);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].frame_file, "frame_0002.jpg");
  EXPECT_TRUE(label_of(0).is_null());
  EXPECT_EQ(label_of(1), json::Value("Password"));
  EXPECT_FALSE(photo.touched());
}

TEST_F(AnalysisTest, AMissingFolderIsAnEmptySession) {
  session_ = data() / "sessions" / "missing";
  analyze();
  EXPECT_EQ(rebuilds_, 1);
  EXPECT_FALSE(std::filesystem::exists(session_));
}

}  // namespace
}  // namespace orvela::recording
