#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "recording/tracker.h"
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
    window_tracker_poll(platform::current(), *services_.desktop_memory, services_.recorder_state, *matcher_);
    ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(10)));
  }
  std::string last_title() {
    return services_.recorder_state->with([](RecorderState& s) { return s.last_window_title; });
  }

  Matches matches_;
  std::optional<TitleMatcher> matcher_;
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

// ---- Resolver -------------------------------------------------------------------------------------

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

}  // namespace
}  // namespace orvela::recording
