// The replay's commands beside the rest of the program, through the headless driver on virtual
// time: what they refuse while a replay or a recording runs, patterns of very many steps (refused
// by start_replay at the cost of counting them, still answered by get_resume_point and still
// listed), and texts of a pattern that hold control characters, which reach the log escaped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "replay_lines.h"

namespace orvela::testing::replay_commands {
namespace {

using namespace replay_lines;

constexpr const char* kReplayRunning = R"({"err":"A replay is running"})";
constexpr const char* kRecordingRunning = R"({"err":"A recording is running"})";
constexpr const char* kTooManySteps = R"({"err":"Invalid pattern: too many steps"})";

constexpr const char* kScene =
    R"({"screen":{"width":1920,"height":1080,"dpi":96,"monitors":1},)"
    R"("windows":[{"title":"Untitled - Notes","exe":"C:\\Program Files\\Notes\\notes.exe","rect":[100,100,800,600],)"
    R"("controls":[{"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,400]},)"
    R"({"type":"Button","id":"save","name":"Save","rect":[10,420,100,30]}]}],)"
    R"("foreground":"Untitled - Notes"})";

const std::string kStartReplay = start_replay("{}", /*resume=*/std::nullopt);
const std::string kStopReplay = cmd("stop_replay");
const std::string kResumePoint = of_pattern("get_resume_point");
const std::string kDeletePattern = cmd("delete_pattern", R"({"id":")" + std::string(kId) + R"("})");
const std::string kStartSession = cmd("start_session", R"({"taskHint":"Notes"})");
const std::string kStopSession = cmd("stop_session", R"({"title":null})");

// A pattern file's text: the steps (JSON texts) in the notes application.
std::string pattern_text(const std::string& steps, const std::string& app = "Notes",
                         const std::string& name = "Notes task") {
  json::Value p = json::Object{};
  p.set("id", json::Value(kId));
  p.set("task_hint", json::Value());
  p.set("auto_name", json::Value(name));
  p.set("recorded_at", json::Value("14 Mar 2025, 09:30"));
  p.set("time_of_day", json::Value("Morning"));
  p.set("steps", json::Array{});
  p.set("variables", json::Array{});
  p.set("total_duration_ms", json::Value(uint64_t{0}));
  p.set("confidence", json::Value(0.5));
  p.set("app_sequence", json::Array{json::Value(app)});
  p.set("dominant_app", json::Value(app));
  p.set("task_type", json::Value("Notes task"));
  p.set("recording_count", json::Value(uint64_t{1}));
  p.set("stability_score", json::Value(1.0));
  std::string text = json::to_compact(p);
  const std::string empty = R"("steps":[])";
  text.replace(text.find(empty), empty.size(), R"("steps":[)" + steps + "]");
  return text;
}

// `n` short waiting steps without a window, each in the array form of a step (59 bytes and a
// comma): a million of them make a file of 60 MB, within the 64 MiB a pattern file may have.
std::string waiting_steps(uint64_t n) {
  static const std::string kStep = R"([0,0,"",null,"wait",null,[],0,0,0,0,[],null,null,null,null])";
  std::string out;
  out.reserve(n * (kStep.size() + 1));
  for (uint64_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += kStep;
  }
  return out;
}

// A recording in the index whose title is the pattern's automatic name: its task group is the
// pattern's.
void write_recording(const Replay& d, const std::string& title) {
  write(d.data() / "boxes.json", R"([{"id":"1","title":")" + title +
                                      R"(","date":"14 Mar 2025","screenshots_count":0,"session_dir":"20250314_093000"}])");
}

// ---------------------------------------------------------------------------------------------
// A replay and a recording exclude each other, and a running replay's pattern stays.

struct ExclusionCase {
  std::string name;
  bool replay_first;    // the replay runs (else the recording)
  std::string refused;  // the line refused meanwhile
  std::string error;    // its reply
};
void PrintTo(const ExclusionCase& c, std::ostream* os) { *os << c.name; }

class WhileTheOtherRuns : public ::testing::TestWithParam<ExclusionCase> {};

TEST_P(WhileTheOtherRuns, TheCallIsRefusedAndChangesNothingThenGoesThroughOnceItEnds) {
  const ExclusionCase& c = GetParam();
  Replay d;
  d.write_pattern_text(pattern_text(waiting_steps(3)));
  d.start(kScene);
  const std::string first = c.replay_first ? kStartReplay : kStartSession;
  ASSERT_EQ(d.ask(first), kOk);

  EXPECT_EQ(d.ask(c.refused), c.error);
  // Nothing of the refused call happened: the pattern file is there, no recording runs beside the
  // replay, and no replay beside the recording (the run counts down, sending nothing, for 3 s).
  EXPECT_TRUE(std::filesystem::exists(d.pattern_file()));
  EXPECT_EQ(d.status().running, c.replay_first);
  EXPECT_EQ(parse(d.ask(cmd("get_recording_session_info"))).find("ok")->is_null(), c.replay_first);
  d.ask(wait_ms(10000));
  EXPECT_EQ(d.ask(sim("injected")), R"({"ok":[]})");

  // Once what ran has ended, the same call goes through.
  d.ask(c.replay_first ? kStopReplay : kStopSession);
  d.ask(wait_ms(1000));
  EXPECT_FALSE(d.status().running);
  EXPECT_EQ(d.ask(c.refused), kOk);
  if (c.refused == kDeletePattern) {
    EXPECT_FALSE(std::filesystem::exists(d.pattern_file()));
  }
  if (c.refused == kStartReplay) {
    EXPECT_TRUE(d.status().running);
  }
  d.ask(c.refused == kStartReplay ? kStopReplay : kStopSession);
  d.ask(wait_ms(1000));
  d.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhileTheOtherRuns,
    ::testing::ValuesIn(std::vector<ExclusionCase>{
        {"DeletingThePatternOfTheReplay", true, kDeletePattern, kReplayRunning},
        {"StartingARecordingDuringAReplay", true, kStartSession, kReplayRunning},
        {"StartingAReplayDuringARecording", false, kStartReplay, kRecordingRunning},
    }),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Patterns of very many steps.

struct StepsCase {
  std::string name;
  uint64_t steps;
  std::string start;           // start_replay's reply
  uint64_t resume;             // the stored resume point
  std::string resume_answer;   // get_resume_point's reply
};
void PrintTo(const StepsCase& c, std::ostream* os) { *os << c.name; }

class ManySteps : public ::testing::TestWithParam<StepsCase> {};

// start_replay counts the steps before it builds any: a pattern of more than 100,000 is refused.
// get_resume_point answers for any pattern, a point at or past its end being none, and the
// listing still shows it. None of that holds all the steps of a large pattern at once: the
// driver's peak resident memory stays within 500 MB.
TEST_P(ManySteps, StartReplayRefusesPastTheLimitAndTheResumePointIsAnswered) {
  const StepsCase& c = GetParam();
  Replay d;
  d.write_pattern_text(pattern_text(waiting_steps(c.steps), "Notes", c.name));
  d.write_resume_point(c.resume);
  write_recording(d, c.name);
  d.start(kScene);

  EXPECT_EQ(d.ask(kStartReplay), c.start);
  EXPECT_EQ(d.ask(kResumePoint), c.resume_answer);
  d.write_resume_point(c.steps);  // the step count: past the last step
  EXPECT_EQ(d.ask(kResumePoint), R"({"ok":null})");
  if (c.start == kOk) {
    EXPECT_TRUE(d.status().running);
    d.ask(kStopReplay);
    d.ask(wait_ms(1000));
  } else {
    EXPECT_FALSE(d.status().running);
  }

  // The pattern is still listed (the task group of its recording) and can be deleted.
  const json::Value groups = parse(d.ask(cmd("get_task_groups")));
  ASSERT_EQ(groups.find("ok")->as_array().size(), 1u);
  const json::Value& group = groups.find("ok")->as_array()[0];
  EXPECT_EQ(group.find("task_name")->as_string(), c.name);
  EXPECT_EQ(group.find("pattern_id")->as_string(), kId);
  EXPECT_EQ(d.ask(kDeletePattern), kOk);
  EXPECT_FALSE(std::filesystem::exists(d.pattern_file()));
  // All that within 500 MB: the pattern's text (at most 64 MiB) and never all of its steps.
  EXPECT_LT(d.peak_mib(), 500.0);
  d.end();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManySteps,
    ::testing::ValuesIn(std::vector<StepsCase>{
        {"AtTheLimit", 100000, kOk, 99999, R"({"ok":99999})"},
        {"OneStepPastTheLimit", 100001, kTooManySteps, 100000, R"({"ok":100000})"},
        {"AMillionSteps", 1000000, kTooManySteps, 999999, R"({"ok":999999})"},
    }),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Texts of a pattern in the log.

// A window title, a label, a typed text and an application name that hold an escape sequence and a
// line feed followed by a line of their own: the run's log shows them escaped, on the line that
// names them, and no line of the log is theirs. The application is open (its steps are tried), or
// it is not, and its launch is refused for its name.
struct ForgedCase {
  std::string name;
  std::string title;  // the window title of the steps, before the forged text
  std::string app;    // the application, before the forged text
};
void PrintTo(const ForgedCase& c, std::ostream* os) { *os << c.name; }

class ReplayLog : public ::testing::TestWithParam<ForgedCase> {};

// The text in lower case (a launch names the program in lower case).
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return text;
}

TEST_P(ReplayLog, TextsOfThePatternCannotWriteControlsOrLinesIntoTheLog) {
  const ForgedCase& c = GetParam();
  const std::string forged = "\u001b[2J\nFORGED ";
  Replay d;
  json::Value click = parse(R"([0,400,"",null,"click",null,[],1,0,0,0,[""],161.0,556.0,null,null])");
  json::Value type = parse(R"([0,400,"",null,"type","",[],0,0,0,0,[],null,null,null,null])");
  json::Array& k = click.as_array();
  k[2] = json::Value(c.title + forged + "title line");
  k[11] = json::Array{json::Value("Save" + forged + "label line")};
  json::Array& t = type.as_array();
  t[2] = json::Value(c.title + forged + "title line");
  t[5] = json::Value("ab" + forged + "typed line");
  d.write_pattern_text(pattern_text(json::to_compact(click) + "," + json::to_compact(type),
                                    c.app + forged + "app line", "Forged"));
  d.start(kScene);
  ASSERT_EQ(d.ask(kStartReplay), kOk);
  d.ask(wait_ms(60000));
  EXPECT_FALSE(d.status().running);
  const std::string log = d.end_text();

  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  std::stringstream s(log);
  for (std::string l; std::getline(s, l);) EXPECT_NE(lower(l).rfind("forged", 0), 0u) << l;
  // The texts were logged, escaped.
  EXPECT_NE(lower(log).find(R"(\u{1b}[2j\nforged )"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayLog,
                         ::testing::ValuesIn(std::vector<ForgedCase>{
                             {"TheApplicationIsOpen", kNotesTitle, "Notes"},
                             {"TheApplicationIsNotOpen", "Report - Writer", "Writer"},
                         }),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvela::testing::replay_commands
