#include "replay/office.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/sim/sim_system.h"
#include "store/data_dir.h"
#include "support/data_folder.h"

namespace orvela::replay {
namespace {

using namespace std::chrono_literals;

constexpr const char* kExcelSave =
    "powershell -Command \"$excel = [System.Runtime.InteropServices.Marshal]::GetActiveObject("
    "'Excel.Application'); $excel.ActiveWorkbook.Save()\"";
constexpr const char* kExcelClose =
    "powershell -Command \"$excel = [System.Runtime.InteropServices.Marshal]::GetActiveObject("
    "'Excel.Application'); $excel.ActiveWorkbook.Close($true)\"";
constexpr const char* kWordSave =
    "powershell -Command \"$word = [System.Runtime.InteropServices.Marshal]::GetActiveObject("
    "'Word.Application'); $word.ActiveDocument.Save()\"";
constexpr const char* kPowerPointSave =
    "powershell -Command \"$ppt = [System.Runtime.InteropServices.Marshal]::GetActiveObject("
    "'PowerPoint.Application'); $ppt.ActivePresentation.Save()\"";

TEST(OfficeApps, AreKnownByPartsOfTheirNameInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"Excel", true},          {"EXCEL.EXE", true},      {"WINWORD.EXE", true},
      {"Microsoft Word", true}, {"WordPad", true},        {"POWERPNT.EXE", true},
      {"PowerPoint", true},     {"Notepad", false},       {"", false},
      {"Power Point", false},   {"Outlook", false},
  };
  for (const auto& [app, office] : cases) EXPECT_EQ(is_office_app(app), office) << app;
}

TEST(OfficeScripts, AreChosenByApplicationFirstAndThenByLabel) {
  struct Case {
    const char* app;
    const char* label;
    const char* script;  // empty: none
  };
  const Case cases[] = {
      {"Excel", "Save", kExcelSave},
      {"Excel", "Save & Close", kExcelSave},
      {"Excel", "Close", kExcelClose},
      {"EXCEL.EXE", "Autosave", kExcelSave},
      {"Excel", "Save As", kExcelSave},
      {"Excel", "Open", ""},
      {"Word", "Close", ""},
      {"WordPad", "SAVE", kWordSave},
      {"WINWORD.EXE", "Save", kWordSave},
      {"Excel - Word", "Save", kExcelSave},
      {"PowerPoint", "Save", kPowerPointSave},
      {"POWERPNT.EXE", "Close", ""},
      {"Notepad", "Save", ""},
      {"Excel", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(office_script(c.app, c.label), c.script) << c.app << " / " << c.label;
  }
  // The four scripts in the table's order.
  EXPECT_EQ(std::string(kExcelSave).size(), 139u);
  EXPECT_EQ(std::string(kExcelClose).size(), 145u);
  EXPECT_EQ(std::string(kWordSave).size(), 136u);
  EXPECT_EQ(std::string(kPowerPointSave).size(), 144u);
}

// Processes whose starts and ends a test decides: a start fails with the given text, or the
// started program runs for a number of looks and then ends with the exit code (none: it never
// ends by itself, or it was ended by a signal when `signalled`).
class ScriptedProcesses final : public platform::Processes {
 public:
  std::optional<std::string> start_error;
  std::optional<int> exit_code;
  bool signalled = false;
  int looks_while_running = 3;

  std::vector<platform::ProcessSpec> started;
  std::vector<platform::ProcessId> stopped;
  int looks = 0;

  Result<platform::ProcessId> start(const platform::ProcessSpec& spec) override {
    if (start_error) return err(*start_error);
    started.push_back(spec);
    return platform::ProcessId{4242};
  }
  Status stop(platform::ProcessId pid) override {
    stopped.push_back(pid);
    return {};
  }
  Found<platform::ProcessState> state(platform::ProcessId pid) override {
    if (pid != 4242) return kNone;
    platform::ProcessState s;
    ++looks;
    if (!stopped.empty()) return s;
    if ((exit_code || signalled) && looks > looks_while_running) {
      s.exit_code = exit_code;
      return s;
    }
    s.running = true;
    return s;
  }
};

class OfficeFallbackTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    processes_ = std::make_shared<ScriptedProcesses>();
    bundle_ = platform_;
    bundle_.processes = processes_;
  }

  std::vector<std::string> fallback_lines() {
    std::vector<std::string> out;
    for (const std::string& l : log_lines()) {
      if (l.rfind("COM fallback", 0) == 0) out.push_back(l);
    }
    return out;
  }

  std::shared_ptr<ScriptedProcesses> processes_;
  platform::Platform bundle_;
};

TEST_F(OfficeFallbackTest, ExitCodeZeroIsASuccessAndIsRecordedAsExperience) {
  processes_->exit_code = 0;
  const int64_t before = clock_->mono_ns();
  office_com_fallback(bundle_, "Excel", "Save & Close");

  ASSERT_EQ(processes_->started.size(), 1u);
  const platform::ProcessSpec& spec = processes_->started[0];
  EXPECT_EQ(spec.program, "cmd");
  EXPECT_EQ(spec.args, (std::vector<std::string>{"/C", kExcelSave}));
  EXPECT_EQ(spec.output, platform::ProcessSpec::Output::null);
  // Looked at until it ended, with a pause on the process clock between looks.
  EXPECT_EQ(processes_->looks, 4);
  EXPECT_EQ(clock_->mono_ns() - before, std::chrono::nanoseconds(3 * kOfficeFallbackPoll).count());
  EXPECT_TRUE(processes_->stopped.empty());

  EXPECT_EQ(fallback_lines(),
            std::vector<std::string>{"COM fallback succeeded for 'Save & Close' in Excel"});
  EXPECT_EQ(get("brain1/experience/excel.jsonl"),
            R"({"action":"Save & Close","app":"Excel","notes":"COM API fallback worked",)"
            R"("result":"success","ts":)" +
                std::to_string(store::now_ms()) + "}\n");
}

TEST_F(OfficeFallbackTest, EveryOtherEndIsAFailureWithoutExperience) {
  struct Case {
    const char* what;
    std::optional<std::string> start_error;
    std::optional<int> exit_code;
    bool signalled;
  };
  const Case cases[] = {
      {"non-zero exit", std::nullopt, 1, false},
      {"negative exit", std::nullopt, -1, false},
      {"ended by a signal", std::nullopt, std::nullopt, true},
      {"no start", std::string("cmd: not found"), std::nullopt, false},
  };
  for (const Case& c : cases) {
    *processes_ = ScriptedProcesses{};
    processes_->start_error = c.start_error;
    processes_->exit_code = c.exit_code;
    processes_->signalled = c.signalled;
    const size_t lines_before = fallback_lines().size();
    office_com_fallback(bundle_, "WordPad", "Save");
    const auto lines = fallback_lines();
    ASSERT_EQ(lines.size(), lines_before + 1) << c.what;
    EXPECT_EQ(lines.back(), "COM fallback failed for 'Save' in WordPad") << c.what;
    EXPECT_TRUE(processes_->stopped.empty()) << c.what;
    if (!c.start_error) {
      ASSERT_EQ(processes_->started.size(), 1u) << c.what;
      EXPECT_EQ(processes_->started[0].args.at(1), kWordSave);
    }
  }
  EXPECT_FALSE(has("brain1/experience"));
}

TEST_F(OfficeFallbackTest, AHangingInterpreterIsStoppedAtTheLimit) {
  // Never ends by itself.
  const int64_t before = clock_->mono_ns();
  office_com_fallback(bundle_, "POWERPNT.EXE", "Save");
  EXPECT_EQ(processes_->stopped, std::vector<platform::ProcessId>{4242});
  EXPECT_EQ(clock_->mono_ns() - before, std::chrono::nanoseconds(kOfficeFallbackLimit).count());
  EXPECT_EQ(fallback_lines(),
            std::vector<std::string>{"COM fallback failed for 'Save' in POWERPNT.EXE"});
  EXPECT_FALSE(has("brain1/experience"));
}

TEST_F(OfficeFallbackTest, NoScriptRunsNothingAndPrintsNothing) {
  processes_->exit_code = 0;
  const std::pair<const char*, const char*> cases[] = {
      {"Word", "Close"}, {"Excel", ""}, {"Notepad", "Save"}, {"PowerPoint", "Open"}};
  for (const auto& [app, label] : cases) office_com_fallback(bundle_, app, label);
  EXPECT_TRUE(processes_->started.empty());
  EXPECT_TRUE(fallback_lines().empty());
  EXPECT_FALSE(has("brain1/experience"));
}

TEST_F(OfficeFallbackTest, OnTheSimulatedDesktopAFailedStartGivesTheFailureLine) {
  const auto sim = platform::sim::sim_processes(platform_);
  ASSERT_TRUE(sim);
  sim->set_failure("No such file or directory");
  office_com_fallback(platform_, "Excel", "Close");
  EXPECT_TRUE(sim->started().empty());
  EXPECT_EQ(fallback_lines(), std::vector<std::string>{"COM fallback failed for 'Close' in Excel"});
  EXPECT_FALSE(has("brain1/experience"));
}

TEST_F(OfficeFallbackTest, OnTheSimulatedDesktopTheExitCodeDecides) {
  const auto sim = platform::sim::sim_processes(platform_);
  ASSERT_TRUE(sim);
  // The command interpreter exists on this system.
  sim->set_every_program_exists(true);
  for (const int code : {0, 2}) {
    // The interpreter ends as soon as it has started.
    sim->set_start_listener([&](platform::ProcessId pid, const platform::ProcessSpec&) {
      sim->finish(pid, code);
    });
    office_com_fallback(platform_, "Excel", "Save");
  }
  const auto started = sim->started();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].second.program, "cmd");
  EXPECT_EQ(fallback_lines(), (std::vector<std::string>{
                                  "COM fallback succeeded for 'Save' in Excel",
                                  "COM fallback failed for 'Save' in Excel"}));
}

}  // namespace
}  // namespace orvela::replay
