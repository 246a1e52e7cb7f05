// A recording cut short by the end of the process, through the headless driver: a stop signal
// saves it on the way out, and the next start takes up what was left undone (a session that was
// never indexed, an analysis that never finished), once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "driver_process.h"
#include "scenario_text.h"
#include "support/temp_dir.h"

namespace orvela::testing {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kFolder = "20250314_093000";
constexpr const char* kMarker = ".analysis-unfinished";

const char* const kRecoveryScene =
    R"({"windows":[{"title":"Untitled - Notes","exe":"C:\\Program Files\\Notes\\notes.exe",)"
    R"("rect":[100,100,800,600],"controls":[)"
    R"({"type":"Edit","id":"body","name":"Text editor","multiline":true,"rect":[10,10,760,400]},)"
    R"({"type":"Button","id":"save","name":"Save","rect":[10,420,100,30]}]}],)"
    R"("foreground":"Untitled - Notes"})";

// A person starts a recording and works in the notes; the recording still runs at the end.
Lines recording_lines() {
  return {
      R"({"sim":"clock","args":{"at":"2025-03-14T09:30:00Z"}})",
      std::string(R"({"sim":"load_scene","args":)") + kRecoveryScene + "}",
      R"({"cmd":"start_session","args":{"taskHint":"Pay invoices"}})",
      R"({"sim":"wait","args":{"ms":1000}})",
      R"({"cmd":"capture_frame"})",
      R"({"sim":"click","args":{"window":"Untitled - Notes","control":"body"}})",
      R"({"sim":"type","args":{"text":"Invoice 42 paid"}})",
      R"({"sim":"wait","args":{"ms":1500}})",
      R"({"cmd":"capture_frame"})",
      R"({"sim":"click","args":{"window":"Untitled - Notes","control":"save"}})",
      R"({"sim":"wait","args":{"ms":1500}})",
  };
}

bool any_line_has(const Lines& lines, const std::string& s) {
  return std::find(lines.begin(), lines.end(), s) != lines.end();
}

class SessionRecovery : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return home_.path() / "Orvela"; }
  std::filesystem::path session() const { return data() / "sessions" / kFolder; }
  std::filesystem::path log(int n) const { return logs_.path() / ("stderr-" + std::to_string(n)); }

  // Runs the recording lines, each answered ok, then ends the driver with the signal; answers its
  // standard error.
  Lines record_then(int sig, int n) {
    DriverProcess d(home_.path(), log(n));
    for (const std::string& line : recording_lines()) {
      const Lines out = d.call(line);
      EXPECT_FALSE(out.empty()) << line;
      if (!out.empty()) {
        EXPECT_EQ(out.back().rfind("{\"ok\":", 0), 0u) << line << " -> " << out.back();
      }
    }
    for (int i = 0; i < 2000 && !d.catches(SIGTERM); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(d.catches(SIGTERM)) << "the console handler is installed";
    ::kill(d.pid(), sig);
    const int status = d.wait(std::chrono::seconds(20));
    if (sig == SIGTERM) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    return d.stderr_lines();
  }

  // Starts the driver again and lets whatever it takes up at start finish; answers its standard
  // error.
  Lines start_again(int n) {
    DriverProcess d(home_.path(), log(n));
    EXPECT_EQ(d.call(R"({"sim":"settle"})", std::chrono::seconds(30)), Lines{R"({"ok":null})"});
    EXPECT_EQ(d.call(R"({"cmd":"get_processing_status"})"), Lines{R"({"ok":false})"});
    d.close_input();
    d.wait();
    return d.stderr_lines();
  }

  std::vector<json::Value> boxes() const {
    std::vector<json::Value> out;
    const std::string text = read_file(data() / "boxes.json");
    if (text.empty()) return out;
    const json::Value index = parse(text);
    for (const json::Value& b : index.as_array()) out.push_back(b);
    return out;
  }

  std::vector<json::Value> patterns() const {
    std::vector<json::Value> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data() / "patterns", ec)) {
      if (e.path().extension() == ".json") out.push_back(parse(read_file(e.path())));
    }
    return out;
  }

  TempDir home_;
  TempDir logs_;
};

TEST_F(SessionRecovery, AStopSignalDuringARecordingSavesItAndItIsAnalysedOnce) {
  const Lines first = record_then(SIGTERM, 1);
  EXPECT_TRUE(any_line_has(first, std::string("Recording ") + kFolder + " saved at exit"))
      << ::testing::PrintToString(first);
  EXPECT_TRUE(any_line_has(first, "Zorvik: data saved. Exiting."));
  std::vector<json::Value> index = boxes();
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].find("title")->as_string(), "Pay invoices");
  EXPECT_EQ(index[0].find("screenshots_count")->as_double(), 2);
  EXPECT_TRUE(std::filesystem::is_regular_file(session() / "session_meta.json"));

  // The analysis that the exit started may or may not have finished: either way the next start
  // leaves the session analysed, with one pattern.
  start_again(2);
  EXPECT_FALSE(std::filesystem::exists(session() / kMarker));
  EXPECT_EQ(boxes().size(), 1u);
  const std::vector<json::Value> learned = patterns();
  ASSERT_EQ(learned.size(), 1u);
  EXPECT_EQ(learned[0].find("task_hint")->as_string(), "Pay invoices");
  EXPECT_EQ(learned[0].find("recording_count")->as_double(), 1);
}

TEST_F(SessionRecovery, AnAnalysisCutShortIsTakenUpAtTheNextStartOnce) {
  record_then(SIGTERM, 1);
  start_again(2);
  ASSERT_EQ(patterns().size(), 1u);
  const std::string pattern_id = patterns()[0].find("id")->as_string();
  // As an exit in the middle of the analysis leaves it.
  std::ofstream(session() / kMarker) << "1";

  const Lines third = start_again(3);
  EXPECT_TRUE(any_line_has(third, std::string("Recovered session ") + kFolder + ": analysed"))
      << ::testing::PrintToString(third);
  EXPECT_FALSE(std::filesystem::exists(session() / kMarker));
  const std::vector<json::Value> learned = patterns();
  ASSERT_EQ(learned.size(), 1u) << "the session's pattern is replaced, not doubled";
  EXPECT_EQ(learned[0].find("id")->as_string(), pattern_id);
  EXPECT_EQ(learned[0].find("recording_count")->as_double(), 1);

  // An analysis that was cut short again after its retry is not tried a third time.
  std::ofstream(session() / kMarker) << "2";
  std::filesystem::remove_all(data() / "patterns");
  const Lines fourth = start_again(4);
  EXPECT_TRUE(any_line_has(fourth, std::string("Recovered session ") + kFolder +
                                   ": its analysis did not finish after a retry, left unanalysed"))
      << ::testing::PrintToString(fourth);
  EXPECT_FALSE(std::filesystem::exists(session() / kMarker));
  EXPECT_TRUE(patterns().empty());
  EXPECT_FALSE(any_line_has(start_again(5), std::string("Recovered session ") + kFolder + ": analysed"));
}

TEST_F(SessionRecovery, ARecordingEndedWithoutAStopIsIndexedAndAnalysedAtTheNextStart) {
  const Lines first = record_then(SIGKILL, 1);
  EXPECT_TRUE(boxes().empty());

  const Lines second = start_again(2);
  EXPECT_TRUE(any_line_has(second, std::string("Recovered session ") + kFolder + ": indexed and analysed"))
      << ::testing::PrintToString(second);
  std::vector<json::Value> index = boxes();
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(std::filesystem::path(index[0].find("session_dir")->as_string()), session());
  EXPECT_EQ(index[0].find("screenshots_count")->as_double(), 2);
  EXPECT_EQ(index[0].find("id")->as_string(), "20250314093000000") << "the time of the recording";
  EXPECT_EQ(index[0].find("title")->as_string(), "Pay invoices");
  ASSERT_EQ(patterns().size(), 1u);
  EXPECT_EQ(patterns()[0].find("task_hint")->as_string(), "Pay invoices");

  // Taken up once: a later start finds nothing to do.
  const Lines third = start_again(3);
  EXPECT_EQ(std::count_if(third.begin(), third.end(),
                          [](const std::string& l) { return l.rfind("Recovered session", 0) == 0; }),
            0);
  EXPECT_EQ(boxes().size(), 1u);
  EXPECT_EQ(patterns().size(), 1u);
}

}  // namespace
}  // namespace orvela::testing
