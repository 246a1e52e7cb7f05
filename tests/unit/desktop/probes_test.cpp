#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/icu_api.h"
#include "desktop/accessibility_worker.h"
#include "desktop/machine.h"
#include "desktop/accessibility_point.h"
#include "desktop_fixture.h"

namespace orvela::desktop {
namespace {

using Facility = platform::sim::SimDesktop::Facility;

class ProbeTest : public DesktopTest {};

// ---- DPI, sound device, primary screen --------------------------------------------------------------

TEST_F(ProbeTest, TheDpiIs96WhenTheScreenGivesNoSensibleValue) {
  struct Case {
    int32_t reported;
    uint32_t dpi;
  };
  for (const Case c : {Case{96, 96}, Case{120, 120}, Case{144, 144}, Case{0, 96}, Case{-5, 96}}) {
    desktop_->set_dpi(c.reported);
    EXPECT_EQ(current_dpi(platform::current()), c.dpi) << c.reported;
  }
  desktop_->set_dpi(120);
  desktop_->set_failure(Facility::capture, "no display server");
  EXPECT_EQ(current_dpi(platform::current()), 96u);
}

// A system facility whose sound device a test sets.
class SoundSystem final : public platform::System {
 public:
  explicit SoundSystem(Found<std::string> device) : device_(std::move(device)) {}
  std::optional<std::filesystem::path> profile_folder() override { return std::nullopt; }
  std::optional<std::string> env(const std::string&) override { return std::nullopt; }
  void set_env(const std::string&, const std::string&) override {}
  void unset_env(const std::string&) override {}
  Found<std::string> sound_device() override { return device_; }

 private:
  Found<std::string> device_;
};

TEST_F(ProbeTest, TheSoundDeviceIsTrimmedOrUnknown) {
  EXPECT_EQ(current_audio_device(platform::current()), "Simulated Audio Device");
  struct Case {
    Found<std::string> device;
    const char* name;
  };
  const Case cases[] = {
      {std::string("  Speakers (Realtek High Definition Audio)\r\n"),
       "Speakers (Realtek High Definition Audio)"},
      {std::string("\u00a0Headset\t"), "Headset"},
      {std::string(" \n "), "unknown"},
      {kNone, "unknown"},
      {Error{"the device list cannot be read"}, "unknown"},
  };
  for (const Case& c : cases) {
    platform_.system = std::make_shared<SoundSystem>(c.device);
    platform::install(platform_);
    EXPECT_EQ(current_audio_device(platform::current()), c.name);
  }
}

TEST_F(ProbeTest, ThePrimaryScreenSizeIsKeptFromTheFirstAnswer) {
  desktop_->set_failure(Facility::capture, "no display server");
  EXPECT_EQ(primary_screen_size(platform::current(), memory_), std::nullopt);
  desktop_->set_failure(Facility::capture, std::nullopt);
  desktop_->set_monitor_count(0);
  EXPECT_EQ(primary_screen_size(platform::current(), memory_), std::nullopt) << "no display: nothing, and nothing kept";
  desktop_->set_monitor_count(1);
  desktop_->set_screen_size(2560, 1440);
  EXPECT_EQ(primary_screen_size(platform::current(), memory_), (std::pair<uint32_t, uint32_t>{2560, 1440}));
  desktop_->set_screen_size(1280, 1024);
  desktop_->set_failure(Facility::capture, "gone");
  EXPECT_EQ(primary_screen_size(platform::current(), memory_), (std::pair<uint32_t, uint32_t>{2560, 1440}))
      << "a later change or failure is not seen";

  DesktopMemory other;
  EXPECT_EQ(primary_screen_size(platform::current(), other), std::nullopt) << "another memory measures for itself";
  desktop_->set_failure(Facility::capture, std::nullopt);
  EXPECT_EQ(primary_screen_size(platform::current(), other), (std::pair<uint32_t, uint32_t>{1280, 1024}));
  EXPECT_EQ(primary_screen_size(platform::current(), memory_), (std::pair<uint32_t, uint32_t>{2560, 1440}));
}

// ---- The target window ------------------------------------------------------------------------------

TEST_F(ProbeTest, TheTargetWindowIsRememberedInTheMemoryThatSawIt) {
  const platform::WindowHandle notes = desktop_->open_window(
      platform::WindowInfo{.title = "Untitled - Notes", .process_id = 4100, .visible = true});
  const platform::WindowHandle own = desktop_->open_window(
      platform::WindowInfo{.title = "Orvela", .process_id = desktop_->own_process_id(), .visible = true});
  DesktopMemory other;
  desktop_->focus(notes);
  EXPECT_EQ(target_window(platform::current(), memory_), notes);
  desktop_->focus(own);
  EXPECT_EQ(target_window(platform::current(), memory_), notes) << "the last other window stands in";
  EXPECT_EQ(foreground_window_title(platform::current(), memory_), "Untitled - Notes");
  EXPECT_EQ(target_window(platform::current(), other), std::nullopt) << "a memory that never saw it";
  memory_.forget_target_window();
  EXPECT_EQ(target_window(platform::current(), memory_), std::nullopt);
}

// ---- The identity at a point ------------------------------------------------------------------------

// An accessibility facility that answers from a function and records the points asked.
class ScriptedAccessibility final : public platform::Accessibility {
 public:
  using Answer = std::function<Found<platform::Element>(platform::Point)>;
  explicit ScriptedAccessibility(Answer answer) : answer_(std::move(answer)) {}
  Found<bool> focused_is_password() override { return false; }
  Found<platform::Element> element_at(platform::Point p) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      asked_.push_back(p);
    }
    return answer_(p);
  }
  std::vector<platform::Point> asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }

 private:
  Answer answer_;
  std::mutex mu_;
  std::vector<platform::Point> asked_;
};

platform::Element named(std::string id, std::string name) {
  platform::Element e;
  e.automation_id = std::move(id);
  e.name = std::move(name);
  return e;
}

class UiaPointTest : public ProbeTest {
 protected:
  void SetUp() override {
    ProbeTest::SetUp();
  }
  // A pool of the test's own with these options; the default one is generous: the answers here
  // come at once, and a loaded machine must not turn them late.
  void use(AccessibilityWorkerOptions options) {
    workers_ = std::make_unique<AccessibilityWorkers>(std::move(options));
  }
  static AccessibilityWorkerOptions point_timeout(std::chrono::milliseconds limit) {
    AccessibilityWorkerOptions o;
    o.point_timeout = limit;
    return o;
  }
  std::unique_ptr<AccessibilityWorkers> workers_ =
      std::make_unique<AccessibilityWorkers>(point_timeout(std::chrono::seconds(30)));
  std::shared_ptr<ScriptedAccessibility> script(ScriptedAccessibility::Answer answer) {
    auto a = std::make_shared<ScriptedAccessibility>(std::move(answer));
    platform_.accessibility = a;
    platform::install(platform_);
    return a;
  }
};

TEST_F(UiaPointTest, TheIdentityIsTheIdOrElseTheNameOfAtLeastTwoBytes) {
  struct Case {
    platform::Element element;
    std::optional<std::string> identity;
  };
  const Case cases[] = {
      {named("btnSave", "Save"), "btnSave"},
      {named("x", "OK"), "OK"},
      {named("  ", "  Print preview  "), "Print preview"},
      {named(" z ", " y "), std::nullopt},
      {named("", ""), std::nullopt},
      {named("é", ""), "é"},  // two bytes
  };
  for (const Case& c : cases) {
    script([&](platform::Point) -> Found<platform::Element> { return c.element; });
    EXPECT_EQ(uia_name_at_point(platform::current(), memory_, *workers_, 100, 100), c.identity)
        << c.element.automation_id;
  }
  script([](platform::Point) -> Found<platform::Element> { return kNone; });
  EXPECT_EQ(uia_name_at_point(platform::current(), memory_, *workers_, 100, 100), std::nullopt);
  script([](platform::Point) -> Found<platform::Element> { return Error{"bus gone"}; });
  EXPECT_EQ(uia_name_at_point(platform::current(), memory_, *workers_, 100, 100), std::nullopt);
}

TEST_F(UiaPointTest, APointInsideTheScreenIsAskedOnceAtItsWholePixels) {
  auto a = script([](platform::Point) -> Found<platform::Element> { return named("", "Cell"); });
  EXPECT_EQ(uia_name_at_point(platform::current(), memory_, *workers_, 100.9, -0.0),
            std::optional<std::string>("Cell"));
  EXPECT_EQ(uia_name_at_point(platform::current(), memory_, *workers_, 100.9, 100.2),
            std::optional<std::string>("Cell"));
  const auto asked = a->asked();
  // (100.9, -0.0) lies on the top edge: it is asked a second time inside.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], (platform::Point{100, 0}));
  EXPECT_EQ(asked[1], (platform::Point{100, 5}));
  EXPECT_EQ(asked[2], (platform::Point{100, 100}));
}

TEST_F(UiaPointTest, AtTheScreenEdgeAWindowButtonFoundInsideWins) {
  // The first display is 1920 × 1080.
  struct Case {
    const char* at_edge;   // the answer at the point itself
    const char* inside;    // the answer at the point moved inside
    const char* expected;  // nullptr: nothing
  };
  const Case cases[] = {
      {"Desktop", "Close", "Close"},
      {"Close window", "Minimize", "Close window"},
      {"Desktop", "Save", "Desktop"},
      {"", "Save", "Save"},
      {"Taskbar", "", "Taskbar"},
      {"Desktop", "Restore Down", "Restore Down"},
      {"Desktop", "MAXIMIZE", "MAXIMIZE"},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    auto a = script([&](platform::Point p) -> Found<platform::Element> {
      return named("", p.x == 1919 ? c.at_edge : c.inside);
    });
    const std::optional<std::string> got =
        uia_name_at_point(platform::current(), memory_, *workers_, 1919, 5);
    EXPECT_EQ(got, c.expected ? std::optional<std::string>(c.expected) : std::nullopt)
        << c.at_edge << " / " << c.inside;
    const auto asked = a->asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], (platform::Point{1914, 5}));
  }
}

TEST_F(UiaPointTest, PointsBeyondTheFirstDisplayAreAskedAgainInsideIt) {
  auto a = script([](platform::Point p) -> Found<platform::Element> {
    if (p.x > 1920 || p.y > 1080 || p.x < 0) return kNone;
    return named("", "Close");
  });
  EXPECT_EQ(uia_name_at_point(platform::current(), memory_, *workers_, 2500, 1500),
            std::optional<std::string>("Close"));
  EXPECT_EQ(uia_name_at_point(platform::current(), memory_, *workers_, -300, 500),
            std::optional<std::string>("Close"));
  const auto asked = a->asked();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[1], (platform::Point{1914, 1074}));
  EXPECT_EQ(asked[3], (platform::Point{5, 500}));
}

// Questions one after another are asked on one lasting thread, not on a thread each: the calls
// count on the thread that makes them.
TEST_F(UiaPointTest, QuestionAfterQuestionIsAskedOnOneLastingThread) {
  script([](platform::Point) -> Found<platform::Element> {
    thread_local int calls = 0;
    return named("", "call " + std::to_string(++calls));
  });
  std::vector<int> counts;
  for (int i = 0; i < 4; ++i) {
    const std::optional<std::string> got =
        uia_name_at_point(platform::current(), memory_, *workers_, 100, 100);
    ASSERT_TRUE(got.has_value());
    counts.push_back(std::stoi(got->substr(5)));
  }
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[0] + static_cast<int>(i));
}

// An accessibility facility whose answers wait for the test.
class HungAccessibility final : public platform::Accessibility {
 public:
  Found<bool> focused_is_password() override { return false; }
  Found<platform::Element> element_at(platform::Point) override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return released_; });
    return named("", "Too late");
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST_F(UiaPointTest, AHungApplicationGivesNothingAfterTheTimeLimit) {
  auto hung = std::make_shared<HungAccessibility>();
  platform_.accessibility = hung;
  platform::install(platform_);
  use(point_timeout(std::chrono::milliseconds(20)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(uia_name_at_point(platform::current(), memory_, *workers_, 100, 100), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  hung->release();  // the late answer is dropped
  EXPECT_EQ(kAccessibilityPointTimeout, std::chrono::milliseconds(100));
}

// A hung application holds the worker; once that call counts as stuck, the next question is asked
// on a fresh worker and answered.
TEST_F(UiaPointTest, AfterAHungApplicationALaterQuestionIsStillAnswered) {
  auto hung = std::make_shared<HungAccessibility>();
  platform_.accessibility = hung;
  platform::install(platform_);
  AccessibilityWorkerOptions options = point_timeout(std::chrono::milliseconds(20));
  options.stuck_limit = std::chrono::milliseconds(40);
  use(options);
  EXPECT_EQ(uia_name_at_point(platform::current(), memory_, *workers_, 100, 100), std::nullopt);
  // The later questions of the same pool are given far longer (the factor): a loaded machine must
  // not turn their prompt answers late.
  constexpr int kPatient = 1500;
  script([](platform::Point) -> Found<platform::Element> { return named("", "Cell"); });
  EXPECT_EQ(accessibility_identity_at_point(platform::current(), memory_, *workers_, 100, 100, kPatient).name,
            std::optional<std::string>("Cell"));
  hung->release();  // the stuck call ends; its answer is dropped
  EXPECT_EQ(accessibility_identity_at_point(platform::current(), memory_, *workers_, 100, 100, kPatient).name,
            std::optional<std::string>("Cell"));
}

// The limit is for the question, not for the worker's start: on a loaded machine a new thread may
// wait longer than the limit before it runs at all, and its prompt answer still counts.
TEST_F(UiaPointTest, AWorkerSlowToStartStillGivesItsAnswer) {
  script([](platform::Point) -> Found<platform::Element> { return named("", "Cell"); });
  AccessibilityWorkerOptions options = point_timeout(std::chrono::milliseconds(20));
  options.before_take = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
  use(std::move(options));
  EXPECT_EQ(uia_name_at_point(platform::current(), memory_, *workers_, 100, 100),
            std::optional<std::string>("Cell"));
}

// The text functions' library, loaded at its first use, is loaded by the worker's start: the first
// question's time limit does not pay for it.
TEST_F(UiaPointTest, TheWorkersStartLoadsTheTextLibraryBeforeTheFirstQuestion) {
  script([](platform::Point) -> Found<platform::Element> { return named("", "Cell"); });
  bool loaded_when_taken = false;
  AccessibilityWorkerOptions options = point_timeout(std::chrono::seconds(30));
  options.before_take = [&] { loaded_when_taken = icu_api::loaded(); };
  use(std::move(options));
  EXPECT_EQ(uia_name_at_point(platform::current(), memory_, *workers_, 100, 100),
            std::optional<std::string>("Cell"));
  EXPECT_TRUE(loaded_when_taken);
}

}  // namespace
}  // namespace orvela::desktop
