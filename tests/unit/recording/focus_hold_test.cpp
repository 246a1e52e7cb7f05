// Key presses right after a click or a focus-moving key wait for the focus that these lead to, on
// an accessibility facility that the test drives: it announces a focus, or lets the limit pass.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/json/value.h"
#include "platform/sim/sim_keys.h"
#include "recording/focus_hold.h"
#include "recording/listener.h"
#include "recording_fixture.h"

namespace orvela::recording {
namespace {

using platform::KeyEvent;
using platform::MouseEvent;
using platform::PointerButton;

// The focus as a toolkit tells it: what focused_is_password knows from the last focus event, what
// focused_element answers when asked, and the count of focus events. A wait for a focus event
// blocks until the test announces one or lets the limit pass (which moves the virtual clock).
class FakeFocus final : public platform::Accessibility {
 public:
  explicit FakeFocus(std::shared_ptr<VirtualClock> clock) : clock_(std::move(clock)) {}

  Found<bool> focused_is_password() override {
    std::lock_guard<std::mutex> lock(mu_);
    return announced_password_;
  }
  Found<platform::Element> focused_element() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++asked_;
    if (ask_error_) return err(*ask_error_);
    if (nothing_focused_) return kNone;
    return platform::Element{.name = "field", .is_password = actual_password_};
  }
  Found<platform::Element> element_at(platform::Point) override { return kNone; }
  uint64_t focus_changes() override {
    std::lock_guard<std::mutex> lock(mu_);
    return changes_;
  }
  bool wait_focus_change(uint64_t seen, std::chrono::milliseconds limit) override {
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t interrupts = interrupts_;
    cv_.wait(lock, [&] { return changes_ > seen || limit_passes_ > 0 || interrupts_ != interrupts; });
    if (changes_ > seen) return true;
    if (interrupts_ != interrupts) return false;
    --limit_passes_;
    clock_->advance(limit);
    return false;
  }

  // The focus moves to an element; with `announce` its focus event comes too.
  void move_focus(bool password, bool announce) {
    std::lock_guard<std::mutex> lock(mu_);
    actual_password_ = password;
    if (announce) {
      announced_password_ = password;
      ++changes_;
    }
    cv_.notify_all();
  }
  void pass_limit() {
    std::lock_guard<std::mutex> lock(mu_);
    ++limit_passes_;
    cv_.notify_all();
  }
  // Ends the waits under way without a focus, and without time passing.
  void interrupt() {
    std::lock_guard<std::mutex> lock(mu_);
    ++interrupts_;
    cv_.notify_all();
  }
  void fail_asks(std::optional<std::string> error) {
    std::lock_guard<std::mutex> lock(mu_);
    ask_error_ = std::move(error);
  }
  void focus_nothing(bool nothing) {
    std::lock_guard<std::mutex> lock(mu_);
    nothing_focused_ = nothing;
  }
  int asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }

 private:
  std::shared_ptr<VirtualClock> clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t changes_ = 0;
  bool announced_password_ = false;
  bool actual_password_ = false;
  int limit_passes_ = 0;
  bool nothing_focused_ = false;
  uint64_t interrupts_ = 0;
  std::optional<std::string> ask_error_;
  int asked_ = 0;
};

class FocusHoldTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    focus_ = std::make_shared<FakeFocus>(clock_);
    platform_.accessibility = focus_;
    platform::install(platform_);
    hold_ = std::make_shared<FocusHold>(services_.recorder_state, &installed_platform);
    auto hook = install_input_hook(HookShared{nullptr, services_.recorder_state, nullptr, hold_, &installed_platform});
    ASSERT_TRUE(hook.ok());
    hook_ = hook.value();
  }
  void TearDown() override {
    (void)desktop_->uninstall_hook(hook_);
    hold_.reset();
    RecordingTest::TearDown();
  }

  void key(uint32_t vk) {
    desktop_->play(KeyEvent{.vk = vk, .down = true});
    desktop_->play(KeyEvent{.vk = vk, .down = false});
  }
  void click() {
    desktop_->play(MouseEvent{.kind = MouseEvent::Kind::button_down, .button = PointerButton::left, .at = {50, 50}});
    desktop_->play(MouseEvent{.kind = MouseEvent::Kind::button_up, .button = PointerButton::left, .at = {50, 50}});
  }
  void scroll() {
    desktop_->play(MouseEvent{.kind = MouseEvent::Kind::wheel, .at = {50, 50}, .wheel_y = 120});
  }
  size_t held() {
    return services_.recorder_state->with([](RecorderState& s) { return s.held.size(); });
  }
  // Waits for the hold's thread to judge what is held, down to `left` lines (bounded: a failure,
  // not a hang).
  void settle(size_t left = 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (held() > left && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_LE(held(), left) << "the held keys were not judged";
  }

  std::shared_ptr<FakeFocus> focus_;
  std::shared_ptr<FocusHold> hold_;
  platform::HookId hook_ = 0;
};

// What a person does, and what the desktop tells meanwhile.
struct Step {
  enum Kind { key, click, scroll, after_ms, focus_event, focus_silent, limit_passes, ask_fails, nothing_focused, settle } kind;
  uint32_t vk = 0;          // key
  bool password = false;    // focus_event, focus_silent: the element that gets the focus
  int ms = 0;               // after_ms; settle: the lines left held
};

Step press_key(uint32_t vk) { return {Step::key, vk}; }
Step after_ms(int ms) { return {Step::after_ms, 0, false, ms}; }
Step focus_event(bool password) { return {Step::focus_event, 0, password}; }
Step focus_silent(bool password) { return {Step::focus_silent, 0, password}; }
constexpr uint32_t kTab = 9;

TEST_F(FocusHoldTest, KeysAfterAClickOrAFocusMovingKeyAreJudgedByTheFocusTheyLeadTo) {
  const std::string locked = "🔒 Password field focused — keystrokes will NOT be recorded";
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // Each line: its kind, key and time after the case began.
    std::vector<std::string> lines;
    std::vector<std::string> log;
    int asked = 0;  // how often the focused element was asked for
  };
  const Case cases[] = {
      {"a key at 0 ms after Tab into a password field is dropped",
       {press_key('N'), after_ms(5), press_key(kTab), press_key('S'), press_key('E'), focus_event(true), {Step::settle}},
       {"Key n +0", "Key Tab +5"},
       {locked}},
      {"keys after Tab into a normal field keep their time stamps and their place",
       {press_key('A'), after_ms(5), press_key(kTab), press_key('B'), after_ms(1), {Step::scroll}, press_key('C'), after_ms(2),
        focus_event(false), {Step::settle}, after_ms(1), press_key('D')},
       {"Key a +0", "Key Tab +5", "Key b +5", "Scroll +6", "Key c +6", "Key d +9"},
       {}},
      {"a key right after a click into a password field is dropped, the click stays",
       {after_ms(3), {Step::click}, press_key('X'), {Step::scroll}, focus_event(true), {Step::settle}},
       {"Click +3", "Scroll +3"},
       {locked}},
      {"a key right after a click into a normal field is recorded",
       {{Step::click}, press_key('X'), focus_event(false), {Step::settle}},
       {"Click +0", "Key x +0"},
       {}},
      {"no focus event within the limit: the focused element is asked for",
       {press_key(kTab), press_key('Q'), focus_silent(true), {Step::limit_passes}, {Step::settle}},
       {"Key Tab +0"},
       {locked},
       1},
      {"no focus event within the limit, a normal field",
       {press_key(kTab), press_key('Q'), focus_silent(false), {Step::limit_passes}, {Step::settle}},
       {"Key Tab +0", "Key q +0"},
       {},
       1},
      {"asking fails: the key is dropped",
       {press_key(kTab), press_key('Q'), {Step::ask_fails}, {Step::limit_passes}, {Step::settle}},
       {"Key Tab +0"},
       {"🔒 Password field check failed (no accessibility bus) — keystrokes will NOT be recorded"},
       1},
      {"no element has the focus when asked: the key is dropped",
       {press_key(kTab), press_key('Q'), {Step::nothing_focused}, {Step::limit_passes}, {Step::settle}},
       {"Key Tab +0"},
       {"🔒 Password field check failed (no element has the focus) — keystrokes will NOT be recorded"},
       1},
      {"a focus event before the key: judged at once",
       {press_key(kTab), focus_event(false), press_key('Q')},
       {"Key Tab +0", "Key q +0"},
       {}},
      {"the limit passed before the key: judged at once",
       {press_key(kTab), after_ms(200), press_key('Q')},
       {"Key Tab +0", "Key q +200"},
       {}},
      {"Tab out of a password field and back: each burst waits for its own focus",
       {press_key(kTab), press_key('A'), press_key(kTab), press_key('B'), focus_event(false), {Step::settle, 0, false, 1},
        focus_event(true), {Step::settle}},
       {"Key Tab +0", "Key a +0", "Key Tab +0"},
       {locked}},
      {"the stop judges what is held by the focus asked for at once",
       {press_key(kTab), press_key('Q'), focus_silent(true)},
       {"Key Tab +0"},
       {locked},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_->advance(std::chrono::seconds(1));  // a session folder of its own
    focus_->move_focus(false, true);
    focus_->fail_asks(std::nullopt);
    focus_->focus_nothing(false);
    services_.recorder_state->with([](RecorderState& s) {
      s.password_check_ms = 0;
      s.password_field_focused = false;
      s.password_check_unknown = false;
    });
    const int asked_before = focus_->asked();
    const std::filesystem::path dir = start();
    const uint64_t t0 = now();
    const size_t log_before = log_lines().size();
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::key: key(s.vk); break;
        case Step::click: click(); break;
        case Step::scroll: scroll(); break;
        case Step::after_ms: clock_->advance(std::chrono::milliseconds(s.ms)); break;
        case Step::focus_event: focus_->move_focus(s.password, true); break;
        case Step::focus_silent: focus_->move_focus(s.password, false); break;
        case Step::limit_passes: focus_->pass_limit(); break;
        case Step::ask_fails: focus_->fail_asks("no accessibility bus"); break;
        case Step::nothing_focused: focus_->focus_nothing(true); break;
        case Step::settle: settle(static_cast<size_t>(s.ms)); break;
      }
    }
    ASSERT_TRUE(finish_session(services_, std::string("t")).ok());
    focus_->interrupt();
    std::vector<std::string> lines;
    for (const std::string& l : lines_of(dir)) {
      const json::Value v = json::parse(l).value();
      if (v.find("type")->as_string() == "End") continue;  // the stop's own line
      std::string line = v.find("type")->as_string();
      if (const json::Value* k = v.find("key")) line += " " + k->as_string();
      line += " +" + std::to_string(v.find("ts")->as_u64() - t0);
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
    const std::vector<std::string> all = log_lines();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(log_before), all.end()), c.log);
    EXPECT_EQ(focus_->asked() - asked_before, c.asked);
  }
}

}  // namespace
}  // namespace orvela::recording
