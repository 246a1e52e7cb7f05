// Key presses after a click, a focus-moving key or a change of the window in front wait for the
// focus that the input went to, on an accessibility facility that the test drives as a toolkit
// tells the focus: it announces an element some milliseconds after the focus moved (or never), and
// until then answers for the element announced last, asked or not. The windows are the simulated
// desktop's: a sign-in window, a portal window, and a browser whose application shows no tree.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "base/json/value.h"
#include "platform/input.h"
#include "recording/focus_hold.h"
#include "recording/listener.h"
#include "recording_fixture.h"
#include "support/helpers.h"

namespace orvela::recording {
namespace {

using platform::KeyEvent;
using platform::MouseEvent;
using platform::PointerButton;
using platform::Rect;

// The elements of the world, by reference.
struct FakeElement {
  platform::ElementRef ref;
  uint32_t pid;
  Rect rect;
  bool password = false;
  int32_t type = platform::control_type::kEdit;
  bool multiline = false;
};

constexpr uint32_t kBank = 100;    // "Sign in - Bank"
constexpr uint32_t kPortal = 200;  // "Login - Portal"
constexpr uint32_t kBrowser = 300;  // "News - Browser": no tree
constexpr Rect kBankRect{0, 0, 800, 600};
constexpr Rect kPortalRect{900, 0, 1700, 600};
constexpr Rect kBrowserRect{0, 650, 800, 1000};

enum Ref : platform::ElementRef { kName = 1, kPassword, kNotes, kMenuItem, kUser = 11, kPortalPassword };

const FakeElement kElements[] = {
    {kName, kBank, {20, 20, 300, 50}},
    {kPassword, kBank, {20, 80, 300, 110}, true},
    {kNotes, kBank, {20, 150, 300, 300}, false, platform::control_type::kEdit, true},
    {kMenuItem, kBank, {400, 20, 500, 40}, false, platform::control_type::kMenuItem},
    {kUser, kPortal, {920, 20, 1200, 50}},
    {kPortalPassword, kPortal, {920, 80, 1200, 110}, true},
};

const FakeElement* element(platform::ElementRef ref) {
  for (const FakeElement& e : kElements) {
    if (e.ref == ref) return &e;
  }
  return nullptr;
}

platform::Element to_element(const FakeElement& e) {
  platform::Element out;
  out.ref = e.ref;
  out.name = "e" + std::to_string(e.ref);
  out.control_type = e.type;
  out.rect = e.rect;
  out.is_password = e.password;
  out.process_id = e.pid;
  out.multiline = e.multiline;
  return out;
}

// The focus as a toolkit tells it over the accessibility bus: the element announced last (none: no
// element has the focus), what focused_is_password and focused_element answer until the next
// announcement. Time passes when the test says so; a wait for a focus event ends at an
// announcement or when the time it may wait has passed.
class FakeFocus final : public platform::Accessibility {
 public:
  explicit FakeFocus(std::shared_ptr<VirtualClock> clock) : clock_(std::move(clock)) {}

  Found<bool> focused_is_password() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (announced_ == 0) return kNone;
    return element(announced_)->password;
  }
  Found<platform::Element> focused_element() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++asked_;
    if (announced_ == 0) return kNone;
    return to_element(*element(announced_));
  }
  Found<platform::Element> element_at(platform::Point p) override {
    for (const FakeElement& e : kElements) {
      if (p.x >= e.rect.left && p.x < e.rect.right && p.y >= e.rect.top && p.y < e.rect.bottom) return to_element(e);
    }
    return kNone;
  }
  uint64_t focus_changes() override {
    std::lock_guard<std::mutex> lock(mu_);
    return changes_;
  }
  bool wait_focus_change(uint64_t seen, std::chrono::milliseconds limit) override {
    std::unique_lock<std::mutex> lock(mu_);
    const int64_t end = clock_->mono_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    const uint64_t interrupts = interrupts_;
    const auto done = [&] { return changes_ > seen || clock_->mono_ns() >= end || interrupts_ != interrupts; };
    while (!done()) {
      waiting_ = generation_;
      idle_.notify_all();
      cv_.wait(lock);
    }
    waiting_.reset();
    return changes_ > seen;
  }

  // An element is announced as having the focus (0: the focus left every element).
  void announce(platform::ElementRef ref) {
    std::lock_guard<std::mutex> lock(mu_);
    announced_ = ref;
    ++changes_;
    ++generation_;
    cv_.notify_all();
  }
  void pass(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    clock_->advance(d);
    ++generation_;
    cv_.notify_all();
  }
  // Ends the waits under way without a focus, and without time passing.
  void interrupt() {
    std::lock_guard<std::mutex> lock(mu_);
    ++interrupts_;
    cv_.notify_all();
  }
  // Waits (bounded) until the hold's thread waits again after the last change, or holds nothing.
  void quiet(const std::function<bool()>& nothing_held) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(mu_);
    while (std::chrono::steady_clock::now() < until) {
      if (waiting_ == generation_) return;
      lock.unlock();
      const bool none = nothing_held();
      lock.lock();
      if (none) return;
      idle_.wait_for(lock, std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the hold's thread did not settle";
  }
  int asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }

 private:
  std::shared_ptr<VirtualClock> clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  platform::ElementRef announced_ = 0;
  uint64_t changes_ = 0;
  uint64_t generation_ = 0;
  std::optional<uint64_t> waiting_;
  uint64_t interrupts_ = 0;
  int asked_ = 0;
};

// What a person does, and what the desktop tells meanwhile.
struct Step {
  enum Kind { type, key, paste, click, after_ms, announce, bring, stop_here } kind;
  std::string text;        // type: the characters; key: the key's name ("Tab", "Enter", ...)
  double x = 0, y = 0;     // click
  int ms = 0;              // after_ms
  platform::ElementRef ref = 0;  // announce
  uint32_t window = 0;     // bring: the window (by its process) that comes to the front
};

Step type(std::string text) { return {Step::type, std::move(text)}; }
Step key(std::string name) { return {Step::key, std::move(name)}; }
Step paste() { return {Step::paste}; }
Step click_at(const Rect& r) { return {Step::click, {}, (r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0}; }
Step after(int ms) { return {Step::after_ms, {}, 0, 0, ms}; }
Step announce(platform::ElementRef ref) { return {Step::announce, {}, 0, 0, 0, ref}; }
Step bring(uint32_t pid) { return {Step::bring, {}, 0, 0, 0, 0, pid}; }

class FocusHoldTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    focus_ = std::make_shared<FakeFocus>(clock_);
    platform_.accessibility = focus_;
    platform::install(platform_);
    register_commands(table_, services_);
    hold_ = std::make_shared<FocusHold>(services_.recorder_state, &installed_platform);
    auto hook = install_input_hook(HookShared{nullptr, services_.recorder_state, nullptr, hold_, &installed_platform});
    ASSERT_TRUE(hook.ok());
    hook_ = hook.value();
    // A hook's note of a change of the window in front comes after the key that the hook saw
    // first: each key press is looked at by the hold's thread before the desktop goes on (and
    // tells such a change), so the order of the two never depends on the threads' timing.
    auto settle = desktop_->install_hook([this](const platform::InputEvent& e) {
      if (const auto* k = std::get_if<KeyEvent>(&e); k && k->down) quiet();
    });
    ASSERT_TRUE(settle.ok());
    settle_hook_ = settle.value();
  }
  void TearDown() override {
    (void)desktop_->uninstall_hook(settle_hook_);
    (void)desktop_->uninstall_hook(hook_);
    focus_->interrupt();
    hold_.reset();
    RecordingTest::TearDown();
  }

  size_t held() {
    return services_.recorder_state->with([](RecorderState& s) { return s.held.size(); });
  }
  void quiet() {
    focus_->quiet([this] { return held() == 0; });
  }
  void play(const KeyEvent& k) {
    desktop_->play(k);
    quiet();
  }
  void press_key(uint32_t vk) {
    play(KeyEvent{.vk = vk, .down = true});
    play(KeyEvent{.vk = vk, .down = false});
  }

  std::shared_ptr<FakeFocus> focus_;
  std::shared_ptr<FocusHold> hold_;
  platform::HookId hook_ = 0;
  platform::HookId settle_hook_ = 0;
  ipc::CommandTable table_;
};

TEST_F(FocusHoldTest, KeysAreKeptOnlyWhereTheFocusTheyWentToIsKnown) {
  const std::string locked = "🔒 Password field focused — keystrokes will NOT be recorded";
  const std::string no_tree_check =
      "🔒 Password field check failed (its window shows no accessibility tree) — keystrokes will NOT be recorded";
  struct Case {
    std::string name;
    std::vector<Step> steps;
    // The key lines recorded: the key's name, with ":" and the character typed when there is one.
    std::vector<std::string> keys;
    std::vector<std::string> log;  // the lines logged during the case, in order
    std::vector<std::string> left_out;
  };
  std::vector<Case> cases;
  // The person signs in: the name is typed, then the focus goes to a password field and the
  // password follows at once (0, 1 or 5 ms after the Tab, the click or the window), as a burst.
  for (const int gap : {0, 1, 5}) {
    const std::string g = " " + std::to_string(gap) + " ms after";
    cases.push_back({std::string(("Tab into a password field announced 3 ms after, keys" + g).c_str()),
                     {key("Tab"), after(gap), type("pw"), after(3), announce(kPassword), type("d")},
                     {"Tab"},
                     {locked}});
    cases.push_back({std::string(("a click into a password field, keys" + g).c_str()),
                     {click_at(element(kPassword)->rect), after(gap), type("pw"), after(3), announce(kPassword)},
                     {},
                     {locked}});
    cases.push_back({std::string(("a window opening with its password field focused, keys" + g).c_str()),
                     {bring(kPortal), after(gap), type("pw"), after(2), announce(kPortalPassword), type("d")},
                     {},
                     {locked}});
    cases.push_back({std::string(("a click into another window's password field: its own focus restored first, keys" + g).c_str()),
                     {click_at(element(kPortalPassword)->rect), after(gap), type("p"), after(1), announce(kUser), type("w"),
                      after(2), announce(kPortalPassword), type("d")},
                     {},
                     {locked}});
  }
  cases.push_back({"a window opening with its password field announced before the first key",
                   {bring(kPortal), after(2), announce(kPortalPassword), after(3), type("pw")},
                   {},
                   {locked}});
  cases.push_back({"a late announcement: the password field 400 ms after the Tab",
                   {key("Tab"), after(1), type("pwd"), after(399), announce(kPassword)},
                   {"Tab"},
                   {locked}});
  cases.push_back({"a late announcement of a normal field: the keys are kept in their place",
                   {key("Tab"), after(1), type("ab"), after(399), announce(kNotes), type("c")},
                   {"Tab", "a:a", "b:b", "c:c"},
                   {}});
  cases.push_back({"no announcement within 1 s of a Tab: characters dropped until a focus is known, named keys kept",
                   {key("Tab"), type("ab"), key("Backspace"), after(1000), type("c")},
                   {"Tab", "Backspace"},
                   {"🔒 Password field check failed (the focus it went to was not announced) — keystrokes will NOT be "
                    "recorded",
                    "Typing in Bank was not recorded: the focus it went to was not announced"},
                   {"Bank"}});
  cases.push_back({"Enter leaves the focus where it was: counted after 1 s",
                   {key("Enter"), type("ab"), after(1000)},
                   {"Enter", "a:a", "b:b"},
                   {}});
  cases.push_back({"Tab in a multi-line text leaves the focus there: counted after 1 s",
                   {click_at(element(kNotes)->rect), announce(kNotes), after(300), type("x"), key("Tab"), type("ab"),
                    after(1000)},
                   {"x:x", "Tab", "a:a", "b:b"},
                   {}});
  cases.push_back({"a click on a menu item takes no focus: the focus already in counts after 1 s",
                   {click_at(element(kMenuItem)->rect), type("ab"), after(1000)},
                   {"a:a", "b:b"},
                   {}});
  cases.push_back({"a click into the field that has the focus: asked at 200 ms",
                   {click_at(element(kName)->rect), type("ab"), after(200)},
                   {"a:a", "b:b"},
                   {}});
  cases.push_back({"no tree: characters dropped, Enter, Tab and shortcuts kept, the application named once",
                   {bring(kBrowser), type("se"), after(1000), type("cret"), key("Enter"), key("Tab"), after(1000),
                    type("x"), paste()},
                   {"Enter", "Tab", "Ctrl", "v"},
                   {no_tree_check, "Typing in Browser was not recorded: its window shows no accessibility tree"},
                   {"Browser"}});
  cases.push_back({"no focused element: characters dropped, named keys kept",
                   {announce(0), type("ab"), key("Enter")},
                   {"Enter"},
                   {"🔒 Password field check failed (no element has the focus) — keystrokes will NOT be recorded",
                    "Typing in Bank was not recorded: no element has the focus"},
                   {"Bank"}});
  cases.push_back({"a password pasted with Ctrl+V into a password field: nothing recorded",
                   {key("Tab"), announce(kPassword), after(5), paste(), after(5), announce(kName), after(300), type("a")},
                   {"Tab", "a:a"},
                   {locked}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_->advance(std::chrono::seconds(2));  // a session folder of its own
    (void)desktop_->load_scene({});
    const platform::WindowHandle browser = open_app_window("News - Browser", kBrowserRect, kBrowser);
    const platform::WindowHandle portal = open_app_window("Login - Portal", kPortalRect, kPortal);
    const platform::WindowHandle bank = open_app_window("Sign in - Bank", kBankRect, kBank);
    desktop_->focus(bank);
    focus_->announce(kName);
    services_.recorder_state->with([](RecorderState& s) {
      s.password_check_ms = 0;
      s.password_field_focused = false;
      s.password_check_unknown = false;
    });
    const std::filesystem::path dir = start();
    // The person is typing a name in the bank's form. The bank's window came to the front before
    // the recording, untold: the desktop tells that change after the first key, which has found
    // the focus in that window already, and the keys after it are judged by that focus.
    for (const char ch : std::string("al")) press_key(static_cast<uint32_t>(std::toupper(ch)));
    const size_t log_before = log_lines().size();
    desktop_->clear_calls();
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::type:
          for (const char ch : s.text) press_key(static_cast<uint32_t>(std::toupper(ch)));
          break;
        case Step::key:
          press_key(s.text == "Tab" ? platform::vk::kTab : s.text == "Enter" ? platform::vk::kReturn : platform::vk::kBack);
          break;
        case Step::paste:
          play(KeyEvent{.vk = platform::vk::kLControl, .down = true});
          press_key('V');
          play(KeyEvent{.vk = platform::vk::kLControl, .down = false});
          break;
        case Step::click: {
          const platform::Point at{static_cast<int32_t>(s.x), static_cast<int32_t>(s.y)};
          desktop_->play(MouseEvent{.kind = MouseEvent::Kind::move, .at = at});
          desktop_->play(MouseEvent{.kind = MouseEvent::Kind::button_down, .button = PointerButton::left, .at = at});
          desktop_->play(MouseEvent{.kind = MouseEvent::Kind::button_up, .button = PointerButton::left, .at = at});
          quiet();
          break;
        }
        case Step::after_ms:
          focus_->pass(std::chrono::milliseconds(s.ms));
          quiet();
          break;
        case Step::announce:
          focus_->announce(s.ref);
          quiet();
          break;
        case Step::bring:
          desktop_->focus(s.window == kPortal ? portal : s.window == kBrowser ? browser : bank);
          desktop_->tell_input_focus();
          break;
        case Step::stop_here: break;
      }
    }
    const ipc::Reply stopped = testing::call_command(table_, "stop_session", json::parse(R"({"title":"t"})").value());
    ASSERT_TRUE(stopped.ok) << stopped.body;
    focus_->interrupt();
    std::vector<std::string> keys;
    for (const std::string& l : lines_of(dir)) {
      const json::Value v = json::parse(l).value();
      if (v.find("type")->as_string() != "Key") continue;
      std::string line = v.find("key")->as_string();
      if (const json::Value* ch = v.find("char")) line += ":" + ch->as_string();
      keys.push_back(line);
    }
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[0], "a:a") << "the name typed before";
    EXPECT_EQ(keys[1], "l:l");
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 2, keys.end()), c.keys);
    const std::vector<std::string> all = log_lines();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(log_before), all.end()), c.log);
    std::vector<std::string> left_out;
    const json::Value reply = json::parse(stopped.body).value();
    if (const json::Value* apps = reply.find("typing_left_out"); apps && apps->is_array()) {
      for (const json::Value& app : apps->as_array()) left_out.push_back(app.as_string());
    }
    EXPECT_EQ(left_out, c.left_out) << stopped.body;
    for (const std::string& call : desktop_->calls()) {
      EXPECT_EQ(call.find("clipboard"), std::string::npos) << "the clipboard is never read: " << call;
    }
  }
}

// A change of where the keyboard's input goes, as the desktop tells it, opens the focus wait for the
// window in front at once, before any key: the focus the window announces from then on counts.
// A wait that a click opened just before stays (the click made the change), and a change told
// again for the same window leaves the wait it opened.
TEST_F(FocusHoldTest, AChangeOfTheInputFocusOpensTheWaitAtOnce) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::optional<WaitCause> wait;  // the newest wait open afterwards (none: no wait)
    uint32_t window = 0;            // for a window's wait: the process of its window
    int seen_offset = 0;            // its focus announcements counted: those before the steps, plus this
  };
  const std::vector<Case> cases = {
      {"another window comes to the front", {bring(kPortal)}, WaitCause::window, kPortal, 0},
      {"its focus announced after the change is still to come for the wait",
       {bring(kPortal), after(2), announce(kPortalPassword)}, WaitCause::window, kPortal, 0},
      {"told twice for the same window: the first wait stays", {bring(kPortal), announce(kUser), bring(kPortal)},
       WaitCause::window, kPortal, 0},
      {"a click into another window: the click's wait stays",
       {click_at(element(kPortalPassword)->rect)}, WaitCause::click, 0, 0},
      {"no change of window: no wait", {announce(kName)}, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_->advance(std::chrono::seconds(2));
    (void)desktop_->load_scene({});
    const platform::WindowHandle portal = open_app_window("Login - Portal", kPortalRect, kPortal);
    const platform::WindowHandle bank = open_app_window("Sign in - Bank", kBankRect, kBank);
    desktop_->focus(bank);
    desktop_->tell_input_focus();
    focus_->announce(kName);
    (void)start();
    const uint64_t seen_before = focus_->focus_changes();
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::click: {
          const platform::Point at{static_cast<int32_t>(s.x), static_cast<int32_t>(s.y)};
          desktop_->play(MouseEvent{.kind = MouseEvent::Kind::move, .at = at});
          desktop_->play(MouseEvent{.kind = MouseEvent::Kind::button_down, .button = PointerButton::left, .at = at});
          desktop_->play(MouseEvent{.kind = MouseEvent::Kind::button_up, .button = PointerButton::left, .at = at});
          break;
        }
        case Step::after_ms: focus_->pass(std::chrono::milliseconds(s.ms)); break;
        case Step::announce: focus_->announce(s.ref); break;
        case Step::bring:
          desktop_->focus(s.window == kPortal ? portal : bank);
          desktop_->tell_input_focus();
          break;
        default: FAIL() << "not a step of this table";
      }
    }
    const std::optional<FocusWait> newest = services_.recorder_state->with([](RecorderState& s) -> std::optional<FocusWait> {
      if (s.focus_waits.empty()) return std::nullopt;
      return s.focus_waits.back();
    });
    ASSERT_EQ(newest.has_value(), c.wait.has_value());
    if (newest) {
      EXPECT_EQ(newest->cause, *c.wait);
      EXPECT_FALSE(newest->has_keys);
      if (c.window != 0) {
        EXPECT_EQ(newest->window, c.window == kPortal ? portal : bank);
      }
      if (*c.wait == WaitCause::window) {
        EXPECT_EQ(newest->focus_seen, seen_before + c.seen_offset);
      }
    }
    const ipc::Reply stopped = testing::call_command(table_, "stop_session", json::parse(R"({"title":"t"})").value());
    ASSERT_TRUE(stopped.ok) << stopped.body;
    focus_->interrupt();
  }
}

}  // namespace
}  // namespace orvela::recording
