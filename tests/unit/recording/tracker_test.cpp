#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "recording/tracker.h"
#include "support/gated_clock.h"
#include "recording_fixture.h"
#include "support/helpers.h"

namespace orvela::recording {
namespace {

// ---- URL rule -------------------------------------------------------------------------------------

TEST(UrlOfTitle, OnlyTitlesThatBeginWithTheSchemeHaveAnAddress) {
  struct Case {
    const char* title;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"https://mail.example.com/inbox - Mail - Browser", "https://mail.example.com/inbox"},
      {"http://intranet/wiki", "http://intranet/wiki"},
      {"https://a.example - ", "https://a.example"},
      {"https://x-y.example/a-b", "https://x-y.example/a-b"},
      {"Inbox - https://mail.example.com - Browser", std::nullopt},
      {"HTTPS://SHOUT.EXAMPLE - Browser", std::nullopt},
      {"ftp://files.example - Browser", std::nullopt},
      {"https:/broken - x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(url_of_title(c.title), c.url) << c.title;
}

// ---- Title matcher --------------------------------------------------------------------------------

// A match action that records the titles it was given and can be held at a gate.
struct Matches {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> titles;
  std::set<std::thread::id> threads;
  bool hold = false;
  bool holding = false;  // a match waits at the gate

  TitleChanged action() {
    return [this](const std::string& title, const store::LastMatchSlot& slot) {
      std::unique_lock<std::mutex> lock(mu);
      titles.push_back(title);
      threads.insert(std::this_thread::get_id());
      holding = true;
      cv.notify_all();
      cv.wait(lock, [&] { return !hold; });
      holding = false;
      if (title == "throw") throw std::runtime_error("no patterns today");
      if (slot) slot->set(store::LastPatternMatch{"task of " + title, 0.5f});
    };
  }
  void wait_holding() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return holding; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    hold = false;
    cv.notify_all();
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mu);
    return titles;
  }
};

class TitleMatcherTest : public testing::DataFolderTest {};

TEST_F(TitleMatcherTest, ANewerTitleReplacesTheOneStillWaiting) {
  ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
  Matches m;
  m.hold = true;
  auto slot = make_shared_guarded<std::optional<store::LastPatternMatch>>();
  {
    TitleMatcher matcher(m.action(), slot);
    matcher.submit("Inbox - Mail");
    m.wait_holding();
    matcher.submit("Report - Word");
    matcher.submit("Budget - Excel");
    EXPECT_EQ(rt::background_work().in_progress(), 2u)
        << "the running match and the newest waiting title; the replaced one is done";
    m.release();
    ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(m.seen(), (std::vector<std::string>{"Inbox - Mail", "Budget - Excel"}));
    ASSERT_TRUE(slot->get().has_value());
    EXPECT_EQ(slot->get()->task, "task of Budget - Excel");
  }
  EXPECT_EQ(m.threads.size(), 1u) << "one lasting thread matches every title";
  EXPECT_EQ(m.threads.count(std::this_thread::get_id()), 0u) << "never on the tracker's thread";
}

TEST_F(TitleMatcherTest, AFailingMatchIsLoggedAndTheThreadGoesOn) {
  Matches m;
  TitleMatcher matcher(m.action(), nullptr);
  matcher.submit("throw");
  ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
  matcher.submit("Next - App");
  ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(m.seen(), (std::vector<std::string>{"throw", "Next - App"}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Background pattern match failed: no patterns today"}));
}

TEST_F(TitleMatcherTest, AWaitingTitleIsDroppedWhenTheMatcherGoes) {
  Matches m;
  m.hold = true;
  std::optional<TitleMatcher> matcher;
  matcher.emplace(m.action(), nullptr);
  matcher->submit("A");
  m.wait_holding();
  matcher->submit("B");
  EXPECT_EQ(rt::background_work().in_progress(), 2u);
  std::thread ender([&] { matcher.reset(); });
  // The waiting title is dropped at once; the running match is waited for.
  EXPECT_TRUE(testing::eventually([] { return rt::background_work().in_progress() == 1; }));
  m.release();
  ender.join();
  EXPECT_EQ(m.seen(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(rt::background_work().in_progress(), 0u);
}

// ---- Tracker --------------------------------------------------------------------------------------

class TrackerTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    matcher_.emplace(matches_.action(), nullptr);
  }
  void TearDown() override {
    matcher_.reset();
    RecordingTest::TearDown();
  }
  void poll() {
    window_tracker_poll(platform::current(), *services_.desktop_memory, services_.recorder_state, *matcher_, idle_);
    ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
  }
  std::string last_title() {
    return services_.recorder_state->with([](RecorderState& s) { return s.last_window_title; });
  }

  // The windows calls of one look.
  std::vector<std::string> calls_of_poll() {
    desktop_->clear_calls();
    poll();
    std::vector<std::string> calls;
    for (const std::string& c : desktop_->calls()) {
      if (c.starts_with("window") || c.starts_with("foreground")) calls.push_back(c);
    }
    return calls;
  }

  Matches matches_;
  std::optional<TitleMatcher> matcher_;
  IdleLook idle_;
};

TEST_F(TrackerTest, EachChangeOfTheForegroundTitleIsLoggedOnceAndMatched) {
  poll();  // no window in front: nothing
  open_app_window("Inbox - Mail");
  poll();  // not recording yet: nothing
  const auto dir = start();
  poll();
  poll();  // the same title: nothing
  clock_->advance(std::chrono::milliseconds(500));
  const platform::WindowHandle browser = open_app_window("https://bank.example/login - Browser");
  poll();
  // Another window with the same title counts as no change.
  open_app_window("https://bank.example/login - Browser");
  poll();
  clock_->advance(std::chrono::milliseconds(500));
  desktop_->set_title(browser, "Statement.pdf - Reader");
  desktop_->focus(browser);
  poll();
  EXPECT_EQ(lines_of(dir),
            (std::vector<std::string>{
                R"({"type":"WindowChange","title":"Inbox - Mail","url":null,"ts":1741944600000})",
                R"({"type":"WindowChange","title":"https://bank.example/login - Browser","url":"https://bank.example/login","ts":1741944600500})",
                R"({"type":"WindowChange","title":"Statement.pdf - Reader","url":null,"ts":1741944601000})"}));
  EXPECT_EQ(matches_.seen(),
            (std::vector<std::string>{"Inbox - Mail", "https://bank.example/login - Browser",
                                      "Statement.pdf - Reader"}));
}

TEST_F(TrackerTest, WithTheProgramsOwnWindowInFrontTheLastApplicationStays) {
  const auto dir = start();
  open_app_window("Orders - Excel");
  poll();
  open_app_window("Orvela", {0, 0, 720, 100}, platform::sim::SimDesktop::kOwnProcessId);
  poll();
  EXPECT_EQ(lines_of(dir).size(), 1u) << "clicking the recorder pill logs no window change";
  EXPECT_EQ(last_title(), "Orders - Excel");
}

TEST_F(TrackerTest, AStartEmptiesTheLastTitleSoTheFirstPollLogsIt) {
  open_app_window("Notes");
  const auto first = start();
  poll();
  ASSERT_TRUE(finish_session(services_, std::string("one")).ok());
  clock_->advance(std::chrono::seconds(2));
  const auto second = start();
  EXPECT_EQ(last_title(), "");
  poll();
  EXPECT_EQ(lines_of(second).size(), 1u);
  const std::vector<std::string> first_lines = lines_of(first);
  ASSERT_EQ(first_lines.size(), 2u) << "the window change and the stop's line";
  EXPECT_EQ(first_lines[1], R"({"type":"End","window":"Notes","kind":"normal"})");
}

// Between recordings a look costs one question when nothing changed in front, and still keeps the
// application window in front for the moments when one of ours is there.
TEST_F(TrackerTest, BetweenRecordingsALookAtAnUnchangedFrontAsksOnlyItsHandle) {
  const std::vector<std::string> handle_only{"foreground_handle"};
  const platform::WindowHandle mail = open_app_window("Inbox - Mail");
  const std::string read = "foreground_window";
  struct Step {
    const char* what;
    std::function<void()> act;
    bool reads_the_window;
    const platform::WindowHandle* kept;  // what the desktop memory holds afterwards
  };
  platform::WindowHandle notes = 0;
  const std::vector<Step> steps{
      {"the first look", [] {}, true, &mail},
      {"the same window again", [] {}, false, &mail},
      {"its title changed", [&] { desktop_->set_title(mail, "Draft - Mail"); }, false, &mail},
      {"one of ours in front",
       [&] { open_app_window("Orvela", {0, 0, 720, 100}, platform::sim::SimDesktop::kOwnProcessId); }, true,
       &mail},
      {"ours still in front", [] {}, false, &mail},
      {"another application", [&] { notes = open_app_window("Notes"); }, true, &notes},
      {"it again", [] {}, false, &notes},
      {"an untitled window", [&] { open_app_window(""); }, true, &notes},
      {"the untitled one again: read until it settles", [] {}, true, &notes},
  };
  for (const Step& step : steps) {
    step.act();
    const std::vector<std::string> calls = calls_of_poll();
    if (step.reads_the_window) {
      EXPECT_NE(std::find(calls.begin(), calls.end(), read), calls.end()) << step.what;
    } else {
      EXPECT_EQ(calls, handle_only) << step.what;
    }
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("window_title"); }),
              0)
        << step.what << ": no title is read between recordings";
    EXPECT_EQ(services_.desktop_memory->last_target_window(), *step.kept) << step.what;
  }
  EXPECT_TRUE(matches_.seen().empty());

  // A recording reads the title at every look.
  desktop_->focus(mail);
  const auto dir = start();
  for (int i = 0; i < 2; ++i) {
    const std::vector<std::string> calls = calls_of_poll();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "window_title " + std::to_string(mail)), calls.end());
  }
  EXPECT_EQ(lines_of(dir).size(), 1u);
  EXPECT_EQ(last_title(), "Draft - Mail");
}

// The tracker's pause: 500 ms while a recording runs; 5 s between recordings, ended 500 ms after a
// start.
TEST_F(TrackerTest, ThePauseBetweenRecordingsIsLongAndAStartEndsItAtTheNextStep) {
  struct Case {
    const char* what;
    bool recording;
    std::optional<int> start_at_ms;
    int ends_at_ms;
  };
  const Case cases[] = {
      {"between recordings", false, std::nullopt, 5000},
      {"while a recording runs", true, std::nullopt, 500},
      {"a start at 700 ms", false, 700, 1200},
      {"a start at once", false, 0, 500},
      {"a start at 4800 ms", false, 4800, 5300},
  };
  const std::shared_ptr<Clock> process_clock = orvela::clock();
  int64_t wall = testing::kTestStartNs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wall += 10 * int64_t{1000000000};  // a session folder of its own
    auto gated = std::make_shared<testing::GatedClock>(wall);
    set_clock(gated);
    if (c.recording) (void)start();
    std::atomic<int64_t> ended{-1};
    std::thread rest([&] {
      window_tracker_rest(services_.recorder_state);
      ended = gated->mono_ns();
    });
    ASSERT_TRUE(gated->wait_for_sleepers(1));
    for (int at = 0; at <= c.ends_at_ms; at += 100) {
      if (at > 0) gated->advance(std::chrono::milliseconds(100));
      if (c.start_at_ms == at) {
        // The start wakes the rest, which sleeps one step more.
        const int sleeps = gated->sleeps();
        (void)start();
        EXPECT_TRUE(testing::eventually([&] { return gated->sleeps() > sleeps && gated->sleepers() == 1; }));
      }
      if (at < c.ends_at_ms) continue;
      EXPECT_TRUE(testing::eventually([&] { return ended.load() >= 0; }));
    }
    if (ended.load() < 0) gated->advance(std::chrono::seconds(10));
    rest.join();
    EXPECT_EQ(ended.load(), int64_t{c.ends_at_ms} * 1000000);
    if (c.recording || c.start_at_ms) {
      ASSERT_TRUE(finish_session(services_, std::string("done")).ok());
    }
    ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
    set_clock(process_clock);
  }
}

// ---- Resolver -------------------------------------------------------------------------------------

// A clicked control is named when its application answers slowly (a machine whose processors are
// all busy), many times the limit of one question at a point; an application that does not answer
// at all still gives no name once the recorder's limit is over.
TEST_F(RecordingTest, TheResolverWaitsForASlowApplicationWithinItsLimit) {
  constexpr std::chrono::milliseconds kPointLimit{20};
  struct Case {
    const char* what;
    std::chrono::milliseconds delay;
    bool hang;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"an answer at once", std::chrono::milliseconds(0), false, "Save"},
      {"an answer 25 times the limit of one question later", kPointLimit * 25, false, "Save"},
      {"no answer", std::chrono::milliseconds(0), true, std::nullopt},
  };
  const auto workers = workers_with_point_timeout(kPointLimit);
  EXPECT_EQ(desktop::click_identity_limit(*workers), kPointLimit * desktop::kClickIdentityFactor);
  desktop_->add_element(platform::Element{.automation_id = "x", .name = "Save", .rect = {0, 0, 100, 100}});
  uint64_t press = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.hang) {
      desktop_->set_accessibility_hang(true);
    } else {
      desktop_->set_accessibility_delay(c.delay);
    }
    auto points = std::make_shared<rt::Channel<ClickPoint>>();
    auto resolved = make_shared_guarded<std::optional<ResolvedPress>>();
    points->send(ClickPoint{50, 50, ++press, nullptr});
    points->close();
    resolve_click_labels(installed_platform, services_.desktop_memory, workers, points, resolved);
    desktop_->set_accessibility_hang(false);
    desktop_->set_accessibility_delay(std::chrono::milliseconds(0));
    ASSERT_TRUE(resolved->get().has_value());
    EXPECT_EQ(resolved->get()->press_ts, press);
    EXPECT_EQ(resolved->get()->name, c.name);
    EXPECT_EQ(resolved->get()->target.has_value(), c.name.has_value());
  }
}

TEST_F(RecordingTest, TheResolverAnswersEachPressInOrderAndReturnsWhenTheChannelCloses) {
  const auto workers = workers_with_point_timeout(std::chrono::seconds(30));
  desktop_->add_element(platform::Element{.automation_id = "btnSave", .name = "Save", .rect = {0, 0, 100, 100}});
  desktop_->add_element(platform::Element{.automation_id = "x", .name = "OK", .rect = {200, 0, 300, 100}});
  auto points = std::make_shared<rt::Channel<ClickPoint>>();
  auto resolved = make_shared_guarded<std::optional<ResolvedPress>>();
  std::thread resolver(
      [&] { resolve_click_labels(installed_platform, services_.desktop_memory, workers, points, resolved); });
  points->send(ClickPoint{50, 50, 1, nullptr});
  points->send(ClickPoint{250, 50, 2, nullptr});
  points->send(ClickPoint{500, 500, 3, nullptr});
  points->close();
  resolver.join();
  ASSERT_TRUE(resolved->get().has_value());
  EXPECT_EQ(resolved->get()->press_ts, 3u) << "the latest answer replaces the earlier ones";
  EXPECT_EQ(resolved->get()->name, std::nullopt);

  auto one = std::make_shared<rt::Channel<ClickPoint>>();
  one->send(ClickPoint{250.9, 50, 7, nullptr});
  one->close();
  resolve_click_labels(installed_platform, services_.desktop_memory, workers, one, resolved);
  EXPECT_EQ(resolved->get()->press_ts, 7u);
  EXPECT_EQ(resolved->get()->name, std::optional<std::string>("OK"));
}

// ---- a press that opens a combo box's list --------------------------------------------------------

TEST(ComboOpenedByPress, OnlyAnItemFoundInAListThatWasNotOpenAtThePressStandsForItsComboBox) {
  const platform::PathStep pane{platform::control_type::kPane, 0, 1};
  const platform::PathStep combo{platform::control_type::kComboBox, 1, 3};
  const platform::PathStep other_combo{platform::control_type::kComboBox, 2, 3};
  const platform::PathStep menu{50009, 0, 1};
  const platform::PathStep item{platform::control_type::kMenuItem, 1, 3};
  const platform::PathStep button{platform::control_type::kButton, 0, 3};
  const auto at = [](std::vector<platform::PathStep> path, platform::WindowHandle window = 7) {
    return platform::ElementIdentity{platform::Element{}, std::move(path), window};
  };
  struct Case {
    const char* name;
    platform::ElementIdentity found;
    std::optional<platform::ElementIdentity> previous;
    std::optional<size_t> combo_levels;
  };
  const Case cases[] = {
      {"the first press, in a list", at({pane, combo, menu, item}), std::nullopt, 2},
      {"after a press elsewhere", at({pane, combo, menu, item}), at({pane, button}), 2},
      {"after a press on another combo box", at({pane, combo, menu, item}), at({pane, other_combo}), 2},
      {"after a press in another window", at({pane, combo, menu, item}), at({pane, combo}, 8), 2},
      {"after the press that opened the list", at({pane, combo, menu, item}), at({pane, combo}), std::nullopt},
      {"after a press on an item of the list", at({pane, combo, menu, item}), at({pane, combo, menu, item}),
       std::nullopt},
      {"not in a combo box's list", at({pane, button}), std::nullopt, std::nullopt},
      {"the combo box itself", at({pane, combo}), std::nullopt, std::nullopt},
      {"no window", at({pane, combo, menu, item}, 0), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(combo_opened_by_press(c.found, c.previous), c.combo_levels) << c.name;
  }
}

}  // namespace
}  // namespace orvela::recording
