// Whether a replayed click did anything: the fingerprint of the region around the click, the
// pixel comparison and the focused control.
#include "replay/verify.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "focus_fixture.h"
#include "vision_fakes.h"

namespace orvela::replay {
namespace {

using vision_test::bitmap_of;
using vision_test::FakeAccessibility;
using vision_test::FakeCapture;

constexpr const char* kChangedLine = "✓ Action Verification: screen changed (diff {}) — action took effect";
constexpr const char* kUnchangedLine = "⚠️ Action Verification: screen did NOT change (diff {}) — action may have failed";
constexpr const char* kLandedLine = "✓ State check: click landed — focused control confirms it (no pixel change needed)";

std::string with_diff(const char* line, const std::string& d) {
  std::string s = line;
  return s.replace(s.find("{}"), 2, d);
}

// A screen whose every pixel differs from its neighbours, so that any other region gives another
// fingerprint.
image::Image textured(uint32_t w, uint32_t h) {
  image::Image img = image::Image::blank(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = static_cast<uint8_t>(x * 7 + y * 3);
      p[1] = static_cast<uint8_t>(x * y + 11);
      p[2] = static_cast<uint8_t>(x ^ y);
      p[3] = 255;
    }
  }
  return img;
}

image::Image solid(uint32_t w, uint32_t h, uint8_t v) {
  image::Image img = image::Image::blank(w, h);
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = v;
    img.pixels[i + 3] = 255;
  }
  return img;
}

// The fingerprint by its definition: the region cut out, shrunk to 32 × 32 and made grey.
Fingerprint expected_fingerprint(const image::Image& screen, image::Rect region) {
  auto thumb = image::resize_triangle(image::crop(screen, region), 32, 32);
  EXPECT_TRUE(thumb.ok());
  const image::GreyImage g = image::to_grey(thumb.value());
  Fingerprint f{};
  std::copy(g.pixels.begin(), g.pixels.end(), f.begin());
  return f;
}

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.capture = capture_;
    p_.accessibility = access_;
    old_sink_ = set_log_sink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      log_.emplace_back(line);
    });
  }
  void TearDown() override { set_log_sink(old_sink_); }

  void show(const image::Image& img) { capture_->show(bitmap_of(img)); }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }

  std::shared_ptr<FakeCapture> capture_ = std::make_shared<FakeCapture>();
  std::shared_ptr<FakeAccessibility> access_ = std::make_shared<FakeAccessibility>();
  platform::Platform p_;

 private:
  LogSink old_sink_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(VerifyTest, FingerprintRegionSlidesInwardsAtTheTopLeftAndIsCutAtTheRightAndBottom) {
  const image::Image screen = textured(1920, 1080);
  show(screen);
  struct Case {
    int32_t x, y;
    image::Rect region;
  };
  const Case cases[] = {
      {400, 300, {400, 300, 200, 120}},
      // A click at (50, 30): the region starts at (0, 0) and keeps its full size.
      {50 - 100, 30 - 60, {0, 0, 200, 120}},
      {-5000, 500, {0, 500, 200, 120}},
      // 40 pixels left of the right edge: 140 pixels wide, still stretched to 32 × 32.
      {1880 - 100, 700, {1780, 700, 140, 120}},
      {1000, 1050, {1000, 1050, 200, 30}},
      {1919, 1079, {1919, 1079, 1, 1}},
  };
  for (const Case& c : cases) {
    const std::optional<Fingerprint> f = region_fingerprint(p_, c.x, c.y);
    ASSERT_TRUE(f) << c.x << "," << c.y;
    EXPECT_EQ(*f, expected_fingerprint(screen, c.region)) << c.x << "," << c.y;
  }
  EXPECT_NE(*region_fingerprint(p_, 0, 0), *region_fingerprint(p_, 4, 0));
  EXPECT_TRUE(log().empty());
}

TEST_F(VerifyTest, FingerprintIsNoneWithoutADisplayOrPastTheEdge) {
  show(textured(1920, 1080));
  EXPECT_FALSE(region_fingerprint(p_, 1920, 10));
  EXPECT_FALSE(region_fingerprint(p_, 10, 1080));
  EXPECT_FALSE(region_fingerprint(p_, INT32_MAX, INT32_MAX));

  platform::Bitmap short_buffer = bitmap_of(textured(64, 64));
  short_buffer.pixels.pop_back();
  capture_->show(short_buffer);
  EXPECT_FALSE(region_fingerprint(p_, 0, 0));

  capture_->show(std::nullopt);
  EXPECT_FALSE(region_fingerprint(p_, 0, 0));
  capture_->fail(true);
  EXPECT_FALSE(region_fingerprint(p_, 0, 0));
  p_.capture = nullptr;
  EXPECT_FALSE(region_fingerprint(p_, 0, 0));
  EXPECT_TRUE(log().empty());
}

TEST_F(VerifyTest, PixelCheckAnswersTrueSilentlyWhenItCannotJudge) {
  show(textured(1920, 1080));
  // No fingerprint before the click: no capture either.
  EXPECT_TRUE(verify_action_by_pixels(p_, std::nullopt, 500, 500));
  EXPECT_EQ(capture_->calls(), 0);
  // The click point lies on another display: no fingerprint after it.
  const std::optional<Fingerprint> before = region_fingerprint(p_, 500, 500);
  ASSERT_TRUE(before);
  EXPECT_TRUE(verify_action_by_pixels(p_, before, 1920 + 100, 500));
  capture_->fail(true);
  EXPECT_TRUE(verify_action_by_pixels(p_, before, 600, 560));
  EXPECT_TRUE(log().empty());
}

TEST_F(VerifyTest, PixelCheckComparesTheRegionAroundTheClick) {
  image::Image screen = textured(1920, 1080);
  show(screen);
  const std::optional<Fingerprint> before = region_fingerprint(p_, 1000 - 100, 500 - 60);
  ASSERT_TRUE(before);

  // The same screen: no change.
  EXPECT_FALSE(verify_action_by_pixels(p_, before, 1000, 500));
  // A change outside the region is not seen.
  image::Image elsewhere = screen;
  for (uint32_t y = 0; y < 400; ++y) {
    for (uint32_t x = 0; x < 800; ++x) elsewhere.at(x, y)[1] ^= 0xFF;
  }
  show(elsewhere);
  EXPECT_FALSE(verify_action_by_pixels(p_, before, 1000, 500));
  // A change inside it is.
  image::Image inside = screen;
  for (uint32_t y = 450; y < 550; ++y) {
    for (uint32_t x = 920; x < 1080; ++x) inside.at(x, y)[1] ^= 0xFF;
  }
  show(inside);
  EXPECT_TRUE(verify_action_by_pixels(p_, before, 1000, 500));

  const std::vector<std::string> lines = log();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], with_diff(kUnchangedLine, "0.000"));
  EXPECT_EQ(lines[1], with_diff(kUnchangedLine, "0.000"));
  EXPECT_EQ(lines[2].rfind("✓ Action Verification: screen changed (diff 0.", 0), 0u) << lines[2];
}

TEST_F(VerifyTest, PixelCheckCountsOnlyAMeanDifferenceAboveTwoPercent) {
  // On a uniform screen the fingerprint is uniform; `before` differs from it by a chosen total.
  // 1024 bytes × 255 × 0.02 = 5222.4: 5222 is not above the threshold, 5223 is.
  show(solid(800, 600, 100));
  ASSERT_EQ(*region_fingerprint(p_, 0, 0), [] {
    Fingerprint f;
    f.fill(100);
    return f;
  }());
  struct Case {
    uint32_t total;
    bool changed;
    std::string line;
  };
  const Case cases[] = {
      {5222, false, with_diff(kUnchangedLine, "0.020")},
      {5223, true, with_diff(kChangedLine, "0.020")},
      {10240, true, with_diff(kChangedLine, "0.039")},
  };
  for (const Case& c : cases) {
    Fingerprint before;
    before.fill(100);
    // Spread the total: every byte takes total / 1024, the first ones one more.
    for (uint32_t i = 0; i < before.size(); ++i) {
      const uint32_t add = c.total / 1024 + (i < c.total % 1024 ? 1 : 0);
      before[i] = static_cast<uint8_t>(i % 2 == 0 ? 100 + add : 100 - add);
    }
    EXPECT_EQ(verify_action_by_pixels(p_, before, 300, 300), c.changed) << c.total;
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().back(), c.line);
  }
}

// The focused element confirms a click when its rectangle holds the point or when it is the
// control the click was meant for; an edit field or a document with the focus elsewhere confirms
// nothing (the click may not have taken, and the focus stayed where it was).
TEST_F(VerifyTest, FocusCheckAcceptsThePointInTheFocusedControlOrTheControlClicked) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t x, y;
    std::optional<platform::Element> target;  // the control the click went to
    bool landed;
  };
  platform::Element focused;
  focused.ref = 7;
  focused.rect = {100, 100, 200, 150};
  platform::Element same = focused;
  platform::Element other = focused;
  other.ref = 8;
  // A facility that cannot name elements again: the readings are compared.
  platform::Element unnamed = focused;
  unnamed.ref = 0;
  unnamed.name = "Code";
  platform::Element unnamed_other = unnamed;
  unnamed_other.rect.left = 101;
  const Case cases[] = {
      {"top left corner", platform::control_type::kButton, 100, 100, std::nullopt, true},
      {"bottom right corner", platform::control_type::kButton, 200, 150, std::nullopt, true},
      {"inside", platform::control_type::kButton, 150, 120, std::nullopt, true},
      {"right of it", platform::control_type::kButton, 201, 150, std::nullopt, false},
      {"below it", platform::control_type::kButton, 200, 151, std::nullopt, false},
      {"left of it", platform::control_type::kButton, 99, 100, std::nullopt, false},
      {"above it", platform::control_type::kButton, 100, 99, std::nullopt, false},
      {"an edit field inside", platform::control_type::kEdit, 150, 120, std::nullopt, true},
      {"an edit field elsewhere", platform::control_type::kEdit, 201, 150, std::nullopt, false},
      {"an edit field far away", platform::control_type::kEdit, 1800, 900, std::nullopt, false},
      {"a document elsewhere", platform::control_type::kDocument, 1800, 900, std::nullopt, false},
      {"an unknown type elsewhere", 0, 1800, 900, std::nullopt, false},
      {"a window's element around the point", platform::control_type::kWindow, 150, 120, std::nullopt, true},
      {"the control clicked, elsewhere", platform::control_type::kEdit, 1800, 900, same, true},
      {"another control than the one clicked", platform::control_type::kEdit, 1800, 900, other, false},
      {"another control than the one clicked, around the point", platform::control_type::kEdit, 150, 120, other,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Element e = focused;
    e.control_type = c.type;
    std::optional<platform::Element> target = c.target;
    if (target) target->control_type = c.type;
    access_->focused = e;
    const size_t before = log().size();
    EXPECT_EQ(verify_click_by_focus(p_, c.x, c.y, target ? &*target : nullptr), c.landed);
    const std::vector<std::string> lines = log();
    if (c.landed) {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back(), kLandedLine);
    } else {
      EXPECT_EQ(lines.size(), before);
    }
  }
  // Without references the readings are compared.
  unnamed.control_type = unnamed_other.control_type = platform::control_type::kEdit;
  access_->focused = unnamed;
  EXPECT_TRUE(verify_click_by_focus(p_, 1800, 900, &unnamed));
  EXPECT_FALSE(verify_click_by_focus(p_, 1800, 900, &unnamed_other));
}

// A toolkit that announces no focus change (GTK 4): the focus the facility keeps is another
// application's, and the control clicked says of itself whether it has the focus.
TEST_F(VerifyTest, FocusCheckAsksTheClickedControlItsOwnStateWhereNoFocusWasAnnounced) {
  platform::Element stale;
  stale.ref = 3;
  stale.control_type = platform::control_type::kEdit;
  stale.rect = {1500, 800, 1600, 830};
  platform::Element clicked;
  clicked.ref = 9;
  clicked.control_type = platform::control_type::kEdit;
  clicked.rect = {100, 100, 200, 130};
  struct Case {
    const char* what;
    Found<platform::Element> kept;  // the focus the facility keeps
    std::optional<std::vector<platform::ElementRef>> own;  // who says it has the focus
    bool with_target;
    bool landed;
  };
  const Case cases[] = {
      {"the clicked control has it", stale, std::vector<platform::ElementRef>{9}, true, true},
      {"the clicked control has it, no focus kept", kNone, std::vector<platform::ElementRef>{9}, true, true},
      {"the clicked control does not have it", stale, std::vector<platform::ElementRef>{3}, true, false},
      {"its state cannot be read", stale, std::nullopt, true, false},
      {"no control clicked by identity", stale, std::vector<platform::ElementRef>{9}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    access_->focused = c.kept;
    access_->own_focus = c.own;
    EXPECT_EQ(verify_click_by_focus(p_, 150, 115, c.with_target ? &clicked : nullptr), c.landed);
  }
}

TEST_F(VerifyTest, FocusCheckIsFalseSilentlyWhenNothingCanBeRead) {
  access_->focused = kNone;
  EXPECT_FALSE(verify_click_by_focus(p_, 10, 10));
  access_->focused = Error{"no automation"};
  EXPECT_FALSE(verify_click_by_focus(p_, 10, 10));
  p_.accessibility = nullptr;
  EXPECT_FALSE(verify_click_by_focus(p_, 10, 10));
  EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace orvela::replay

namespace orvela::replay {
namespace {

using sim_run::SimRunTest;

TEST_F(SimRunTest, FocusCheckOnTheDesktopModel) {
  load(R"({"windows": [{"title": "Invoice - Books", "rect": [100, 100, 800, 600], "controls": [
             {"type": "Button", "id": "save", "name": "Save", "rect": [20, 20, 100, 30]},
             {"type": "Edit", "id": "note", "name": "Note", "rect": [20, 80, 300, 30]}], "focus": "save"}],
           "foreground": "Invoice - Books"})");
  const auto focused = platform_.accessibility->focused_element();
  ASSERT_TRUE(focused);
  const platform::Rect r = focused->rect;
  EXPECT_EQ(focused->name, "Save");
  EXPECT_TRUE(verify_click_by_focus(platform_, r.left, r.top));
  EXPECT_TRUE(verify_click_by_focus(platform_, r.right, r.bottom));
  EXPECT_FALSE(verify_click_by_focus(platform_, r.right + 1, r.bottom));
  EXPECT_FALSE(verify_click_by_focus(platform_, 1800, 1000));

  // An edit field with the focus confirms a click only at its own place, or when it is the control
  // clicked.
  load(R"({"windows": [{"title": "Invoice - Books", "rect": [100, 100, 800, 600], "controls": [
             {"type": "Edit", "id": "note", "name": "Note", "rect": [20, 80, 300, 30]},
             {"type": "Edit", "id": "code", "name": "Code", "enabled": false, "rect": [20, 140, 300, 30]}],
             "focus": "note"}],
           "foreground": "Invoice - Books"})");
  const auto note = platform_.accessibility->focused_element();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->name, "Note");
  EXPECT_FALSE(verify_click_by_focus(platform_, 1800, 1000));
  EXPECT_TRUE(verify_click_by_focus(platform_, 1800, 1000, &note.value()));
  // A click on the disabled code field leaves the focus in the note field: not confirmed.
  const platform::Point code{101 + 20 + 150, 121 + 140 + 15};
  ASSERT_TRUE(platform_.injector->move_pointer(code).ok());
  ASSERT_TRUE(platform_.injector->send_button(platform::PointerButton::left, true).ok());
  ASSERT_TRUE(platform_.injector->send_button(platform::PointerButton::left, false).ok());
  EXPECT_EQ(platform_.accessibility->focused_element()->name, "Note");
  EXPECT_FALSE(verify_click_by_focus(platform_, code.x, code.y));

  // The focused element is asked, not the focus changes announced: a toolkit that announces the
  // change late (or never) does not hide a click that took.
  load(R"({"windows": [{"title": "Invoice - Books", "rect": [100, 100, 800, 600], "controls": [
             {"type": "Edit", "id": "note", "name": "Note", "rect": [20, 80, 300, 30]},
             {"type": "Edit", "id": "memo", "name": "Memo", "rect": [20, 140, 300, 30]}],
             "focus": "note"}],
           "foreground": "Invoice - Books"})");
  desktop_->set_focus_announcement_delay(std::chrono::seconds(5));
  const uint64_t announced = platform_.accessibility->focus_changes();
  const platform::Point memo{101 + 20 + 150, 121 + 140 + 15};
  ASSERT_TRUE(platform_.injector->move_pointer(memo).ok());
  ASSERT_TRUE(platform_.injector->send_button(platform::PointerButton::left, true).ok());
  ASSERT_TRUE(platform_.injector->send_button(platform::PointerButton::left, false).ok());
  EXPECT_EQ(platform_.accessibility->focus_changes(), announced) << "not announced yet";
  EXPECT_TRUE(verify_click_by_focus(platform_, memo.x, memo.y));
  desktop_->set_focus_announcement_delay(std::chrono::milliseconds(0));

  desktop_->clear_foreground();
  EXPECT_FALSE(verify_click_by_focus(platform_, 1800, 1000));
}

}  // namespace
}  // namespace orvela::replay
