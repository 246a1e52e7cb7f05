// Telling a person's input from the replay's own: the own-input window, the hook thread on the
// simulated desktop's input hook, and check_human_takeover.
#include "base/time.h"
#include "replay/takeover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "focus_fixture.h"
#include "support/helpers.h"
#include "store/data_dir.h"

namespace orvela::replay {
namespace {

using platform::InputEvent;
using platform::KeyEvent;
using platform::MouseEvent;
using platform::PointerButton;
using sim_run::SimRunTest;
using std::chrono::milliseconds;

constexpr const char* kInstalledLine = "P14: human-input detection hooks installed";
constexpr const char* kRemovedLine = "P14: human-input detection hooks removed";

class TakeoverTest : public SimRunTest {
 protected:
  void TearDown() override {
    human().stop_hooks();
    human().join_hook_threads();
    SimRunTest::TearDown();
  }
  void start_hooks() {
    ASSERT_TRUE(human().start_hooks(platform_).ok());
    EXPECT_EQ(desktop_->hook_count(), 1u) << "installed before start_hooks answers";
  }
  size_t lines(const char* text) {
    const auto l = log();
    return static_cast<size_t>(std::count(l.begin(), l.end(), std::string(text)));
  }
  static MouseEvent button(PointerButton b, bool down) {
    return MouseEvent{.kind = down ? MouseEvent::Kind::button_down : MouseEvent::Kind::button_up, .button = b};
  }
};

// Inside the own-input window the person's press takes nothing over, but it is the person's
// input all the same: a run's input pauses for it. Injected input is neither.
TEST_F(TakeoverTest, ThePersonsInputInsideTheOwnInputWindowStillCountsForThePause) {
  start_hooks();
  human().stamp_own_input();
  desktop_->play(button(PointerButton::left, true));
  EXPECT_EQ(human().last_human_input_ms.load(), 0u) << "blinded for the takeover";
  EXPECT_FALSE(human().take_takeover());
  EXPECT_EQ(human().last_person_input_ms.load(), now_ms());
  EXPECT_TRUE(human().recent_person_input(2000));
  EXPECT_FALSE(human().recent_human_input(2000));

  human().last_person_input_ms.store(0);
  ASSERT_TRUE(desktop_->send_button(PointerButton::left, false).ok());
  EXPECT_EQ(human().last_person_input_ms.load(), 0u) << "injected input is not the person's";
  EXPECT_FALSE(human().recent_person_input(2000));
}

TEST_F(TakeoverTest, OwnInputBlindsTheHooksForLessThan400Ms) {
  struct Case {
    int64_t after_ms;
    bool within;
  };
  for (const Case c : {Case{0, true}, Case{300, true}, Case{399, true}, Case{400, false}, Case{450, false}}) {
    SCOPED_TRACE(c.after_ms);
    human().stamp_own_input();
    EXPECT_EQ(human().last_own_input_ms.load(), now_ms());
    clock_->advance(milliseconds(c.after_ms));
    EXPECT_EQ(human().within_own_input_window(), c.within);
  }
  // A stamp that lies ahead counts as made just now.
  human().last_own_input_ms.store(now_ms() + 5000);
  EXPECT_TRUE(human().within_own_input_window());
}

TEST_F(TakeoverTest, APersonsInputIsCountedAndOnlyPressesAndKeysTakeOver) {
  start_hooks();
  struct Case {
    const char* label;
    InputEvent event;
    bool takes_over;
  };
  const Case cases[] = {
      {"move", MouseEvent{.kind = MouseEvent::Kind::move, .at = {40, 50}}, false},
      {"wheel", MouseEvent{.kind = MouseEvent::Kind::wheel, .wheel_y = 120}, false},
      {"left up", button(PointerButton::left, false), false},
      {"x1 down", button(PointerButton::x1, true), false},
      {"left down", button(PointerButton::left, true), true},
      {"right down", button(PointerButton::right, true), true},
      {"middle down", button(PointerButton::middle, true), true},
      // A key held since before the run: its release alone counts.
      {"key up", KeyEvent{.vk = 'A', .down = false}, true},
      {"key down", KeyEvent{.vk = platform::vk::kEscape, .down = true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clock_->advance(milliseconds(10));
    desktop_->play(c.event);
    EXPECT_EQ(human().last_human_input_ms.load(), now_ms());
    EXPECT_EQ(human().take_takeover(), c.takes_over);
  }
  // The injector's input carries the injected flag: the hooks leave it alone, stamped or not.
  const uint64_t last = human().last_human_input_ms.load();
  clock_->advance(milliseconds(1000));
  ASSERT_TRUE(desktop_->move_pointer({300, 300}).ok());
  ASSERT_TRUE(desktop_->send_button(PointerButton::left, true).ok());
  ASSERT_TRUE(desktop_->send_button(PointerButton::left, false).ok());
  ASSERT_TRUE(desktop_->send_key('B', true).ok());
  ASSERT_TRUE(desktop_->send_key('B', false).ok());
  EXPECT_EQ(human().last_human_input_ms.load(), last);
  EXPECT_FALSE(human().take_takeover());
}

TEST_F(TakeoverTest, APressRightAfterOwnInputIsIgnoredAndOneLaterCounts) {
  start_hooks();
  human().stamp_own_input();
  clock_->advance(milliseconds(300));
  desktop_->play(button(PointerButton::left, true));
  EXPECT_EQ(human().last_human_input_ms.load(), 0u);
  EXPECT_FALSE(human().take_takeover());
  clock_->advance(milliseconds(150));
  desktop_->play(button(PointerButton::left, true));
  EXPECT_EQ(human().last_human_input_ms.load(), now_ms());
  EXPECT_TRUE(human().take_takeover());
}

TEST_F(TakeoverTest, ASecondStartKeepsTheRunningThreadAndStopRemovesTheHook) {
  start_hooks();
  const uint64_t id = human().hook_thread_id.load();
  EXPECT_NE(id, 0u);
  clock_->advance(milliseconds(20));
  desktop_->play(MouseEvent{.kind = MouseEvent::Kind::move, .at = {5, 5}});
  const uint64_t seen = human().last_human_input_ms.load();
  ASSERT_NE(seen, 0u);

  EXPECT_TRUE(human().start_hooks(platform_).ok());
  EXPECT_EQ(human().hook_thread_id.load(), id);
  EXPECT_EQ(human().last_human_input_ms.load(), seen);
  EXPECT_EQ(desktop_->hook_count(), 1u);

  human().stop_hooks();
  human().join_hook_threads();
  EXPECT_FALSE(human().hooks_active.load());
  EXPECT_EQ(desktop_->hook_count(), 0u);
  EXPECT_EQ(human().hook_thread_id.load(), 0u);
  EXPECT_EQ(human().last_human_input_ms.load(), seen);  // kept after the thread ended
  EXPECT_EQ(lines(kInstalledLine), 1u);
  EXPECT_EQ(lines(kRemovedLine), 1u);

  // A later run starts a fresh thread and forgets the last input.
  start_hooks();
  EXPECT_NE(human().hook_thread_id.load(), 0u);
  EXPECT_EQ(human().last_human_input_ms.load(), 0u);
}

// A run that could not pause for the person is not started: a hook that cannot be installed is a
// failed start, with nothing left running; one that fails later makes the hook unhealthy.
TEST_F(TakeoverTest, AHookThatCannotBeInstalledFailsTheStartAndALostOneIsUnhealthy) {
  desktop_->set_failure(platform::sim::SimDesktop::Facility::input_hook, "no hooks here");
  const Status failed = human().start_hooks(platform_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "the input hook cannot be installed: no hooks here");
  EXPECT_FALSE(human().hooks_active.load());
  EXPECT_EQ(human().hook_thread_id.load(), 0u);
  EXPECT_EQ(lines(kInstalledLine), 0u);
  EXPECT_TRUE(human().hook_healthy()) << "no hook is wanted";

  desktop_->set_failure(platform::sim::SimDesktop::Facility::input_hook, std::nullopt);
  start_hooks();
  EXPECT_TRUE(human().hook_healthy());
  desktop_->set_failure(platform::sim::SimDesktop::Facility::input_hook, "the hook went away");
  EXPECT_FALSE(human().hook_healthy());
  EXPECT_FALSE(human().start_hooks(platform_).ok()) << "a second start answers the running hook's health";
  desktop_->set_failure(platform::sim::SimDesktop::Facility::input_hook, std::nullopt);
  human().stop_hooks();
  human().join_hook_threads();
  EXPECT_EQ(lines(kRemovedLine), 1u);
  EXPECT_TRUE(human().hook_healthy());
}

// An input's values are its own, and its hook thread ends with it.
TEST_F(TakeoverTest, EachInputKeepsItsOwnValuesAndItsHookEndsWithIt) {
  auto other = std::make_unique<HumanInput>();
  ASSERT_TRUE(other->start_hooks(platform_).ok());
  EXPECT_EQ(desktop_->hook_count(), 1u);
  desktop_->play(KeyEvent{.vk = 'Q', .down = true});
  EXPECT_EQ(other->last_human_input_ms.load(), now_ms());
  EXPECT_TRUE(other->take_takeover());
  EXPECT_EQ(human().last_human_input_ms.load(), 0u);
  EXPECT_FALSE(human().take_takeover());
  other.reset();
  EXPECT_EQ(desktop_->hook_count(), 0u);
  EXPECT_EQ(lines(kRemovedLine), 1u);
}

TEST_F(TakeoverTest, CheckHumanTakeoverTakesTheFlagOnce) {
  ipc::CommandTable table;
  register_takeover_commands(table, human_);
  start_hooks();
  desktop_->play(KeyEvent{.vk = 'Q', .down = true});
  for (const char* expected : {"true", "false"}) {
    const ipc::Reply r = orvela::testing::call_command(table, "check_human_takeover");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, expected);
  }
}

}  // namespace
}  // namespace orvela::replay
