// The click performers on the simulated desktop: the label match, the refusals and their texts,
// the pointer glide, the clicks, and the element search with its off-screen rule. Waits run on the
// timeline clock; the injected-input log shows what was sent.
#include "replay/performers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/fs.h"
#include "base/image/image.h"
#include "desktop/accessibility_point.h"
#include "replay/anchor.h"
#include "replay/pattern_session.h"
#include "replay/run.h"
#include "replay/takeover.h"
#include "replay/accessibility_elements.h"
#include "replay_worker_fixture.h"

namespace orvela::replay {
namespace {

using platform::Element;
using platform::MouseEvent;
using platform::Point;
using platform::Rect;

// A screen-capture facility whose virtual desktop is set by the test; the rest is the simulated
// desktop's.
class VirtualScreenCapture final : public platform::ScreenCapture {
 public:
  VirtualScreenCapture(std::shared_ptr<platform::ScreenCapture> inner, Rect rect)
      : inner_(std::move(inner)), rect_(rect) {}
  Result<uint32_t> monitor_count() override { return inner_->monitor_count(); }
  Found<platform::Bitmap> capture_first_display() override { return inner_->capture_first_display(); }
  Result<int32_t> dpi() override { return inner_->dpi(); }
  Rect virtual_screen() override { return rect_; }

 private:
  std::shared_ptr<platform::ScreenCapture> inner_;
  Rect rect_;
};

// A notes window low on the screen with a Save button and a status text; the upper left of the
// screen is bare desktop.
const char* const kPerformersScene = R"({
  "screen": {"width": 1920, "height": 1080, "dpi": 96, "monitors": 1},
  "windows": [
    {"title": "Untitled - Notes", "exe": "C:\\Program Files\\Notes\\notes.exe", "rect": [1000, 600, 600, 400],
     "controls": [{"type": "Button", "id": "save", "name": "Save", "rect": [10, 10, 100, 30]},
                  {"type": "Text", "id": "status", "name": "Ready", "rect": [10, 300, 200, 24]}]}
  ],
  "foreground": "Untitled - Notes"
})";

// The step's window title names an application that no window shows, so that neither activation
// nor a window search by that name finds anything; the element search still reads the window in
// front.
const char* const kElsewhere = "Report - Writer";

class PerformersTest : public testing_support::ReplayWorkerTest {
 protected:
  void SetUp() override {
    ReplayWorkerTest::SetUp();
    // The question at a point is answered at once by the simulated desktop; a loaded machine must
    // not turn that into a time-out.
    desktop::AccessibilityWorkerOptions worker_options;
    worker_options.point_timeout = std::chrono::seconds(10);
    run_.accessibility_search = std::make_shared<AccessibilitySearch>(
        run_.accessibility_search->options(),
        std::make_shared<desktop::AccessibilityWorkers>(std::move(worker_options)));
    load_scene(kPerformersScene);
    bundle_ = platform_;
    desktop_->clear_injected_input();
    clock_line_->clear_sleeps();
  }

  void set_virtual_screen(Rect r) { bundle_.capture = std::make_shared<VirtualScreenCapture>(platform_.capture, r); }

  // Puts the pointer somewhere without leaving a trace in the injected-input log.
  void place_pointer(Point at) {
    ASSERT_TRUE(desktop_->move_pointer(at).ok());
    desktop_->clear_injected_input();
  }

  std::vector<Point> moves() {
    std::vector<Point> out;
    for (const auto& e : desktop_->injected_input()) {
      const auto* m = std::get_if<MouseEvent>(&e);
      if (m && m->kind == MouseEvent::Kind::move) out.push_back(m->at);
    }
    return out;
  }
  // The left button's events, "down" and "up", with where they happened.
  std::vector<std::string> buttons() {
    std::vector<std::string> out;
    for (const auto& e : desktop_->injected_input()) {
      const auto* m = std::get_if<MouseEvent>(&e);
      if (!m || m->kind == MouseEvent::Kind::move) continue;
      out.push_back(std::string(m->kind == MouseEvent::Kind::button_down ? "down" : "up") + " " +
                    std::to_string(m->at.x) + "," + std::to_string(m->at.y));
    }
    return out;
  }
  // The last n sleeps, in ms.
  std::vector<int64_t> last_sleeps(size_t n) {
    const auto all = clock_line_->sleeps();
    if (all.size() < n) return all;
    return std::vector<int64_t>(all.end() - static_cast<std::ptrdiff_t>(n), all.end());
  }

  // The centre of a named element of the window in front, as the element search reads it.
  Point centre_of(const std::string& name) {
    for (const auto& l : uia_collect_named_elements(platform_, desktop_memory(), search(), "Notes")) {
      if (l.text == name) return Point{l.x, l.y};
    }
    ADD_FAILURE() << "no element " << name;
    return Point{};
  }

  store::BehaviorStep click(std::vector<std::string> labels, std::optional<double> x, std::optional<double> y,
                            uint32_t count = 1, std::string title = kElsewhere) {
    store::BehaviorStep s = testing_support::make_step("click", std::move(title));
    s.click_labels = std::move(labels);
    s.click_x = x;
    s.click_y = y;
    s.click_count = count;
    return s;
  }

  // Cuts the screen as it is now around a point, at the size the anchor search works at, and
  // keeps it in the pattern's session folder as the anchor of a click recorded at `recorded`.
  std::filesystem::path save_anchor(Point around, Point recorded) {
    auto shot = desktop_->capture_first_display();
    EXPECT_TRUE(shot.found());
    const platform::Bitmap& b = shot.value();
    const image::Image screen{b.width, b.height, b.pixels};
    auto small = image::resize_triangle(screen, kSearchWidth, kSearchHeight);
    EXPECT_TRUE(small.ok());
    const int64_t sx = int64_t{around.x} * kSearchWidth / b.width;
    const int64_t sy = int64_t{around.y} * kSearchHeight / b.height;
    auto png = image::encode_png(image::crop(small.value(), image::Rect{sx - 40, sy - 20, 80, 40}));
    EXPECT_TRUE(png.ok());
    const auto dir = *pattern_session_dir(testing_support::kPatternId);
    EXPECT_TRUE(fs::create_dirs(dir).ok());
    const auto path = dir / ("anchor_" + std::to_string(recorded.x) + "_" + std::to_string(recorded.y) + ".png");
    EXPECT_TRUE(fs::write_file_atomic(path, std::string(png.value().begin(), png.value().end())).ok());
    return path;
  }

  platform::Platform bundle_;
};

// ---- Texts ------------------------------------------------------------------------------------

struct MatchCase {
  const char* candidate;
  const char* label;
  bool matches;
};

TEST(LabelMatch, ComparesTrimmedLowerCasedTextsAndContainsOnlyWithFiveBytes) {
  const MatchCase cases[] = {
      {"SAVE", "Save", true},
      {"Save file", "Save", false},  // the contained side has 4 bytes
      {"Save as…", "Save as", true},
      {"Export", "Export to PDF", true},
      {"OK button", "OK", false},
      {"save", "Save as", false},
      {"Print preview", "Print", true},
      {"Close", "Close window", true},
      {"  Save\t", "save", true},
      {"ÉDITER", "éditer", true},
      {"   ", "Save", false},
      {"", "Print", false},
      {"Printer", "", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(label_matches(c.candidate, c.label), c.matches) << "'" << c.candidate << "' vs '" << c.label << "'";
  }
}

TEST(FormatReal, WritesPlainShortestDecimals) {
  const std::pair<double, const char*> cases[] = {
      {512, "512"},        {512.5, "512.5"}, {0, "0"},
      {-3, "-3"},          {0.1, "0.1"},     {1e-7, "0.0000001"},
      {1.5e-5, "0.000015"}, {1e20, "100000000000000000000"}, {300.00000000000006, "300.00000000000006"},
      {-1234.25, "-1234.25"}, {2147483648.0, "2147483648"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(format_real(v), text) << v;
}

TEST(QuoteIdentity, EscapesWhatCannotBeShownAndNamesAMissingOne) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, R"("nothing")"},
      {"Save", R"("Save")"},
      {"Say \"hi\" \\ there", R"("Say \"hi\" \\ there")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"no\xc2\xa0" "break", R"("no\u{a0}break")"},
      {"zero\xe2\x80\x8bwidth", R"("zero\u{200b}width")"},
      {"line\xe2\x80\xa8sep", R"("line\u{2028}sep")"},
      {"private\xee\x80\x80", R"("private\u{e000}")"},
      {"café ünïcode", R"("café ünïcode")"},
      {"\xcc\x81" "accent", R"("\u{301}accent")"},  // a combining mark with nothing before it
      {"e\xcc\x81", "\"e\xcc\x81\""},
      {"it's", R"("it's")"},
  };
  for (const auto& [identity, quoted] : cases) EXPECT_EQ(quote_identity(identity), quoted) << quoted;

  const std::string shown = quote_identity(std::string(2000, 'x'));
  EXPECT_EQ(shown, "\"" + std::string(kMaxShownIdentity, 'x') + "\"…");
}

TEST(ChooseClickLabel, TakesTheStepsLabelThenTheRulesTarget) {
  store::BrainRule rule;
  EXPECT_EQ(choose_click_label(std::nullopt, rule), std::nullopt);
  rule.action_target = "Send";
  EXPECT_EQ(choose_click_label(std::nullopt, rule), "Send");
  EXPECT_EQ(choose_click_label(std::string("Save"), rule), "Save");
  EXPECT_EQ(choose_click_label(std::string(), rule), "");
}

TEST(OcrLabelTexts, CopiesTheTextsInOrder) {
  EXPECT_EQ(ocr_label_texts({{"File", 1, 2}, {"Edit", 3, 4}, {"File", 5, 6}}),
            (std::vector<std::string>{"File", "Edit", "File"}));
  EXPECT_TRUE(ocr_label_texts({}).empty());
}

// ---- Refusals -----------------------------------------------------------------------------------

TEST_F(PerformersTest, AClickWithoutIdentityIsRefusedWithNothingSent) {
  struct Case {
    std::vector<std::string> labels;  // smart_click_step's step labels; the first for click_label_verified
    double x, y, scale;
    const char* point;
  };
  const Case cases[] = {
      {{}, 512, 300, 1.0, "(512, 300)"},
      {{}, 341.5, 200, 1.5, "(512.25, 300)"},
      {{"  "}, 512, 300, 1.0, "(512, 300)"},
  };
  place_pointer({700, 20});
  for (const Case& c : cases) {
    const std::string error = std::string("Refused unsafe click: no identity recorded for the control at ") + c.point;
    const std::string line = std::string("⛔ REFUSED blind click at ") + c.point +
                             " — no recorded identity for this control. Not clicking something we never knew the name of.";
    Status s = smart_click_step(bundle_, desktop_memory(), human(), search(), click(c.labels, c.x, c.y),
                                testing_support::kPatternId, c.scale);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), error);
    EXPECT_TRUE(logged(line)) << c.point;
    if (!c.labels.empty()) {
      s = click_label_verified(bundle_, desktop_memory(), human(), search(), c.labels.front(), "Writer",
                               c.x * c.scale, c.y * c.scale, 1);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), error);
    }
  }
  EXPECT_TRUE(desktop_->injected_input().empty());
  EXPECT_EQ(desktop_->pointer(), (Point{700, 20}));
}

TEST_F(PerformersTest, AVerifiedClickIsRefusedWhenThePointShowsAnotherControl) {
  struct Case {
    std::optional<Element> there;  // what the point shows (none: bare desktop)
    bool debug;
    const char* found;
  };
  const Case cases[] = {
      {Element{.name = "OK button", .rect = {250, 150, 350, 250}}, false, R"("OK button")"},
      {Element{.name = "Say \"hi\"\\now\tplease", .rect = {250, 150, 350, 250}}, true, R"("Say \"hi\"\\now\tplease")"},
      {Element{.automation_id = "btnCancel", .name = "OK", .rect = {250, 150, 350, 250}}, true, R"("btnCancel")"},
      {Element{.name = "   ", .rect = {250, 150, 350, 250}}, true, R"("nothing")"},
      {std::nullopt, true, R"("nothing")"},
  };
  for (const Case& c : cases) {
    desktop_->clear_elements();
    if (c.there) desktop_->add_element(*c.there);
    if (c.debug) {
      bundle_.system->set_env("ORVELA_DEBUG", "1");
    } else {
      bundle_.system->unset_env("ORVELA_DEBUG");
    }
    const Status s =
        click_label_verified(bundle_, desktop_memory(), human(), search(), "OK", "Writer", 300.5, 200, 1);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), std::string("Refused unsafe click: expected 'OK' at (300.5, 200), found ") + c.found);
    EXPECT_TRUE(logged("⛔ REFUSED blind click at (300.5, 200) — the control there is not what was recorded."));
    EXPECT_EQ(logged(std::string("   ↳ expected 'OK', but found ") + c.found + " there now."), c.debug) << c.found;
  }
  EXPECT_TRUE(desktop_->injected_input().empty());
}

TEST_F(PerformersTest, AVerifiedClickAtTheOriginIsNotFound) {
  desktop_->add_element(Element{.name = "Start", .rect = {0, 0, 40, 40}});
  const Status s =
      click_label_verified(bundle_, desktop_memory(), human(), search(), "Start", "Writer", 0, 0, 1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Could not find element 'Start'");
  EXPECT_TRUE(logged("✓ Verified: 'Start' is still at (0, 0) — safe to click"));
  EXPECT_TRUE(desktop_->injected_input().empty());
}

TEST_F(PerformersTest, ASmartClickAtAPointChecksTheIdentityThere) {
  struct Case {
    std::optional<std::string> there;  // the name the point shows (none: bare desktop)
    bool clicks;
  };
  const Case cases[] = {
      {"Cancel", false},
      {"Print preview", false},  // the recorded label is "Print setup"
      {"print SETUP", true},
      {"Print setup dialog", true},
      {std::nullopt, true},
  };
  for (const Case& c : cases) {
    desktop_->clear_elements();
    desktop_->clear_injected_input();
    place_pointer({20, 20});
    if (c.there) desktop_->add_element(Element{.name = *c.there, .rect = {300, 200, 500, 400}});
    const Status s = smart_click_step(bundle_, desktop_memory(), human(), search(),
                                      click({"Print setup"}, 400, 300.5), testing_support::kPatternId);
    EXPECT_TRUE(logged("Accessibility missed 'Print setup', using coordinates (400, 300.5)"));
    if (c.clicks) {
      EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
      // The nearest whole pixel of (400, 300.5).
      EXPECT_EQ(buttons(), (std::vector<std::string>{"down 400,301", "up 400,301"})) << c.there.value_or("none");
    } else {
      ASSERT_FALSE(s.ok()) << *c.there;
      EXPECT_EQ(s.error(), "Refused unsafe click: expected 'Print setup' at (400, 300.5), found \"" + *c.there + "\"");
      EXPECT_TRUE(desktop_->injected_input().empty()) << *c.there;
    }
  }
  EXPECT_TRUE(logged("⛔ REFUSED blind click at (400, 300.5) — the control there is not what was recorded."));
}

TEST_F(PerformersTest, ASmartClickThatFindsNothingToClickIsNoSuccess) {
  place_pointer({20, 20});
  for (const auto& [x, y] : {std::pair<std::optional<double>, std::optional<double>>{std::nullopt, std::nullopt},
                             {0.0, 0.0}}) {
    const Status s = smart_click_step(bundle_, desktop_memory(), human(), search(), click({"Print"}, x, y),
                                      testing_support::kPatternId);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Could not find element 'Print'");
  }
  EXPECT_TRUE(logged("Accessibility missed 'Print', using coordinates (0, 0)"));
  EXPECT_TRUE(desktop_->injected_input().empty());
}

// ---- Clicks -------------------------------------------------------------------------------------

TEST_F(PerformersTest, ASmartClickGoesToTheElementFoundInTheWindowWithoutAskingThePoint) {
  const Point save = centre_of("Save");
  // Whatever the point would answer, an element found by its name is clicked.
  desktop_->add_element(Element{.name = "Something else", .rect = {save.x - 5, save.y - 5, save.x + 5, save.y + 5}});
  place_pointer({save.x - 400, save.y});
  const Status s = smart_click_step(bundle_, desktop_memory(), human(), search(), click({"Save"}, 10, 10),
                                    testing_support::kPatternId);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(logged("Accessibility found 'Save' at (" + std::to_string(save.x) + ", " + std::to_string(save.y) + ")"));
  const auto m = moves();
  ASSERT_EQ(m.size(), 51u);  // 400 px: 50 steps, and the last move again
  EXPECT_EQ(m.back(), save);
  const std::string at = std::to_string(save.x) + "," + std::to_string(save.y);
  EXPECT_EQ(buttons(), (std::vector<std::string>{"down " + at, "up " + at}));
  // The glide's last pause (120 / 50), the settle before the click, the hold.
  EXPECT_EQ(last_sleeps(3), (std::vector<int64_t>{2, 40, 40}));
}

TEST_F(PerformersTest, DoubleClicksFollowTheCountAndTheDesktop) {
  desktop_->add_element(Element{.name = "Recycle Bin", .rect = {300, 200, 500, 400}});
  struct Case {
    const char* title;
    uint32_t count;
    bool twice;
  };
  const Case cases[] = {
      {"Program Manager", 1, true},
      {"program manager", 0, true},
      {kElsewhere, 2, true},
      {kElsewhere, 1, false},
  };
  for (const Case& c : cases) {
    const std::string app = store::app_from_title(c.title);
    const std::vector<std::string> one{"down 400,300", "up 400,300"};
    const std::vector<std::string> two{"down 400,300", "up 400,300", "down 400,300", "up 400,300"};

    desktop_->clear_injected_input();
    place_pointer({400, 300});
    Status s =
        smart_click_step(bundle_, desktop_memory(), human(), search(),
                         click({"Recycle Bin"}, 400, 300, c.count, c.title), testing_support::kPatternId);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(buttons(), c.twice ? two : one) << c.title << " " << c.count;
    if (c.twice) {
      EXPECT_EQ(last_sleeps(4), (std::vector<int64_t>{40, 40, 80, 40}));
    } else {
      EXPECT_EQ(last_sleeps(2), (std::vector<int64_t>{40, 40}));
    }

    desktop_->clear_injected_input();
    s = click_label_verified(bundle_, desktop_memory(), human(), search(), "Recycle Bin", app, 400, 300,
                             c.count);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(moves(), (std::vector<Point>{{400, 300}}));
    EXPECT_EQ(buttons(), c.twice ? two : one) << c.title << " " << c.count;
    if (c.twice) {
      EXPECT_EQ(last_sleeps(4), (std::vector<int64_t>{100, 50, 90, 50}));
    } else {
      EXPECT_EQ(last_sleeps(2), (std::vector<int64_t>{100, 50}));
    }
  }
  EXPECT_TRUE(logged("✓ Verified: 'Recycle Bin' is still at (400, 300) — safe to click"));
}

TEST_F(PerformersTest, InputFailuresEndThePerformerWithTheInjectorsText) {
  desktop_->add_element(Element{.name = "Recycle Bin", .rect = {300, 200, 500, 400}});
  desktop_->set_failure(platform::sim::SimDesktop::Facility::injector, "input refused");
  // A pointer that cannot get to the target clicks nowhere else.
  Status s = smart_click_step(bundle_, desktop_memory(), human(), search(), click({"Recycle Bin"}, 400, 300),
                              testing_support::kPatternId);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Mouse move failed: input refused");
  s = click_label_verified(bundle_, desktop_memory(), human(), search(), "Recycle Bin", "Writer", 400, 300,
                           1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Mouse move failed: input refused");
  desktop_->set_failure(platform::sim::SimDesktop::Facility::injector, std::nullopt);

  // A bundle without an injector sends nothing either.
  bundle_.injector = nullptr;
  s = smart_click_step(bundle_, desktop_memory(), human(), search(), click({"Recycle Bin"}, 400, 300),
                       testing_support::kPatternId);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Mouse move failed: no input facility");
  s = click_label_verified(bundle_, desktop_memory(), human(), search(), "Recycle Bin", "Writer", 400, 300,
                           1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Mouse move failed: no input facility");
}

TEST_F(PerformersTest, AnInvokedControlIsActivatedWithoutMovingThePointer) {
  place_pointer({20, 20});
  Status s = smart_click_step(bundle_, desktop_memory(), human(), search(),
                              click({"Save"}, 400, 300, 1, "Untitled - Notes"), testing_support::kPatternId);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(logged("✓ UIA activated 'Save' natively (smart_click)"));
  s = click_label_verified(bundle_, desktop_memory(), human(), search(), "Save", "Notes", 400, 300, 1);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(logged("✓ UIA activated 'Save' natively (invoke)"));
  EXPECT_EQ(desktop_->invocations(), (std::vector<std::string>{"Untitled - Notes/save", "Untitled - Notes/save"}));
  EXPECT_TRUE(desktop_->injected_input().empty());
  EXPECT_EQ(desktop_->pointer(), (Point{20, 20}));
}

TEST_F(PerformersTest, OnTheDesktopOnlyThePhysicalClicksOfTheSmartClickAreDoubled) {
  // The desktop's icons offer no Invoke: activation clicks them where they are.
  load_scene(R"({
    "windows": [{"title": "Program Manager", "rect": [0, 0, 1920, 1040],
                 "controls": [{"type": "ListItem", "name": "Recycle Bin", "rect": [10, 10, 80, 80]}]}],
    "foreground": "Program Manager"
  })");
  desktop_->clear_injected_input();
  Status s =
      smart_click_step(bundle_, desktop_memory(), human(), search(),
                       click({"Recycle Bin"}, 50, 50, 1, "Program Manager"), testing_support::kPatternId);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(logged("✓ UIA activated 'Recycle Bin' natively (smart_click)"));
  EXPECT_EQ(buttons().size(), 2u);  // one click
  desktop_->clear_injected_input();
  s = click_label_verified(bundle_, desktop_memory(), human(), search(), "Recycle Bin", "Program Manager", 50,
                           50, 1);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(logged("✓ UIA activated 'Recycle Bin' natively (double)"));
  EXPECT_EQ(buttons().size(), 4u);  // two clicks
}

TEST_F(PerformersTest, AnAnchorMatchIsCheckedAgainstTheIdentityThere) {
  const Point save = centre_of("Save");
  // The click was recorded a little off the button's present place; its anchor shows the button.
  const Point recorded{save.x + 40, save.y + 25};
  const auto anchor = save_anchor(save, recorded);
  const auto matched = match_anchor_on_screen(bundle_, anchor, recorded.x, recorded.y);
  ASSERT_TRUE(matched.has_value());
  const std::string at = "(" + format_real(matched->first) + ", " + format_real(matched->second) + ")";
  const store::BehaviorStep step = click({"Print setup"}, recorded.x, recorded.y);

  // The button there is another control.
  Status s =
      smart_click_step(bundle_, desktop_memory(), human(), search(), step, testing_support::kPatternId);
  EXPECT_TRUE(logged("Anchor matched 'Print setup' at " + at));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Refused unsafe click: expected 'Print setup' at " + at + ", found \"save\"");
  EXPECT_TRUE(desktop_->injected_input().empty());

  // It names the label: clicked where the anchor was found.
  const platform::Point hit = platform::round_point(matched->first, matched->second);
  desktop_->add_element(Element{.name = "Print setup", .rect = {hit.x - 5, hit.y - 5, hit.x + 5, hit.y + 5}});
  s = smart_click_step(bundle_, desktop_memory(), human(), search(), step, testing_support::kPatternId);
  ASSERT_TRUE(s.ok()) << s.error();
  const std::string there = std::to_string(hit.x) + "," + std::to_string(hit.y);
  EXPECT_EQ(buttons(), (std::vector<std::string>{"down " + there, "up " + there}));

  // The window went far away: the recorded point, where nothing answers now.
  desktop_->clear_elements();
  desktop_->clear_injected_input();
  desktop_->set_rect(*window("Untitled - Notes"), Rect{100, 100, 700, 500});
  s = smart_click_step(bundle_, desktop_memory(), human(), search(), step, testing_support::kPatternId);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(logged("Anchor missed 'Print setup', using coordinates (" + std::to_string(recorded.x) + ", " +
                     std::to_string(recorded.y) + ")"));
  const std::string rec = std::to_string(recorded.x) + "," + std::to_string(recorded.y);
  EXPECT_EQ(buttons(), (std::vector<std::string>{"down " + rec, "up " + rec}));
}

// A control that had neither an element nor words is known by its anchor image alone: clicked
// where the anchor is found and nothing of the tree answers, never at the recorded point.
TEST_F(PerformersTest, AControlKnownByItsAnchorAloneIsClickedOnlyWhereTheAnchorIs) {
  const Point save = centre_of("Save");
  const Point recorded{save.x + 40, save.y + 25};
  const auto anchor = save_anchor(save, recorded);
  const auto matched = match_anchor_on_screen(bundle_, anchor, recorded.x, recorded.y);
  ASSERT_TRUE(matched.has_value());
  const platform::Point hit = platform::round_point(matched->first, matched->second);
  const std::string at = "(" + format_real(matched->first) + ", " + format_real(matched->second) + ")";
  const store::BehaviorStep step = click({}, recorded.x, recorded.y);

  // The anchor shows a control the tree names: not the picture that was pressed.
  Status s =
      smart_click_step(bundle_, desktop_memory(), human(), search(), step, testing_support::kPatternId);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Refused unsafe click: expected a control without a name at " + at + ", found \"save\"");
  EXPECT_TRUE(desktop_->injected_input().empty());

  // Nothing answers there: clicked where the anchor was found.
  desktop_->add_element(Element{.rect = {hit.x - 5, hit.y - 5, hit.x + 5, hit.y + 5}});
  s = smart_click_step(bundle_, desktop_memory(), human(), search(), step, testing_support::kPatternId);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(logged("Anchor matched the unnamed control at " + at));
  const std::string there = std::to_string(hit.x) + "," + std::to_string(hit.y);
  EXPECT_EQ(buttons(), (std::vector<std::string>{"down " + there, "up " + there}));

  // The window went far away: the anchor is not found, and the recorded point is not clicked.
  desktop_->clear_elements();
  desktop_->clear_injected_input();
  desktop_->set_rect(*window("Untitled - Notes"), Rect{100, 100, 700, 500});
  s = smart_click_step(bundle_, desktop_memory(), human(), search(), step, testing_support::kPatternId);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(desktop_->injected_input().empty());
}

// ---- Glide ------------------------------------------------------------------------------------

TEST_F(PerformersTest, TheGlideTakesStepsByDistanceAndPausesByDuration) {
  struct Case {
    double tx;
    uint64_t duration_ms;
    size_t moves;   // the last move to the target included
    int64_t pause;  // per step; -1: no pause at all
  };
  const Case cases[] = {
      {104.9, 0, 1, -1},     // below 5 px: one move
      {105, 0, 9, 15},       // 5 px: 8 steps, 120 / 8
      {105, 10000, 9, 16},   // 300 / 8 is held at 16
      {900, 0, 61, 2},       // 800 px: 60 steps, 120 / 60
      {900, 10000, 61, 5},   // 300 / 60
      {1900, 200, 61, 3},    // 1800 px: still 60 steps
      {340, 250, 31, 8},     // 240 px: 30 steps, 250 / 30
  };
  for (const Case& c : cases) {
    place_pointer({100, 100});
    clock_line_->clear_sleeps();
    ASSERT_TRUE(glide_pointer(bundle_, c.tx, 100.75, c.duration_ms).ok());
    const auto m = moves();
    ASSERT_EQ(m.size(), c.moves) << c.tx;
    EXPECT_EQ(m.back(), (Point{platform::round_pixel(c.tx), 101})) << "the nearest pixel";
    const auto sleeps = clock_line_->sleeps();
    if (c.pause < 0) {
      EXPECT_TRUE(sleeps.empty());
    } else {
      EXPECT_EQ(sleeps, std::vector<int64_t>(c.moves - 1, c.pause)) << c.tx;
      // Smoothstep: half-way in time is half-way in distance; the last step lands on the target.
      const size_t n = c.moves - 1;
      if (n % 2 == 0) {
        EXPECT_EQ(m[n / 2 - 1].x, platform::round_pixel(100 + (c.tx - 100) / 2)) << c.tx;
      }
      EXPECT_EQ(m[n - 1], m.back());
    }
  }
}

// ---- Element search ---------------------------------------------------------------------------

TEST_F(PerformersTest, OnlyTheFirstMatchingElementCountsAndItMustLieOnTheDesktop) {
  // Two elements named Save: the window's button, and a later one far off to the right.
  load_scene(R"({
    "windows": [
      {"title": "Untitled - Notes", "rect": [40000, 100, 600, 400],
       "controls": [{"type": "Button", "name": "Save", "rect": [10, 10, 100, 30]}]},
      {"title": "Book - Notes", "rect": [100, 100, 800, 600],
       "controls": [{"type": "Button", "name": "Save", "rect": [10, 10, 100, 30]},
                    {"type": "Button", "name": "Save", "rect": [10, 500, 100, 30]}]}
    ],
    "foreground": "Book - Notes"
  })");
  const auto labels = uia_collect_named_elements(platform_, desktop_memory(), search(), "Notes");
  ASSERT_EQ(labels.size(), 3u);  // the window itself, then the two buttons
  const Point first{labels[1].x, labels[1].y};
  const Point second{labels[2].x, labels[2].y};
  struct Case {
    Rect desktop;
    std::optional<Point> found;
    bool line;
  };
  const Case cases[] = {
      {Rect{0, 0, 1920, 1080}, first, false},
      {Rect{-1920, 0, 1920, 1080}, first, false},
      {Rect{0, first.y + 1, 1920, 1080}, std::nullopt, true},  // the first lies above: the second is not tried
      {Rect{first.x + 1, 0, 1920, 1080}, std::nullopt, true},
      {Rect{}, first, false},                                 // no metrics: the wide range
      {Rect{0, 0, 0, 1080}, first, false},
  };
  for (const Case& c : cases) {
    set_virtual_screen(c.desktop);
    EXPECT_EQ(find_label_in_window(bundle_, desktop_memory(), search(), "save", "Notes"), c.found);
    const std::string line = "UIA rejected offscreen coord (" + std::to_string(first.x) + "," +
                             std::to_string(first.y) + ") - desktop is " + std::to_string(c.desktop.width()) + "x" +
                             std::to_string(c.desktop.height()) + " at (" + std::to_string(c.desktop.left) + "," +
                             std::to_string(c.desktop.top) + ")";
    EXPECT_EQ(logged(line), c.line) << line;
  }
  EXPECT_NE(second, first);
  EXPECT_EQ(find_label_in_window(bundle_, desktop_memory(), search(), "Print", "Notes"), std::nullopt);

  // Without metrics, a centre beyond the wide range is nothing, and no line is printed.
  desktop_->focus(*window("Untitled - Notes"));
  set_virtual_screen(Rect{});
  const size_t lines = log_lines().size();
  EXPECT_EQ(find_label_in_window(bundle_, desktop_memory(), search(), "Save", "Notes"), std::nullopt);
  EXPECT_EQ(log_lines().size(), lines);
}

TEST_F(PerformersTest, AnOffScreenMatchSendsTheSmartClickToTheNextSource) {
  desktop_->set_screen_size(1000, 1080);  // the Save button lies right of the desktop
  const Status s = smart_click_step(bundle_, desktop_memory(), human(), search(), click({"Save"}, 0, 0),
                                    testing_support::kPatternId);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Could not find element 'Save'");
  EXPECT_TRUE(logged_containing("UIA rejected offscreen coord ("));
  EXPECT_TRUE(logged("Accessibility missed 'Save', using coordinates (0, 0)"));
}

}  // namespace
}  // namespace orvela::replay
