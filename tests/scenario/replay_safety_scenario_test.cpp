// A replay on a desktop that does not hold still, through the headless driver on virtual time:
// another application's window or one of this program's in the place of the step's application,
// windows and a person that come in the middle of typing, stops in the middle of long steps, texts
// that cannot be typed, the secure desktop coming up, a risky retry, recorded DPIs that are no DPI
// and points off the screen. Each case checks what the simulated desktop received (the injected
// input, the texts of its controls, the window in front) and what the run reports
// (get_replay_status, get_resume_point). replay_lines.h gives the timing of a run on virtual time.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "replay_lines.h"

namespace orvela::testing::replay_safety {
namespace {

using namespace replay_lines;

// ---------------------------------------------------------------------------------------------
// A step recorded in the mail application, while mail is minimised (and does not come back) or not
// open, and a file manager with a "Delete" button of its own is in front. The recorded point lies
// on that button.

struct ElsewhereCase {
  std::string name;
  std::string mail;  // the mail window of the scene; empty: mail is not open
  bool drag = false;  // a drag from the file manager's button instead of a click labelled "Delete"
  std::string ends_with;  // the status text the run ends with, its error too
  std::string resume;
};
void PrintTo(const ElsewhereCase& c, std::ostream* os) { *os << c.name; }

class ReplayOutsideItsApplication : public ::testing::TestWithParam<ElsewhereCase> {};

// Starts the two-step run (a look at the file manager, then the step in mail) and lets it end.
void run_in_mail_behind_files(Replay& r, const std::string& mail, const json::Value& mail_step) {
  r.write_pattern({reading(kFilesTitle), mail_step}, "Mail");
  std::vector<std::string> windows;
  if (!mail.empty()) windows.push_back(mail);
  windows.push_back(kFiles);
  r.start(scene(windows, R"("Documents - Files")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(30000));
}

TEST_P(ReplayOutsideItsApplication, NothingInTheWindowInFrontIsPressedAndTheStepFails) {
  const ElsewhereCase& c = GetParam();
  Replay r;
  run_in_mail_behind_files(r, c.mail,
                           c.drag ? drag(kMailTitle, 170, 150, 200, 160) : left_click(kMailTitle, "Delete", 181, 161));

  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.current_step, 2u);
  EXPECT_EQ(s.action, c.ends_with);
  EXPECT_EQ(s.error, std::optional<std::string>(c.ends_with));
  // A click that fails on "Delete" ends the run there (the list of a failed run is checked in
  // AFailedRunListsTheClickThatEndedIt); a failed drag is one step that did not work.
  if (c.drag) {
    EXPECT_EQ(s.not_done, std::vector<uint64_t>{2});
  }
  EXPECT_EQ(r.resume_point(), c.resume);

  // Nothing reached the file manager: no button went down anywhere, nothing was invoked, its
  // button's click did not happen, and it is still in front.
  EXPECT_EQ(presses(r.injected()), Strings{});
  EXPECT_EQ(r.ask(sim("invoked")), R"({"ok":[]})");
  EXPECT_EQ(r.text_of(kFilesTitle, "status"), "Ready");
  EXPECT_EQ(r.foreground(), kFilesTitle);
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayOutsideItsApplication,
    ::testing::ValuesIn(std::vector<ElsewhereCase>{
        {"AClickWhileMailIsMinimised", kMailMinimisedStuck, false, kDangerousDelete, "1"},
        {"AClickWhileMailIsNotOpen", "", false, kDangerousDelete, "1"},
        {"ADragWhileMailIsMinimised", kMailMinimisedStuck, true, problems(1, 2), "null"},
        {"ADragWhileMailIsNotOpen", "", true, problems(1, 2), "null"},
    }),
    [](const ::testing::TestParamInfo<ElsewhereCase>& i) { return i.param.name; });

// A run that ends failed at a click counts that click among the run's steps not done, as a run
// that reaches its end counts its own.
TEST(ReplaySafety, AFailedRunListsTheClickThatEndedIt) {
  Replay r;
  run_in_mail_behind_files(r, kMailMinimised, left_click(kMailTitle, "Delete", 181, 161));
  const RunStatus s = r.status();
  EXPECT_EQ(s.error, std::optional<std::string>(kDangerousDelete));
  EXPECT_EQ(s.not_done, std::vector<uint64_t>{2});
  r.end();
}

// The recorded point of the mail step lies beside the file manager; the file manager's "Delete"
// button is the only control of that name on the screen, and it is not mail's: the step's pointer
// never goes there.
TEST(ReplaySafety, AControlOfAnotherApplicationIsNoTargetOfTheStep) {
  Replay r;
  run_in_mail_behind_files(r, kMailMinimised, left_click(kMailTitle, "Delete", 1500, 400));
  EXPECT_EQ(r.status().error, std::optional<std::string>(kDangerousDelete));
  // The button's rectangle on the screen: [121, 141] to [241, 181].
  for (const std::string& e : r.injected()) {
    if (!starts_with(e, "move ") && !starts_with(e, "down ") && !starts_with(e, "up ")) continue;
    const auto [x, y] = point_of(e);
    EXPECT_FALSE(x >= 121 && x < 241 && y >= 141 && y < 181) << e;
  }
  EXPECT_EQ(r.text_of(kFilesTitle, "status"), "Ready");
  EXPECT_FALSE(has_line(r.end(), "Accessibility found 'Delete'"));
}

// ---------------------------------------------------------------------------------------------
// A window of this program holds a "Delete" button (automation id "delete") where the mail step
// recorded its click labelled "Delete"; mail itself has no such control.

// A window of this program; its button renames it when clicked.
std::string own_window(const std::string& title, const std::string& button_name) {
  return R"({"title":")" + title + R"(","own":true,"rect":[100,100,400,300],)"
         R"("controls":[{"type":"Button","id":"delete","name":")" + button_name +
         R"(","rect":[20,20,120,40],"on_click":[{"do":"set_title","title":"Deleted - Orvela"}]}]})";
}

std::string mail_window(const std::string& rect) {
  return R"({"title":"Inbox - Mail","exe":"C:\\Program Files\\Mail\\mail.exe","rect":)" + rect +
         R"(,"controls":[{"type":"ListItem","id":"msg1","name":"Invoice 42","rect":[10,10,400,30]}]})";
}

struct OwnWindowCase {
  std::string name;
  std::vector<std::string> windows;
  std::string foreground;
};
void PrintTo(const OwnWindowCase& c, std::ostream* os) { *os << c.name; }

class ReplayAndItsOwnWindows : public ::testing::TestWithParam<OwnWindowCase> {};

TEST_P(ReplayAndItsOwnWindows, AClickLabelledLikeOurButtonNeverReachesIt) {
  const OwnWindowCase& c = GetParam();
  Replay r;
  r.write_pattern({reading(kMailTitle), left_click(kMailTitle, "Delete", 181, 161)}, "Mail");
  r.start(scene(c.windows, c.foreground));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(30000));

  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.action, kDangerousDelete);
  EXPECT_EQ(s.error, std::optional<std::string>(kDangerousDelete));
  // No press inside our window ([100, 100] to [500, 400]), no invocation, and our button's click
  // did not happen.
  for (const std::string& e : presses(r.injected())) {
    const auto [x, y] = point_of(e);
    EXPECT_FALSE(x >= 100 && x < 500 && y >= 100 && y < 400) << e;
  }
  EXPECT_EQ(r.ask(sim("invoked")), R"({"ok":[]})");
  const json::Value windows = ok_of(r.ask(sim("windows")));
  size_t own = 0;
  for (const json::Value& w : windows.as_array()) {
    EXPECT_NE(w.find("title")->as_string(), "Deleted - Orvela");
    if (w.find("own")->as_bool()) ++own;
    // Mail is in front at the end, not our window.
    if (w.find("foreground")->as_bool()) {
      EXPECT_EQ(w.find("title")->as_string(), kMailTitle);
      EXPECT_FALSE(w.find("own")->as_bool());
    }
  }
  EXPECT_EQ(own, 1u);
  EXPECT_EQ(r.resume_point(), "1");
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayAndItsOwnWindows,
    ::testing::ValuesIn(std::vector<OwnWindowCase>{
        // Over mail, which is in front.
        {"AboveTheApplicationInFront", {mail_window("[50,50,900,700]"), own_window("Orvela", "Delete")},
         R"("Inbox - Mail")"},
        // In front of mail, the button known by its automation id alone.
        {"InFrontOfTheApplication", {mail_window("[50,50,900,700]"), own_window("Orvela", "")}, "1"},
        // Titled as mail's window, in front; mail's own window lies beside it.
        {"TitledLikeTheApplication", {mail_window("[960,100,900,700]"), own_window(kMailTitle, "Delete")}, "1"},
    }),
    [](const ::testing::TestParamInfo<OwnWindowCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// A text of 90 characters typed key by key into the notes window; 200 ms into the typing another
// window comes to the front, or a person clicks into one and types.

std::string ninety_characters() {
  std::string t;
  for (int i = 0; i < 9; ++i) t += "abcdefghij";
  return t;
}

std::string own_ask_window() {
  return R"({"title":"Orvela","own":true,"rect":[1000,100,600,400],)"
         R"("controls":[{"type":"Edit","id":"ask","name":"Ask","rect":[10,10,500,30]}]})";
}

// Another application's chat window; its message field lies at `field` in its client area.
std::string chat_window(const std::string& rect, const std::string& field) {
  return R"({"title":"Chat - Messenger","exe":"C:\\Program Files\\Messenger\\messenger.exe","rect":)" + rect +
         R"(,"controls":[{"type":"Edit","id":"msg","name":"Message","rect":)" + field + "}]}";
}
const std::string kChatBeside = chat_window("[1000,100,600,400]", "[10,10,500,30]");
const std::string kChatOverAll = chat_window("[0,0,1920,1080]", "[1000,700,500,30]");

std::string open_window(const std::string& window) { return sim("open_window", R"({"window":)" + window + "}"); }

const std::string kPersonClicksIntoChat = sim("click", R"({"window":"Chat - Messenger","control":"msg"})");
const std::string kPersonTypesHi = sim("type", R"({"text":"hi"})");

// The notes window, which the window manager leaves where it is when asked to bring it forward.
std::string notes_not_activatable() {
  std::string w = kNotes;
  w.insert(1, R"("activatable":false,)");
  return w;
}

struct InterruptCase {
  std::string name;
  std::vector<std::string> windows;    // under the notes window
  std::vector<std::string> meanwhile;  // played 200 ms into the typing
  std::string watched_window;
  std::string watched_id;
  std::string watched_text;      // what that window's field holds at the end
  std::string status_meanwhile;  // the status 100 ms later; empty: not checked
  bool notes_come_back = false;  // the notes window can be brought forward again
  bool notes_activatable = true;  // the window manager brings the notes back when asked
};
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class ReplayTypingInterrupted : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(ReplayTypingInterrupted, NoCharacterReachesTheOtherWindow) {
  const InterruptCase& c = GetParam();
  const std::string text = ninety_characters();
  Replay r;
  r.write_pattern({typing(kNotesTitle, text)}, "Notes");
  std::vector<std::string> windows = c.windows;
  windows.push_back(c.notes_activatable ? std::string(kNotes) : notes_not_activatable());
  r.start(scene(windows, R"("Untitled - Notes")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(3500));
  const std::string before = r.text_of(kNotesTitle, "body");
  ASSERT_FALSE(before.empty()) << "the typing has begun";
  ASSERT_LT(before.size(), text.size()) << "and has not ended";
  const size_t chars_before = count_of(r.injected(), "char ", " down");

  for (const std::string& line : c.meanwhile) r.ask(line);
  r.ask(wait_ms(100));
  if (!c.status_meanwhile.empty()) {
    EXPECT_EQ(r.status().action, c.status_meanwhile);
  }
  r.ask(wait_ms(30000));

  EXPECT_EQ(r.text_of(c.watched_window, c.watched_id), c.watched_text);
  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  if (c.notes_come_back) {
    // The notes window was brought back and the rest of the text went there.
    EXPECT_EQ(r.text_of(kNotesTitle, "body"), text);
    EXPECT_EQ(r.foreground(), kNotesTitle);
    EXPECT_EQ(s.action, kComplete);
    EXPECT_EQ(s.not_done, std::vector<uint64_t>{});
  } else {
    // Not one more character was sent: the step did not work.
    EXPECT_EQ(r.text_of(kNotesTitle, "body"), before);
    EXPECT_EQ(count_of(r.injected(), "char ", " down"), chars_before);
    EXPECT_EQ(s.action, problems(1, 1));
    EXPECT_EQ(s.error, std::optional<std::string>(problems(1, 1)));
    EXPECT_EQ(s.not_done, std::vector<uint64_t>{1});
  }
  EXPECT_EQ(r.resume_point(), "null") << "the run reached its end";
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayTypingInterrupted,
    ::testing::ValuesIn(std::vector<InterruptCase>{
        // A window that comes in front on its own in the middle of the typing ends the step: the
        // typing never goes on in a window other than the one its first key went to. Only a pause for
        // the person brings the notes back (below).
        {"OurOwnWindowComesToTheFront", {}, {open_window(own_ask_window())}, "Orvela", "ask", "", "", false},
        {"AChatWindowOpensOverEverything", {}, {open_window(kChatOverAll)}, "Chat - Messenger", "msg", "", "",
         false},
        {"AChatWindowOpensOverNotesThatDoNotComeBack", {}, {open_window(kChatOverAll)}, "Chat - Messenger", "msg",
         "", "", false, false},
        {"AChatWindowOpensBesideTheNotes", {}, {open_window(kChatBeside)}, "Chat - Messenger", "msg", "", "",
         false},
        {"APersonClicksIntoAChatWindowAndTypes", {kChatBeside}, {kPersonClicksIntoChat, kPersonTypesHi},
         "Chat - Messenger", "msg", "hi", kPaused, true},
        {"APersonClicksIntoAChatWindowOverEverything", {kChatOverAll}, {kPersonClicksIntoChat, kPersonTypesHi},
         "Chat - Messenger", "msg", "hi", kPaused, true},
        {"APersonClicksIntoAChatWindowOverNotesThatDoNotComeBack", {kChatOverAll},
         {kPersonClicksIntoChat, kPersonTypesHi}, "Chat - Messenger", "msg", "hi", kPaused, false, false},
    }),
    [](const ::testing::TestParamInfo<InterruptCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// stop_replay 700 ms into a long step of a one-step run.

json::Value three_thousand_keys() {
  Strings keys;
  for (int i = 0; i < 3000; ++i) keys.push_back(std::string(1, static_cast<char>('a' + i % 26)));
  return typing_keys(kNotesTitle, keys);
}
json::Value hundred_characters() { return typing(kNotesTitle, ninety_characters() + "0123456789"); }
json::Value thousand_turns() { return scroll(kNotesTitle, 1000); }
json::Value long_drag() {
  std::vector<std::pair<double, double>> path;
  for (int i = 0; i < 2000; ++i) path.emplace_back(200 + i * 0.25, 200 + i * 0.1);
  return drag(kNotesTitle, 200, 200, 700, 400, path);
}

struct StopCase {
  std::string name;
  json::Value (*step)();
  // The step's own events, and how many the whole step sends.
  std::string event_prefix;
  std::string event_suffix;
  size_t whole = 0;
  bool holds_button = false;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ReplayStoppedInItsStep : public ::testing::TestWithParam<StopCase> {};

TEST_P(ReplayStoppedInItsStep, NothingIsSentAfterTheStopAndTheRunCanStartAgain) {
  const StopCase& c = GetParam();
  Replay r;
  r.write_pattern({c.step()}, "Notes");
  r.start(scene({kNotes}, R"("Untitled - Notes")"));
  // The wheel turns where the pointer is: over the notes window.
  r.ask(sim("move", R"({"x":400,"y":400})"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(4000));

  EXPECT_EQ(r.ask(cmd("stop_replay")), kOk);
  RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.action, kStopped);
  const Strings at_stop = r.injected();
  r.ask(wait_ms(1000));
  const Strings later = r.injected();

  // After the stop nothing but the release of what the run held.
  ASSERT_GE(later.size(), at_stop.size());
  EXPECT_TRUE(std::equal(at_stop.begin(), at_stop.end(), later.begin()));
  for (size_t k = at_stop.size(); k < later.size(); ++k) EXPECT_TRUE(is_release(later[k])) << later[k];
  // The step was under way and was cut short; every button that went down came up.
  const size_t sent = count_of(later, c.event_prefix, c.event_suffix);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, c.whole);
  EXPECT_EQ(count_of(later, "down "), count_of(later, "up "));
  // The notes hold the characters sent before the stop, and no others.
  EXPECT_EQ(r.text_of(kNotesTitle, "body").size(), count_of(later, "char ", " down"));
  EXPECT_EQ(r.foreground(), kNotesTitle);
  if (c.holds_button) {
    EXPECT_EQ(count_of(later, "down left "), 1u);
    ASSERT_FALSE(later.empty());
    EXPECT_TRUE(starts_with(later.back(), "up left ")) << later.back();
  }

  // A one-step run stopped in its step ends stopped, never complete, and is taken up at that step.
  s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.action, kStopped);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(r.resume_point(), "0");

  // A second run starts 1 s after the stop.
  EXPECT_EQ(r.ask(start_replay()), kOk);
  EXPECT_TRUE(r.status().running);
  EXPECT_EQ(r.ask(cmd("stop_replay")), kOk);
  r.ask(sim("settle"));
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayStoppedInItsStep,
    ::testing::ValuesIn(std::vector<StopCase>{
        {"TypingThreeThousandKeys", three_thousand_keys, "char ", " down", 3000, false},
        {"TypingAHundredCharacters", hundred_characters, "char ", " down", 100, false},
        {"AThousandWheelTurns", thousand_turns, "wheel ", "", 1000, false},
        {"DraggingAlongTwoThousandPoints", long_drag, "move ", "", 2000, true},
    }),
    [](const ::testing::TestParamInfo<StopCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// A run of two typing steps whose first cannot be typed whole: the run goes on and ends with
// problems.

struct NotTypedCase {
  std::string name;
  std::string first_text;
  std::string (*variables)();
  bool secure_desktop_while_typing = false;  // 200 ms into the typing, for 500 ms
};
void PrintTo(const NotTypedCase& c, std::ostream* os) { *os << c.name; }

// A replacement that makes the text longer than 1 MiB.
std::string one_mebibyte_name() { return R"({"NAME":")" + std::string(1 << 20, 'y') + R"("})"; }
std::string no_variables() { return "{}"; }

class ReplayStepNotTyped : public ::testing::TestWithParam<NotTypedCase> {};

TEST_P(ReplayStepNotTyped, TheRunEndsWithTheStepNotDone) {
  const NotTypedCase& c = GetParam();
  Replay r;
  r.write_pattern({typing(kNotesTitle, c.first_text), typing(kNotesTitle, " ok")}, "Notes");
  r.start(scene({kNotes}, R"("Untitled - Notes")"));
  EXPECT_EQ(r.ask(start_replay(c.variables())), kOk);
  std::string before;
  if (c.secure_desktop_while_typing) {
    r.ask(wait_ms(3500));
    before = r.text_of(kNotesTitle, "body");
    ASSERT_FALSE(before.empty());
    ASSERT_LT(before.size(), c.first_text.size());
    const Strings up_to_now = r.injected();
    r.ask(sim("set_input_desktop", R"({"name":"Winlogon"})"));
    r.ask(wait_ms(500));
    EXPECT_EQ(r.injected(), up_to_now) << "nothing is sent while the secure desktop is up";
    r.ask(sim("set_input_desktop", R"({"name":"Default"})"));
  }
  r.ask(wait_ms(30000));

  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.action, problems(1, 2));
  EXPECT_EQ(s.error, std::optional<std::string>(problems(1, 2)));
  EXPECT_EQ(s.not_done, std::vector<uint64_t>{1});
  // Of the first step only what went out before it stopped; the second step whole.
  EXPECT_EQ(r.text_of(kNotesTitle, "body"), before + " ok");
  EXPECT_EQ(count_of(r.injected(), "char ", " down"), before.size() + 3);
  EXPECT_EQ(r.resume_point(), "null");
  const json::Value memory = ok_of(r.ask(of_pattern("get_replay_memory")));
  ASSERT_EQ(memory.find("failures")->as_array().size(), 1u);
  EXPECT_EQ(memory.find("failures")->as_array()[0].find("step_index")->as_u64(), 0u);
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayStepNotTyped,
    ::testing::ValuesIn(std::vector<NotTypedCase>{
        {"AVariableTooLongToType", "Dear NAME, hello", one_mebibyte_name, false},
        {"TheSecureDesktopComesUpWhileTyping", ninety_characters(), no_variables, true},
    }),
    [](const ::testing::TestParamInfo<NotTypedCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// A learned brain rule for mail's "Archive", a picture without accessible element: the rule's
// verified click is refused (nothing at the point says "Archive"); on the Wild level the step's
// own click is tried once more, and it clicks.

constexpr const char* kArchiveRule =
    R"({"rules":[{"trigger_app":"Mail","trigger_labels":["Archive"],"action_type":"click",)"
    R"("action_target":"Archive","typed_text":null,"success_count":3,"fail_count":0,"confidence":0.9}],)"
    R"("total_replays":0,"last_updated":""})";

struct RiskCase {
  std::string name;
  std::string risk;
  bool retried = false;
};
void PrintTo(const RiskCase& c, std::ostream* os) { *os << c.name; }

class ReplayRiskLevel : public ::testing::TestWithParam<RiskCase> {};

TEST_P(ReplayRiskLevel, AStepThatSentInputIsNeverLoggedAsNoActionPerformed) {
  const RiskCase& c = GetParam();
  Replay r;
  r.write_pattern({left_click(kMailTitle, "Archive", 151, 171)}, "Mail");
  write(r.data() / "brain.json", kArchiveRule);
  r.start(scene({kMailWithPicture}, R"("Inbox - Mail")"));
  EXPECT_EQ(r.ask(cmd("set_risk_level", R"({"patternId":")" + std::string(kId) + R"(","risk":")" + c.risk + R"("})")),
            kOk);
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(30000));

  const Strings pressed = presses(r.injected());
  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  const std::string archived = r.text_of(kMailTitle, "status");
  EXPECT_EQ(r.resume_point(), "null");
  const Strings log = r.end();
  EXPECT_TRUE(has_line(log, "⛔ REFUSED blind click at (151, 171)")) << "the rule's verified click was refused";
  if (c.retried) {
    EXPECT_EQ(pressed, (Strings{"down left 151,171", "up left 151,171"}));
    EXPECT_EQ(archived, "Archived");
    EXPECT_EQ(s.action, kComplete);
    EXPECT_TRUE(has_line(log, "▶ STEP 1/1 done — app='Mail'"));
    EXPECT_FALSE(has_line(log, "NOT DONE (no action performed)"));
  } else {
    EXPECT_EQ(pressed, Strings{});
    EXPECT_EQ(archived, "");
    EXPECT_EQ(s.action, problems(1, 1));
    EXPECT_EQ(s.not_done, std::vector<uint64_t>{1});
    EXPECT_TRUE(has_line(log, "▶ STEP 1/1 NOT DONE (no action performed) — app='Mail'"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayRiskLevel,
                         ::testing::ValuesIn(std::vector<RiskCase>{
                             {"Wild", "Wild", true},
                             {"Standard", "Standard", false},
                         }),
                         [](const ::testing::TestParamInfo<RiskCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// Recorded points: a recorded DPI that is no DPI leaves them as they are; a click or drag whose
// point rounds to (0, 0) or lies off the 1920 x 1080 screen presses nothing.

struct PointCase {
  std::string name;
  std::string dpi;  // of the recording's hardware context
  json::Value (*step)();
  Strings pressed;  // the button presses and releases the desktop receives
  bool archived = false;
};
void PrintTo(const PointCase& c, std::ostream* os) { *os << c.name; }

class ReplayRecordedPoints : public ::testing::TestWithParam<PointCase> {};

TEST_P(ReplayRecordedPoints, APointIsPressedWhereItWasRecordedOrNotAtAll) {
  const PointCase& c = GetParam();
  Replay r;
  r.write_hardware_context(c.dpi);
  r.write_pattern({c.step()}, "Mail");
  r.start(scene({kMailWithPicture}, R"("Inbox - Mail")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(30000));

  EXPECT_EQ(presses(r.injected()), c.pressed);
  EXPECT_EQ(r.text_of(kMailTitle, "status"), c.archived ? "Archived" : "");
  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  if (c.pressed.empty()) {
    EXPECT_EQ(s.action, problems(1, 1));
    EXPECT_EQ(s.not_done, std::vector<uint64_t>{1});
  } else {
    EXPECT_EQ(s.action, kComplete);
    EXPECT_EQ(s.not_done, std::vector<uint64_t>{});
  }
  EXPECT_EQ(r.resume_point(), "null");
  r.end();
}

const Strings kArchiveClicked = {"down left 151,171", "up left 151,171"};
const Strings kDragged = {"down left 300,400", "up left 340,420"};
const Strings kNothing = {};

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayRecordedPoints,
    ::testing::ValuesIn(std::vector<PointCase>{
        {"ClickWithTheLargestDpi", "18446744073709551615",
         [] { return left_click(kMailTitle, "Archive", 151, 171); }, kArchiveClicked, true},
        {"ClickWithDpiOne", "1", [] { return left_click(kMailTitle, "Archive", 151, 171); }, kArchiveClicked, true},
        // A usable DPI still scales: recorded at 192, replayed at 96.
        {"ClickWithAUsableDpi", "192", [] { return left_click(kMailTitle, "Archive", 302, 342); }, kArchiveClicked,
         true},
        {"DragWithTheLargestDpi", "18446744073709551615", [] { return drag(kMailTitle, 300, 400, 340, 420); },
         kDragged, false},
        {"DragWithDpiOne", "1", [] { return drag(kMailTitle, 300, 400, 340, 420); }, kDragged, false},
        {"ClickThatRoundsToTheOrigin", "96", [] { return left_click(kMailTitle, "Archive", 0.4, 0.3); }, kNothing,
         false},
        {"ClickLeftOfTheScreen", "96", [] { return left_click(kMailTitle, "Archive", -4, 300); }, kNothing, false},
        {"ClickPastTheRightEdge", "96", [] { return left_click(kMailTitle, "Archive", 2500, 300); }, kNothing,
         false},
        {"ClickThatRoundsOntoTheRightEdge", "96", [] { return left_click(kMailTitle, "Archive", 1919.5, 300); },
         kNothing, false},
        {"DragFromTheOrigin", "96", [] { return drag(kMailTitle, 0.2, 0.4, 40, 20); }, kNothing, false},
        {"DragFromOffTheScreen", "96", [] { return drag(kMailTitle, 1990, 300, 2030, 320); }, kNothing, false},
    }),
    [](const ::testing::TestParamInfo<PointCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// Two typing steps, "first" and " second", stopped after the first was typed: the run is taken up
// at the second, and the resume types the second alone.

struct ResumeCase {
  std::string name;
  uint64_t stop_after_ms = 0;  // from start_replay
};
void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class ReplayResumedAfterAStop : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ReplayResumedAfterAStop, TheResumeNeverTypesTheFirstStepAgain) {
  const ResumeCase& c = GetParam();
  Replay r;
  r.write_pattern({typing(kNotesTitle, "first"), typing(kNotesTitle, " second")}, "Notes");
  r.start(scene({kNotes}, R"("Untitled - Notes")"));
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(c.stop_after_ms));
  EXPECT_EQ(r.ask(cmd("stop_replay")), kOk);
  r.ask(wait_ms(1000));
  EXPECT_EQ(r.status().action, kStopped);
  EXPECT_EQ(r.text_of(kNotesTitle, "body"), "first");

  const std::string point = r.resume_point();
  EXPECT_EQ(point, "1");
  EXPECT_EQ(r.ask(start_replay("{}", point)), kOk);
  r.ask(wait_ms(30000));
  EXPECT_EQ(r.status().action, "Replay complete ✓ (run #2, 0 failures learned)");
  EXPECT_EQ(r.text_of(kNotesTitle, "body"), "first second");
  EXPECT_EQ(r.resume_point(), "null");
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayResumedAfterAStop,
    ::testing::ValuesIn(std::vector<ResumeCase>{
        // The first step's keys went out at 3.3 s to 3.38 s; it then waits until 3.9 s.
        {"InTheFirstStepsWaitAfterItsLastKey", 3600},
        // The pause between the steps, until 4.7 s.
        {"BetweenTheSteps", 4300},
        // The second step's application is in front; its typing would begin at 5 s.
        {"AsTheSecondStepBegins", 4850},
    }),
    [](const ::testing::TestParamInfo<ResumeCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// The notes application, recorded in front, is behind another window, or minimised, when the run
// starts. A taskbar button names it (a click there would bring it forward); the notes program is
// installed (a start would open a second notes window).

constexpr const char* kNotesStarted = "Notes - second window";

std::string notes_desk(const std::vector<std::string>& windows, std::string_view foreground) {
  std::string list;
  for (const std::string& w : windows) list += (list.empty() ? "" : ",") + w;
  return R"({"screen":{"width":1920,"height":1080,"dpi":96,"monitors":1},)"
         R"("applications":[{"exe":"C:\\Program Files\\Notes\\notes.exe","windows":[{"title":")" +
         std::string(kNotesStarted) +
         R"(","rect":[200,200,800,600],"controls":[{"type":"Edit","id":"body","name":"Text editor",)"
         R"("multiline":true,"rect":[10,10,760,400]}]}]}],"windows":[)" +
         list + R"(],"foreground":")" + std::string(foreground) + R"("})";
}

const std::string kTaskbar =
    R"({"title":"Taskbar","exe":"C:\\Windows\\explorer.exe","rect":[0,1000,1920,80],)"
    R"("controls":[{"type":"Button","name":"Untitled - Notes","rect":[10,5,300,40],)"
    R"("on_click":[{"do":"focus_window","window":"Untitled - Notes"}]}]})";

// The file manager over part of the notes, over all of them, and the notes minimised.
std::string files_at(const std::string& rect) {
  std::string w = kFiles;
  const size_t at = w.find("[100,100,800,600]");
  return w.replace(at, std::string_view("[100,100,800,600]").size(), rect);
}
std::string notes_minimised(std::string notes) { return notes.insert(1, R"("minimised":true,)"); }

// A run that types "hello" into the notes on a desk of these windows, after the driver lines
// `before`; it is given 30 s of virtual time.
void type_hello_into_notes(Replay& r, const std::vector<std::string>& windows, const std::vector<std::string>& before) {
  r.write_pattern({typing(kNotesTitle, "hello")}, "Notes");
  r.start(notes_desk(windows, kFilesTitle));
  for (const std::string& line : before) r.ask(line);
  EXPECT_EQ(r.ask(start_replay()), kOk);
  r.ask(wait_ms(30000));
}

struct BehindCase {
  std::string name;
  std::vector<std::string> windows;
  std::vector<std::string> before;  // driver lines before the run starts
};
void PrintTo(const BehindCase& c, std::ostream* os) { *os << c.name; }

class ReplayOfAnApplicationBehindOthers : public ::testing::TestWithParam<BehindCase> {};

// The notes come to the front through the window manager, with no button pressed anywhere, no
// second start, and the text goes to them.
TEST_P(ReplayOfAnApplicationBehindOthers, TheApplicationComesForwardWithoutAClickOrAStart) {
  const BehindCase& c = GetParam();
  Replay r;
  type_hello_into_notes(r, c.windows, c.before);

  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.action, kComplete);
  EXPECT_EQ(r.text_of(kNotesTitle, "body"), "hello");
  EXPECT_EQ(r.foreground(), kNotesTitle);
  EXPECT_EQ(presses(r.injected()), Strings{});
  EXPECT_EQ(r.ask(sim("launches")), R"({"ok":[]})");
  EXPECT_EQ(r.text_of(kFilesTitle, "status"), "Ready");
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayOfAnApplicationBehindOthers,
    ::testing::ValuesIn(std::vector<BehindCase>{
        {"PartlyCovered", {kNotes, files_at("[400,300,800,600]"), kTaskbar}, {}},
        {"CoveredWhole", {kNotes, kFiles}, {}},
        {"Minimised", {notes_minimised(kNotes), kFiles, kTaskbar}, {}},
        {"MinimisedWithNoNameOnScreen", {notes_minimised(kNotes), kFiles}, {}},
    }),
    [](const ::testing::TestParamInfo<BehindCase>& i) { return i.param.name; });

struct RefusedCase {
  std::string name;
  std::vector<std::string> windows;
  std::vector<std::string> before;
  std::string why;  // the reason the error gives
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ReplayOfAnApplicationThatDoesNotComeForward : public ::testing::TestWithParam<RefusedCase> {};

// A window of the notes exists but does not come forward: the run fails at its first step with a
// text that says so, and the notes program is not started a second time.
TEST_P(ReplayOfAnApplicationThatDoesNotComeForward, TheRunFailsWithoutASecondStart) {
  const RefusedCase& c = GetParam();
  Replay r;
  type_hello_into_notes(r, c.windows, c.before);

  const RunStatus s = r.status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.error, std::optional<std::string>("Notes is already open but could not be brought to the front (" +
                                                c.why + "); it was not started again"));
  EXPECT_EQ(r.ask(sim("launches")), R"({"ok":[]})");
  EXPECT_EQ(presses(r.injected()), Strings{});
  EXPECT_EQ(count_of(r.injected(), "char "), 0u);
  EXPECT_EQ(r.text_of(kNotesTitle, "body"), "");
  EXPECT_EQ(r.foreground(), kFilesTitle);
  r.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayOfAnApplicationThatDoesNotComeForward,
    ::testing::ValuesIn(std::vector<RefusedCase>{
        {"CoveredAndLeftThereByTheWindowManager", {notes_not_activatable(), kFiles}, {},
         "the window did not come to the front"},
        {"MinimisedAndLeftThereByTheWindowManager", {notes_minimised(notes_not_activatable()), kFiles}, {},
         "the window did not come to the front"},
        // No window manager that activates windows, and no name on screen to click.
        {"CoveredOnADesktopThatCannotActivate", {kNotes, kFiles}, {sim("set_activation", R"({"supported":false})")},
         "this desktop cannot bring a window to the front"},
    }),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return i.param.name; });

}  // namespace
}  // namespace orvela::testing::replay_safety
