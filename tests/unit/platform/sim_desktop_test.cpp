// The contracts of the simulated desktop facilities: none against failed, the injected flag, the
// failure switches, and the order and threads of hook deliveries.
#include "platform/sim/sim_desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/rt.h"
#include "platform/sim/sim_system.h"

namespace orvela::platform::sim {
namespace {

// What one call of a facility answered.
enum class Answer { found, none, failed };

template <class T>
Answer answer_of(const Found<T>& f) {
  return f.found() ? Answer::found : f.none() ? Answer::none : Answer::failed;
}

template <class T>
Answer answer_of(const Result<T>& r) {
  return r.ok() ? Answer::found : Answer::failed;
}

WindowInfo app_window(std::string title, uint32_t pid, Rect rect = {0, 0, 800, 600}) {
  WindowInfo w;
  w.title = std::move(title);
  w.process_id = pid;
  w.visible = true;
  w.rect = rect;
  return w;
}

// ---- None and failed, facility by facility ------------------------------------------------------

struct ContractCase {
  const char* label;
  SimDesktop::Facility facility;
  // Puts the desktop where the call answers none (nothing there).
  std::function<void(SimDesktop&)> arrange_none;
  // Puts the desktop where the call finds something.
  std::function<void(SimDesktop&)> arrange_found;
  std::function<Answer(SimDesktop&)> call;
};

void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.label; }

const ContractCase kContractCases[] = {
    {"foreground_window", SimDesktop::Facility::windows, [](SimDesktop&) {},
     [](SimDesktop& d) { d.focus(d.open_window(app_window("Mail", 7))); },
     [](SimDesktop& d) { return answer_of(d.foreground_window()); }},
    {"window_by_handle", SimDesktop::Facility::windows, [](SimDesktop&) {},
     [](SimDesktop& d) { d.open_window(app_window("Mail", 7)); },
     [](SimDesktop& d) { return answer_of(d.window(0x10000)); }},
    {"window_at", SimDesktop::Facility::windows, [](SimDesktop&) {},
     [](SimDesktop& d) { d.open_window(app_window("Mail", 7, {0, 0, 50, 50})); },
     [](SimDesktop& d) { return answer_of(d.window_at({10, 10})); }},
    {"window_title", SimDesktop::Facility::windows, [](SimDesktop&) {},
     [](SimDesktop& d) { d.open_window(app_window("", 7)); },
     [](SimDesktop& d) { return answer_of(d.window_title(0x10000)); }},
    {"owner_window", SimDesktop::Facility::windows,
     [](SimDesktop& d) { d.open_window(app_window("Mail", 7)); },
     [](SimDesktop& d) {
       WindowInfo dialog = app_window("Save", 7);
       dialog.owner = 0x20000;
       d.open_window(dialog);
     },
     [](SimDesktop& d) { return answer_of(d.owner_window(0x10000)); }},
    {"focused_is_password", SimDesktop::Facility::accessibility, [](SimDesktop&) {},
     [](SimDesktop& d) { d.set_focused_password(false); },
     [](SimDesktop& d) { return answer_of(d.focused_is_password()); }},
    {"element_at", SimDesktop::Facility::accessibility,
     [](SimDesktop& d) { d.add_element(Element{.name = "Far", .rect = {500, 500, 600, 600}}); },
     [](SimDesktop& d) { d.add_element(Element{.name = "Save", .rect = {0, 0, 100, 30}}); },
     [](SimDesktop& d) { return answer_of(d.element_at({10, 10})); }},
    {"window_element", SimDesktop::Facility::accessibility, [](SimDesktop&) {},
     [](SimDesktop& d) { d.open_window(app_window("Mail", 7)); },
     [](SimDesktop& d) { return answer_of(d.window_element(0x10000, platform::kWholeTree)); }},
    {"top_level_elements", SimDesktop::Facility::accessibility, nullptr,
     [](SimDesktop& d) { d.open_window(app_window("Mail", 7)); },
     [](SimDesktop& d) { return answer_of(d.top_level_elements()); }},
    {"capture_first_display", SimDesktop::Facility::capture,
     [](SimDesktop& d) { d.set_monitor_count(0); }, [](SimDesktop&) {},
     [](SimDesktop& d) { return answer_of(d.capture_first_display()); }},
    {"clipboard_text", SimDesktop::Facility::clipboard, [](SimDesktop&) {},
     [](SimDesktop& d) { (void)d.set_clipboard_text("copied"); },
     [](SimDesktop& d) { return answer_of(d.clipboard_text()); }},
    {"input_desktop_name", SimDesktop::Facility::session,
     [](SimDesktop& d) { d.set_input_desktop_name(std::nullopt); }, [](SimDesktop&) {},
     [](SimDesktop& d) { return answer_of(d.input_desktop_name()); }},
};

class FacilityContractTest : public ::testing::TestWithParam<ContractCase> {};

TEST_P(FacilityContractTest, TellsNoneFromFailed) {
  const ContractCase& c = GetParam();
  if (c.arrange_none) {  // a list answers empty rather than none
    SimDesktop d;
    c.arrange_none(d);
    EXPECT_EQ(c.call(d), Answer::none);
  }
  {
    SimDesktop d;
    c.arrange_found(d);
    EXPECT_EQ(c.call(d), Answer::found);
    // The failure switch makes the same call fail, with the switch's text; switched off, the
    // call answers again.
    d.set_failure(c.facility, "device gone");
    EXPECT_EQ(c.call(d), Answer::failed);
    d.set_failure(c.facility, std::nullopt);
    EXPECT_EQ(c.call(d), Answer::found);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, FacilityContractTest, ::testing::ValuesIn(kContractCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SimDesktopFailures, EachSwitchFailsOnlyItsOwnFacilityWithItsText) {
  SimDesktop d;
  d.focus(d.open_window(app_window("Mail", 7)));
  d.set_failure(SimDesktop::Facility::windows, "no window manager");
  auto fg = d.foreground_window();
  ASSERT_TRUE(fg.failed());
  EXPECT_EQ(fg.error(), "no window manager");
  EXPECT_EQ(d.own_process_id(), SimDesktop::kOwnProcessId);  // never fails
  EXPECT_TRUE(d.clipboard_text().none());                    // other facilities go on

  const std::pair<SimDesktop::Facility, std::function<bool(SimDesktop&)>> actions[] = {
      {SimDesktop::Facility::injector, [](SimDesktop& s) { return s.send_key(vk::kReturn, true).ok(); }},
      {SimDesktop::Facility::injector, [](SimDesktop& s) { return s.send_text("x").ok(); }},
      {SimDesktop::Facility::injector, [](SimDesktop& s) { return s.move_pointer({1, 2}).ok(); }},
      {SimDesktop::Facility::injector,
       [](SimDesktop& s) { return s.send_button(PointerButton::left, true).ok(); }},
      {SimDesktop::Facility::injector, [](SimDesktop& s) { return s.send_wheel(0, 120).ok(); }},
      {SimDesktop::Facility::input_hook,
       [](SimDesktop& s) { return s.install_hook([](const InputEvent&) {}).ok(); }},
      {SimDesktop::Facility::capture, [](SimDesktop& s) { return s.monitor_count().ok(); }},
      {SimDesktop::Facility::capture, [](SimDesktop& s) { return s.dpi().ok(); }},
      {SimDesktop::Facility::ocr, [](SimDesktop& s) { return s.recognize(Bitmap{}).ok(); }},
      {SimDesktop::Facility::clipboard, [](SimDesktop& s) { return s.set_clipboard_text("x").ok(); }},
      {SimDesktop::Facility::session, [](SimDesktop& s) { return s.keep_awake().ok(); }},
  };
  for (size_t i = 0; i < std::size(actions); ++i) {
    SimDesktop s;
    EXPECT_TRUE(actions[i].second(s)) << i;
    s.set_failure(actions[i].first, "off");
    EXPECT_FALSE(actions[i].second(s)) << i;
  }
}

// ---- Windows ------------------------------------------------------------------------------------

TEST(SimWindows, WindowAtThePointIsTheTopmostVisibleWindowThere) {
  SimDesktop d;
  const WindowHandle back = d.open_window(app_window("Back", 7, {0, 0, 1000, 1000}));
  const WindowHandle front = d.open_window(app_window("Front", 8, {100, 100, 300, 300}));
  EXPECT_EQ(d.window_at({150, 150}).get(), front);
  EXPECT_EQ(d.window_at({50, 50}).get(), back);
  EXPECT_EQ(d.window_at({300, 150}).get(), back);  // right edge is outside
  EXPECT_TRUE(d.window_at({1000, 5}).none());
  d.focus(back);  // brought to the top
  EXPECT_EQ(d.window_at({150, 150}).get(), back);
  d.set_visible(back, false);
  EXPECT_EQ(d.window_at({150, 150}).get(), front);
  d.close_window(front);
  EXPECT_TRUE(d.window_at({150, 150}).none());
  // A top-level window is its own root; a handle that is no longer a window has none.
  EXPECT_EQ(d.root_window(back).get(), back);
  EXPECT_TRUE(d.root_window(front).none());
  EXPECT_TRUE(d.window_visible(front).none());
  EXPECT_EQ(d.window_visible(back).get(), false);
}

TEST(SimWindows, TitleOfAnUntitledWindowIsFoundAndEmpty) {
  SimDesktop d;
  const WindowHandle h = d.open_window(app_window("", 7));
  auto title = d.window_title(h);
  ASSERT_TRUE(title.found());
  EXPECT_EQ(*title, "");
  d.set_title(h, "Report - Word");
  EXPECT_EQ(d.window(h)->title, "Report - Word");
}

// The windows are listed topmost first, hidden and minimised ones too; activation brings one to the
// front as a window manager would, with no input.
TEST(SimWindows, ActivationRestoresRaisesAndFocusesWithoutInput) {
  SimDesktop d;
  const WindowHandle covered = d.open_window(app_window("Covered", 7, {0, 0, 500, 500}));
  const WindowHandle minimised = d.open_window(app_window("Minimised", 8, {0, 0, 500, 500}));
  const WindowHandle hidden = d.open_window(app_window("Hidden", 9));
  const WindowHandle front = d.open_window(app_window("Front", 10, {0, 0, 500, 500}));
  d.set_minimised(minimised, true);
  d.set_visible(hidden, false);
  d.focus(front);

  const auto handles = [&] {
    std::vector<WindowHandle> out;
    const Result<std::vector<WindowInfo>> listed = d.top_level_windows();
    for (const WindowInfo& w : listed.value()) out.push_back(w.handle);
    return out;
  };
  EXPECT_EQ(handles(), (std::vector<WindowHandle>{front, hidden, minimised, covered}));

  for (const WindowHandle h : {covered, minimised}) {
    ASSERT_TRUE(d.activate_window(h).ok());
    EXPECT_EQ(d.foreground_window()->handle, h);
    EXPECT_EQ(d.window_at({10, 10}).get(), h);
    EXPECT_FALSE(d.window_view(h)->minimised);
  }
  EXPECT_TRUE(d.injected_input().empty());
  EXPECT_EQ(handles(), (std::vector<WindowHandle>{minimised, covered, front, hidden}));

  EXPECT_EQ(d.activate_window(hidden).error(), "the window is hidden");
  EXPECT_EQ(d.activate_window(0x999999).error(), "the window is gone");

  // A window the window manager leaves where it is: the request is taken, nothing changes.
  WindowSpec stuck;
  stuck.info = *d.window(covered);
  stuck.activatable = false;
  d.open_window(std::move(stuck));
  d.focus(front);
  EXPECT_TRUE(d.activate_window(covered).ok());
  EXPECT_EQ(d.foreground_window()->handle, front);

  // A desktop that cannot activate windows says so.
  EXPECT_TRUE(d.can_activate_windows());
  d.set_activation_supported(false);
  EXPECT_FALSE(d.can_activate_windows());
  EXPECT_EQ(d.activate_window(minimised).error(), kActivationNotSupported);
  EXPECT_EQ(d.foreground_window()->handle, front);

  d.set_failure(SimDesktop::Facility::windows, "no window manager");
  EXPECT_EQ(d.top_level_windows().error(), "no window manager");
}

// ---- Input hook and injector --------------------------------------------------------------------

// Collects what a hook receives, and on which thread.
struct Recorder {
  std::mutex mu;
  std::vector<InputEvent> events;
  std::vector<std::thread::id> threads;
  InputHook::Callback callback() {
    return [this](const InputEvent& e) {
      std::lock_guard<std::mutex> lock(mu);
      events.push_back(e);
      threads.push_back(std::this_thread::get_id());
    };
  }
};

TEST(SimInput, PlayedInputIsAPersonsAndInjectedInputCarriesTheFlag) {
  SimDesktop d;
  Recorder r;
  ASSERT_TRUE(d.install_hook(r.callback()).ok());

  // A person's input, even when the test marks it injected.
  d.play(MouseEvent{.kind = MouseEvent::Kind::move, .at = {40, 50}, .injected = true});
  d.play(KeyEvent{.vk = 'A', .down = true});
  // The program's own input.
  ASSERT_TRUE(d.move_pointer({300, 200}).ok());
  ASSERT_TRUE(d.send_button(PointerButton::right, true).ok());
  ASSERT_TRUE(d.send_wheel(0, -120).ok());
  ASSERT_TRUE(d.send_key(vk::kReturn, false).ok());

  const std::vector<InputEvent> want = {
      MouseEvent{.kind = MouseEvent::Kind::move, .at = {40, 50}, .injected = false},
      KeyEvent{.vk = 'A', .down = true, .injected = false, .typed = U'a'},
      MouseEvent{.kind = MouseEvent::Kind::move, .at = {300, 200}, .injected = true},
      MouseEvent{.kind = MouseEvent::Kind::button_down,
                 .button = PointerButton::right,
                 .at = {300, 200},
                 .injected = true},
      MouseEvent{.kind = MouseEvent::Kind::wheel, .at = {300, 200}, .wheel_y = -120, .injected = true},
      KeyEvent{.vk = vk::kReturn, .down = false, .injected = true},
  };
  EXPECT_EQ(r.events, want);
  // Only the injector's events are kept as injected input.
  EXPECT_EQ(d.injected_input(), std::vector<InputEvent>(want.begin() + 2, want.end()));
  EXPECT_EQ(d.pointer(), (Point{300, 200}));
}

// A hook that watches the input focus is told each change of the foreground window, after the
// input event that made it and before the next one; input that leaves the foreground as it was
// tells nothing.
TEST(SimInput, AChangeOfTheForegroundIsToldToTheHookAfterTheEventThatMadeIt) {
  struct Case {
    const char* name;
    std::function<void(SimDesktop&, WindowHandle back)> act;
    std::vector<std::string> want;  // the hook's events ("event") and changes ("focus"), in order
  };
  const Case cases[] = {
      {"a click into the window behind",
       [](SimDesktop& d, WindowHandle) {
         d.play(MouseEvent{.kind = MouseEvent::Kind::move, .at = {50, 50}});
         d.play(MouseEvent{.kind = MouseEvent::Kind::button_down, .at = {50, 50}});
         d.play(KeyEvent{.vk = 'A', .down = true});
       },
       {"event", "event", "focus", "event"}},
      {"a click into the window in front", [](SimDesktop& d, WindowHandle) {
         d.play(MouseEvent{.kind = MouseEvent::Kind::move, .at = {750, 550}});
         d.play(MouseEvent{.kind = MouseEvent::Kind::button_down, .at = {750, 550}});
       },
       {"event", "event"}},
      {"Alt+Tab", [](SimDesktop& d, WindowHandle) {
         d.play(KeyEvent{.vk = vk::kMenu, .down = true});
         d.play(KeyEvent{.vk = vk::kTab, .down = true});
         d.play(KeyEvent{.vk = vk::kTab, .down = false});
       },
       {"event", "event", "focus", "event"}},
      {"a window brought forward by the program, told when the desktop is asked to",
       [](SimDesktop& d, WindowHandle back) {
         d.focus(back);
         d.tell_input_focus();
         d.tell_input_focus();
       },
       {"focus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimDesktop d;
    const WindowHandle back = d.open_window(app_window("Back", 7, {0, 0, 400, 400}));
    d.focus(d.open_window(app_window("Front", 8, {500, 500, 800, 600})));
    std::vector<std::string> seen;
    const Result<HookId> id = d.install_hook([&](const InputEvent&) { seen.push_back("event"); });
    ASSERT_TRUE(id.ok());
    const Result<bool> watched = d.watch_input_focus(id.value(), [&] { seen.push_back("focus"); });
    ASSERT_TRUE(watched.ok() && watched.value());
    c.act(d, back);
    EXPECT_EQ(seen, c.want);
  }
}

TEST(SimInput, TextIsOneUnicodeKeystrokePairPerUtf16Unit) {
  SimDesktop d;
  Recorder r;
  ASSERT_TRUE(d.install_hook(r.callback()).ok());
  ASSERT_TRUE(d.send_text("a\xC3\xA9\xF0\x9F\x98\x80").ok());  // a, é, and an emoji (two units)
  const char16_t units[] = {u'a', u'\u00E9', 0xD83D, 0xDE00};
  // The character of a pair of units comes with its second half.
  const char32_t typed[] = {U'a', U'\u00E9', 0, U'\U0001F600'};
  ASSERT_EQ(r.events.size(), 8u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.events[2 * i], InputEvent(KeyEvent{.vk = vk::kPacket, .down = true, .unicode = units[i], .injected = true,
                                                   .typed = typed[i]}));
    EXPECT_EQ(r.events[2 * i + 1], InputEvent(KeyEvent{.vk = vk::kPacket, .down = false, .unicode = units[i], .injected = true}));
  }
  // Text that is not UTF-8 sends nothing.
  EXPECT_FALSE(d.send_text("\xFF").ok());
  EXPECT_EQ(r.events.size(), 8u);
  // A failing injector sends nothing either.
  d.set_failure(SimDesktop::Facility::injector, "blocked");
  EXPECT_FALSE(d.send_text("abc").ok());
  EXPECT_EQ(r.events.size(), 8u);
  EXPECT_EQ(d.injected_input().size(), 8u);
}

// The characters that key presses type, as hooks see them, whether a person plays the keys or the
// injector sends them.
TEST(SimInput, KeyPressesCarryTheCharacterTheyTyped) {
  constexpr uint32_t kCaps = 0x14;
  constexpr uint32_t kDot = 0xBE;
  struct Key {
    uint32_t vk;
    bool down;
  };
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::u32string typed;  // the characters of the presses that typed one, in order
    std::vector<uint32_t> shortcuts = {};  // the presses marked as shortcuts, in order
  };
  const Case cases[] = {
      {"shift",
       {{vk::kLShift, true}, {'M', true}, {'M', false}, {'1', true}, {kDot, true}, {vk::kLShift, false},
        {'M', true}, {kDot, true}},
       U"M!>m."},
      {"caps lock",
       {{kCaps, true}, {kCaps, false}, {'M', true}, {'1', true}, {vk::kRShift, true}, {'M', true},
        {vk::kRShift, false}, {kCaps, true}, {kCaps, false}, {'M', true}},
       U"M1mm"},
      {"shortcuts type nothing",
       {{vk::kLControl, true}, {'S', true}, {vk::kLControl, false}, {vk::kLMenu, true}, {'F', true},
        {vk::kLMenu, false}, {vk::kLWin, true}, {'E', true}, {vk::kLWin, false}},
       U"",
       {'S', 'F', 'E'}},
      {"a modifier pressed with Ctrl held", {{vk::kLControl, true}, {vk::kLShift, true}, {'Z', true}}, U"",
       {vk::kLShift, 'Z'}},
      // AltGr (the right Alt key) picks the key's AltGr character, or its own where it has none.
      {"AltGr picks characters",
       {{vk::kRMenu, true}, {'Q', true}, {'5', true}, {'B', true}, {vk::kLShift, true}, {'E', true},
        {vk::kLShift, false}, {vk::kRMenu, false}, {'Q', true}},
       U"\u00E4\u20ACb\u00C9q"},
      {"named keys type nothing",
       {{vk::kReturn, true}, {vk::kTab, true}, {vk::kBack, true}, {vk::kEscape, true}, {vk::kLeft, true},
        {vk::kF1, true}, {vk::kDelete, true}},
       U""},
      {"space and keypad", {{vk::kSpace, true}, {0x67, true}, {0x6E, true}}, U" 7."},
      {"a release types nothing", {{'A', false}}, U""},
  };
  for (const bool injected : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (injected ? " (injected)" : " (played)"));
      SimDesktop d;
      Recorder r;
      ASSERT_TRUE(d.install_hook(r.callback()).ok());
      for (const Key& k : c.keys) {
        if (injected) {
          ASSERT_TRUE(d.send_key(k.vk, k.down).ok());
        } else {
          d.play(KeyEvent{.vk = k.vk, .down = k.down});
        }
      }
      ASSERT_EQ(r.events.size(), c.keys.size());
      std::u32string typed;
      std::vector<uint32_t> shortcuts;
      for (const InputEvent& e : r.events) {
        const KeyEvent& k = std::get<KeyEvent>(e);
        if (!k.down) {
          EXPECT_EQ(k.typed, 0u);
          EXPECT_FALSE(k.shortcut);
        }
        if (k.typed != 0) typed += k.typed;
        if (k.shortcut) shortcuts.push_back(k.vk);
      }
      EXPECT_EQ(typed, c.typed);
      EXPECT_EQ(shortcuts, c.shortcuts);
    }
  }
}

TEST(SimInput, EveryHookGetsEveryEventUntilItIsRemoved) {
  SimDesktop d;
  Recorder a, b;
  const HookId ha = d.install_hook(a.callback()).value();
  const HookId hb = d.install_hook(b.callback()).value();
  EXPECT_NE(ha, hb);
  EXPECT_EQ(d.hook_count(), 2u);
  d.play(KeyEvent{.vk = 'X'});
  ASSERT_TRUE(d.uninstall_hook(ha).ok());
  d.play(KeyEvent{.vk = 'Y'});
  EXPECT_EQ(a.events.size(), 1u);
  EXPECT_EQ(b.events.size(), 2u);
  EXPECT_FALSE(d.uninstall_hook(ha).ok());  // already removed
  EXPECT_FALSE(d.uninstall_hook(999).ok());
  EXPECT_FALSE(d.install_hook(nullptr).ok());
  EXPECT_EQ(d.hook_count(), 1u);
}

TEST(SimInput, AHookMayRemoveItselfAndSendInputFromItsCallback) {
  SimDesktop d;
  std::vector<std::string> seen;
  HookId self = 0;
  self = d.install_hook([&](const InputEvent& e) {
            const auto& k = std::get<KeyEvent>(e);
            seen.push_back(std::string(1, static_cast<char>(k.vk)) + (k.injected ? "*" : ""));
            // Input sent from inside a callback is queued behind the event being handled.
            if (k.vk == 'A') {
              EXPECT_TRUE(d.send_key('B', true).ok());
            }
            if (k.vk == 'B') {
              EXPECT_TRUE(d.uninstall_hook(self).ok());
            }
          }).value();
  Recorder other;
  ASSERT_TRUE(d.install_hook(other.callback()).ok());
  d.play(KeyEvent{.vk = 'A'});
  d.play(KeyEvent{.vk = 'C'});
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B*"}));
  ASSERT_EQ(other.events.size(), 3u);  // A reached the second hook before B was handed out
  EXPECT_EQ(std::get<KeyEvent>(other.events[0]).vk, uint32_t{'A'});
  EXPECT_EQ(std::get<KeyEvent>(other.events[1]).vk, uint32_t{'B'});
  EXPECT_EQ(std::get<KeyEvent>(other.events[2]).vk, uint32_t{'C'});
}

TEST(SimInput, RemovingAHookWaitsForItsRunningCallback) {
  SimDesktop d;
  rt::Channel<int> entered;
  rt::Channel<int> release;
  std::atomic<int> calls{0};
  const HookId id = d.install_hook([&](const InputEvent&) {
                       ++calls;
                       entered.send(1);
                       release.recv();
                     }).value();
  rt::Thread player("player", [&] { d.play(KeyEvent{.vk = 'A'}); });
  entered.recv();  // the callback runs on the player's thread
  std::atomic<bool> removed{false};
  rt::Thread remover("remover", [&] {
    EXPECT_TRUE(d.uninstall_hook(id).ok());
    removed = true;
  });
  // The callback is still running, so the removal cannot have returned; let it finish.
  EXPECT_FALSE(removed.load());
  release.send(1);
  remover.join();
  player.join();
  EXPECT_TRUE(removed.load());
  d.play(KeyEvent{.vk = 'B'});
  EXPECT_EQ(calls.load(), 1);
}

TEST(SimInput, HooksRunOnTheThreadThatPlaysOrInjects) {
  SimDesktop d;
  Recorder r;
  ASSERT_TRUE(d.install_hook(r.callback()).ok());
  std::thread::id worker_id;
  rt::Thread worker("worker", [&] {
    worker_id = std::this_thread::get_id();
    (void)d.send_key('Q', true);
  });
  worker.join();
  d.play(KeyEvent{.vk = 'P'});
  ASSERT_EQ(r.threads.size(), 2u);
  EXPECT_EQ(r.threads[0], worker_id);
  EXPECT_EQ(r.threads[1], std::this_thread::get_id());
}

// ---- Capture, accessibility, OCR, clipboard, session --------------------------------------------

// A bitmap's bytes per pixel and expected size in each layout.
TEST(Bitmap, BytesPerPixelInEveryLayout) {
  const struct {
    PixelLayout layout;
    size_t bpp;
  } cases[] = {{PixelLayout::rgb8, 3}, {PixelLayout::rgba8, 4}, {PixelLayout::bgrx8, 4}};
  for (const auto& c : cases) {
    Bitmap b;
    b.width = 5;
    b.height = 3;
    b.layout = c.layout;
    EXPECT_EQ(b.bytes_per_pixel(), c.bpp);
    EXPECT_EQ(b.expected_bytes(), 15 * c.bpp);
    b.pixels.resize(15 * c.bpp - 1);
    EXPECT_FALSE(b.complete());
    b.pixels.resize(15 * c.bpp);
    EXPECT_TRUE(b.complete());
  }
}

// The simulated screen has no order of its own: its native capture is the RGBA one.
TEST(SimCapture, TheNativeCaptureIsTheRgbaOne) {
  SimDesktop d;
  auto rgba = d.capture_first_display();
  auto native = d.capture_first_display_native();
  ASSERT_TRUE(rgba.found());
  ASSERT_TRUE(native.found());
  EXPECT_EQ(native->layout, PixelLayout::rgba8);
  EXPECT_EQ(native->width, rgba->width);
  EXPECT_EQ(native->height, rgba->height);
  EXPECT_TRUE(native->pixels == rgba->pixels);
}

TEST(SimCapture, TheFirstDisplayIsABlankFullHdRgbaImage) {
  SimDesktop d;
  auto image = d.capture_first_display();
  ASSERT_TRUE(image.found());
  EXPECT_EQ(image->width, 1920u);
  EXPECT_EQ(image->height, 1080u);
  EXPECT_EQ(image->layout, PixelLayout::rgba8);
  ASSERT_TRUE(image->complete());
  EXPECT_EQ(image->pixels.size(), 1920u * 1080u * 4u);
  EXPECT_EQ(image->pixels[0], 0);
  EXPECT_EQ(image->pixels[3], 0xFF);
  EXPECT_EQ(d.monitor_count().value(), 1u);
  EXPECT_EQ(d.dpi().value(), 96);
  d.set_screen_size(1280, 1024);
  d.set_dpi(120);
  d.set_monitor_count(2);
  EXPECT_EQ(d.capture_first_display()->width, 1280u);
  EXPECT_EQ(d.dpi().value(), 120);
  EXPECT_EQ(d.monitor_count().value(), 2u);
}

TEST(SimAccessibility, AnswersWhatTheTestSet) {
  SimDesktop d;
  EXPECT_TRUE(d.element_at({5, 5}).none());
  EXPECT_TRUE(d.focused_is_password().none());
  const Element dialog{.name = "Save As", .control_type = control_type::kWindow, .rect = {0, 0, 400, 300}};
  const Element button{.automation_id = "btnSave",
                       .name = "Save",
                       .control_type = control_type::kButton,
                       .rect = {300, 250, 380, 280}};
  d.add_element(dialog);
  d.add_element(button);
  EXPECT_EQ(d.element_at({310, 260}).get(), button);
  EXPECT_EQ(d.element_at({10, 10}).get(), dialog);
  d.set_focused_password(true);
  EXPECT_EQ(d.focused_is_password().get(), true);
  d.clear_elements();
  EXPECT_TRUE(d.element_at({310, 260}).none());
}

// A change of the focus is announced at once, or as late as the delay says on the process clock:
// until then the password check answers for the element that had the focus.
TEST(SimAccessibility, AChangeOfTheFocusIsAnnouncedAfterTheDelay) {
  const std::shared_ptr<Clock> process_clock = orvela::clock();
  auto clock = std::make_shared<VirtualClock>(0);
  set_clock(clock);
  SimDesktop d;
  WindowSpec spec;
  spec.info = app_window("Sign in", 7);
  spec.controls = {Control{.control_type = control_type::kEdit, .name = "Name", .automation_id = "name", .rect = {0, 0, 100, 20}},
                   Control{.control_type = control_type::kEdit,
                           .name = "Password",
                           .automation_id = "password",
                           .rect = {0, 30, 100, 20},
                           .password = true}};
  d.focus(d.open_window(spec));
  const auto tab = [&] {
    d.play(KeyEvent{.vk = 9, .down = true});
    d.play(KeyEvent{.vk = 9, .down = false});
  };
  EXPECT_EQ(d.focused_is_password().get(), false);
  const uint64_t start = d.focus_changes();

  // At once.
  tab();
  EXPECT_EQ(d.focus_changes(), start + 1);
  EXPECT_EQ(d.focused_is_password().get(), true);
  EXPECT_TRUE(d.wait_focus_change(start, std::chrono::milliseconds(200)));
  EXPECT_EQ(clock->mono_ns(), 0) << "no time passes for a change already announced";

  // 6 ms late: the password field is known only then.
  d.set_focus_announcement_delay(std::chrono::milliseconds(6));
  tab();  // back to the name
  EXPECT_TRUE(d.wait_focus_change(start + 1, std::chrono::milliseconds(200)));
  tab();  // to the password field
  EXPECT_EQ(d.focus_changes(), start + 2);
  EXPECT_EQ(d.focused_is_password().get(), false) << "still the name field";
  const int64_t moved = clock->mono_ns();
  EXPECT_TRUE(d.wait_focus_change(start + 2, std::chrono::milliseconds(200)));
  EXPECT_EQ(clock->mono_ns() - moved, 6'000'000);
  EXPECT_EQ(d.focus_changes(), start + 3);
  EXPECT_EQ(d.focused_is_password().get(), true);

  // No change: the whole limit passes.
  EXPECT_FALSE(d.wait_focus_change(start + 3, std::chrono::milliseconds(200)));
  EXPECT_EQ(clock->mono_ns() - moved, 206'000'000);
  d.set_failure(SimDesktop::Facility::accessibility, "no bus");
  EXPECT_FALSE(d.wait_focus_change(start + 3, std::chrono::milliseconds(200)));
  EXPECT_EQ(clock->mono_ns() - moved, 206'000'000) << "a failing facility answers at once";
  set_clock(process_clock);
}

TEST(SimOcr, ReadsTheWordsTheTestSetAndRefusesAShortImage) {
  SimDesktop d;
  const Bitmap screen = d.capture_first_display().value();
  auto none = d.recognize(screen);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  const std::vector<OcrWord> words = {{"File", 10.7f, 200.2f, 30, 12, 0}, {"Edit", 50, 200, 28, 12, 0}};
  d.set_ocr_words(words);
  EXPECT_EQ(d.recognize(screen).value(), words);
  Bitmap cut = screen;
  cut.pixels.resize(cut.pixels.size() - 1);
  EXPECT_FALSE(d.recognize(cut).ok());
  EXPECT_EQ(d.ocr_calls(), 3u);
}

TEST(SimClipboard, HoldsTextInMemory) {
  SimDesktop d;
  EXPECT_TRUE(d.clipboard_text().none());
  ASSERT_TRUE(d.set_clipboard_text("line 1\nline 2").ok());
  EXPECT_EQ(d.clipboard_text().get(), "line 1\nline 2");
  ASSERT_TRUE(d.set_clipboard_text("").ok());
  EXPECT_EQ(d.clipboard_text().get(), "");  // an empty text is still text
  EXPECT_FALSE(d.set_clipboard_text("\xC3").ok());
  d.clear_clipboard();
  EXPECT_TRUE(d.clipboard_text().none());
}

TEST(SimSession, InputDesktopAndKeepAwake) {
  SimDesktop d;
  EXPECT_EQ(d.input_desktop_name().get(), "Default");
  d.set_input_desktop_name("Winlogon");
  EXPECT_EQ(d.input_desktop_name().get(), "Winlogon");
  EXPECT_TRUE(d.secure_desktop_up());
  d.set_input_desktop_name("WINLOGON");
  EXPECT_TRUE(d.secure_desktop_up());
  d.set_input_desktop_name("Default");
  EXPECT_FALSE(d.secure_desktop_up());
  d.set_input_desktop_name(std::nullopt);
  EXPECT_FALSE(d.secure_desktop_up());
  d.set_failure(SimDesktop::Facility::session, "no desktop");
  EXPECT_TRUE(d.secure_desktop_up());
  EXPECT_FALSE(d.keep_awake().ok());
  d.set_failure(SimDesktop::Facility::session, std::nullopt);

  // Requests are values: counted while held, withdrawn when dropped on any thread.
  EXPECT_EQ(d.keep_awake_requests(), 0u);
  auto first = d.keep_awake();
  auto second = d.keep_awake();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(d.keep_awake_requests(), 2u);
  std::thread([held = std::move(first.value())]() mutable { held.reset(); }).join();
  EXPECT_EQ(d.keep_awake_requests(), 1u);
  second.value().reset();
  EXPECT_EQ(d.keep_awake_requests(), 0u);
}

// ---- Processes ----------------------------------------------------------------------------------

TEST(SimProcessesTest, StartsAreRecordedAndRunUntilFinishedOrStopped) {
  SimProcesses p;
  p.set_every_program_exists(true);
  ProcessSpec server;
  server.program = "ollama";
  server.args = {"serve"};
  server.env = {{"OLLAMA_HOST", "127.0.0.1:11434"}};
  ProcessSpec probe;
  probe.program = "/usr/bin/pactl";
  probe.args = {"list", "short", "sinks"};
  probe.output = ProcessSpec::Output::piped;
  probe.max_output_bytes = 5;

  const ProcessId a = p.start(server).value();
  const ProcessId b = p.start(probe).value();
  EXPECT_EQ(a, SimProcesses::kFirstPid);
  EXPECT_EQ(b, a + 1);
  ASSERT_EQ(p.started().size(), 2u);
  EXPECT_EQ(p.started()[0].second.args, std::vector<std::string>{"serve"});
  EXPECT_EQ(p.started()[0].second.env, server.env);
  EXPECT_TRUE(p.state(a)->running);

  EXPECT_TRUE(p.finish(b, 0, "speakers\n"));
  auto done = p.state(b).value();
  EXPECT_FALSE(done.running);
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(done.output, "speak");
  EXPECT_TRUE(done.output_truncated);
  EXPECT_FALSE(p.finish(b, 1));  // already ended

  ASSERT_TRUE(p.stop(a).ok());
  EXPECT_FALSE(p.state(a)->running);
  EXPECT_EQ(p.state(a)->exit_code, std::nullopt);
  EXPECT_TRUE(p.stop(a).ok());  // stopping an ended process succeeds
  EXPECT_EQ(p.stopped(), (std::vector<ProcessId>{a, a}));

  EXPECT_TRUE(p.state(4242).none());
  EXPECT_FALSE(p.stop(4242).ok());
  p.set_failure("not found");
  auto failed = p.start(server);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "not found");
  EXPECT_EQ(p.started().size(), 2u);
}

// ---- The bundle ---------------------------------------------------------------------------------

TEST(SimBundle, OneSimulatedDesktopStandsBehindEveryDesktopFacility) {
  Platform p = make_platform(std::nullopt);
  std::shared_ptr<SimDesktop> d = sim_desktop(p);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dynamic_cast<SimDesktop*>(p.input_hook.get()), d.get());
  EXPECT_EQ(dynamic_cast<SimDesktop*>(p.injector.get()), d.get());
  EXPECT_EQ(dynamic_cast<SimDesktop*>(p.capture.get()), d.get());
  EXPECT_EQ(dynamic_cast<SimDesktop*>(p.accessibility.get()), d.get());
  EXPECT_EQ(dynamic_cast<SimDesktop*>(p.ocr.get()), d.get());
  EXPECT_EQ(dynamic_cast<SimDesktop*>(p.clipboard.get()), d.get());
  EXPECT_EQ(dynamic_cast<SimDesktop*>(p.session.get()), d.get());
  ASSERT_NE(sim_processes(p), nullptr);
  // A window opened on the model is what the windows facility sees.
  d->focus(d->open_window(app_window("Book1 - Excel", 42)));
  EXPECT_EQ(p.windows->foreground_window()->title, "Book1 - Excel");
}

TEST(ControlTypes, ShortNamesOfTheIds) {
  EXPECT_EQ(control_type_name(control_type::kButton), "Button");
  EXPECT_EQ(control_type_name(50013), "RadioButton");
  EXPECT_EQ(control_type_name(50031), "SplitButton");
  EXPECT_EQ(control_type_name(control_type::kWindow), "Window");
  EXPECT_EQ(control_type_name(control_type::kAppBar), "AppBar");
  EXPECT_EQ(control_type_name(49999), "");
  EXPECT_EQ(control_type_name(50041), "");
  EXPECT_EQ(control_type_name(0), "");
}

}  // namespace
}  // namespace orvela::platform::sim
