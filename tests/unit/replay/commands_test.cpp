// start_replay, stop_replay, get_replay_status and get_resume_point as the pages call them. The
// worker runs on its own thread on the timeline clock, where its pauses pass at once; a test that
// needs it to stay on holds it in a timeline action.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <future>

#include "base/fs.h"
#include "replay/commands.h"
#include "replay/takeover.h"
#include "replay_worker_fixture.h"
#include "store/pattern.h"
#include "store/pattern_store.h"

namespace orvela::replay {
namespace {

using testing_support::kPatternId;
using testing_support::make_step;

class CommandsTest : public testing_support::ReplayWorkerTest {
 protected:
  void SetUp() override {
    ReplayWorkerTest::SetUp();
    services_.services = run_.services;
    services_.human_input = run_.human_input;
    services_.accessibility_search = run_.accessibility_search;
    services_.status = status_;
    services_.platform = [this] { return platform_; };
    register_run_commands(table_, services_);
  }

  void TearDown() override {
    open_gate();
    EXPECT_TRUE(worker_ended());
    shell_->run_pending();
    ReplayWorkerTest::TearDown();
  }

  ipc::Reply call(const std::string& cmd, const std::string& args = "{}") {
    Result<json::Value> v = json::parse(args);
    EXPECT_TRUE(v.ok()) << args;
    return orvela::testing::call_command(table_, cmd, v.ok() ? v.value() : json::Value());
  }

  ipc::Reply start(const std::string& id = kPatternId) {
    return call("start_replay", R"({"patternId":")" + id + R"(","variables":{},"resumeFromStep":null})");
  }

  // Writes the pattern file of an id with the given steps.
  void put_pattern(std::vector<store::BehaviorStep> steps, const std::string& id = kPatternId) {
    store::BehaviorPattern p;
    p.id = id;
    p.steps = std::move(steps);
    p.dominant_app = "Notes";
    p.app_sequence = {"Notes"};
    p.task_type = "Notes task";
    put("patterns/" + id + ".json", store::serialize_pattern(p));
  }

  void put_hardware(const std::string& json) { put("sessions/20250314_093000/hardware_context.json", json); }

  bool worker_ended() {
    for (int i = 0; i < 20000; ++i) {
      if (!replay_worker_running(services_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Holds the worker at the end of its first countdown second until open_gate.
  void hold_worker() {
    gate_ = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate_->get_future().share();
    clock_line_->at(1000, [opened] { opened.wait(); });
  }
  void open_gate() {
    if (gate_) gate_->set_value();
    gate_.reset();
  }

  ReplayStatus status() { return status_->get(); }

  // The services, human input and searches are the worker fixture's (SetUp).
  CommandServices services_{.services = {.reports = nullptr},
                            .status_reply = std::make_shared<ipc::PollReply>(),
                            .runs = std::make_shared<RunSlot>(),
                            .human_input = nullptr,
                            .accessibility_search = nullptr,
                            .running_replays = std::make_shared<store::RunningReplays>(),
                            .desktop_memory = std::make_shared<desktop::DesktopMemory>()};
  ipc::CommandTable table_;
  std::shared_ptr<std::promise<void>> gate_;
};

TEST_F(CommandsTest, StartReplayHandsTheRunToAWorkerAndAnswersAtOnce) {
  put_pattern({make_step("wait", "Untitled - Notes", 400)});
  hold_worker();
  const ipc::Reply r = start();
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  const ReplayStatus s = status();
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.current_step, 0u);
  EXPECT_EQ(s.total_steps, 1u);
  EXPECT_EQ(s.current_action, "Starting in 3 seconds...");
  EXPECT_FALSE(s.error.has_value());
  EXPECT_TRUE(replay_worker_running(services_));
  EXPECT_TRUE(services_.running_replays->running_for(kPatternId))
      << "the pattern is marked while its run lives";
  EXPECT_TRUE(logged("▶▶ REPLAY START — pattern_id='20250314093000000' resume_from=None"));

  open_gate();
  ASSERT_TRUE(worker_ended());
  EXPECT_EQ(status().current_action, "Replay complete ✓ (run #1, 0 failures learned)");
  EXPECT_FALSE(services_.running_replays->running_for(kPatternId));
  store::ReplayMemory m = memory();
  EXPECT_EQ(m.run_count, 1u);
  EXPECT_EQ(m.last_run, "20250314_093000");

  ASSERT_TRUE(start().ok);
  ASSERT_TRUE(worker_ended());
  EXPECT_EQ(memory().run_count, 2u);
  EXPECT_EQ(status().current_action, "Replay complete ✓ (run #2, 0 failures learned)");
}

TEST_F(CommandsTest, ADesktopThatCannotBeDrivenRefusesTheStartWithItsReason) {
  put_pattern({make_step("wait", "Untitled - Notes", 400)});
  platform_.desktop_unavailable = "Recording and replay need an X11 session: this is Wayland.";
  const ipc::Reply r = start();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Recording and replay need an X11 session: this is Wayland.");
  EXPECT_FALSE(status().running);
  EXPECT_FALSE(replay_worker_running(services_));
  EXPECT_FALSE(has("brain1/replay_memory/" + std::string(kPatternId) + ".json"));
}

TEST_F(CommandsTest, ASecondStartWhileARunIsOnIsRefusedAndChangesNothing) {
  put_pattern({make_step("wait", "Untitled - Notes", 400)});
  put_pattern({make_step("wait", "Untitled - Notes", 400), make_step("wait", "Untitled - Notes", 400)},
              "20250101120000000");
  hold_worker();
  ASSERT_TRUE(start().ok);
  const ReplayStatus before = status();
  const ipc::Reply second = start("20250101120000000");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.body, "A replay is already running");
  const ReplayStatus after = status();
  EXPECT_EQ(after.total_steps, before.total_steps);
  EXPECT_EQ(after.current_action, before.current_action);
  EXPECT_FALSE(has("brain1/replay_memory/20250101120000000.json"));
  EXPECT_FALSE(services_.running_replays->running_for("20250101120000000"));
  open_gate();
  ASSERT_TRUE(worker_ended());
  EXPECT_TRUE(start("20250101120000000").ok) << "free again once the run has ended";
}

TEST_F(CommandsTest, RefusalsOfStartReplayChangeNothing) {
  struct Case {
    std::string name;
    std::string id;
    std::optional<std::string> pattern_text;
    std::optional<std::string> hardware;
    std::string reply;  // the whole text, or its start when it ends in "..."
  };
  store::BehaviorPattern p;
  p.id = kPatternId;
  const std::string good = store::serialize_pattern(p);
  const Case cases[] = {
      {"unsafe id", "../boxes", std::nullopt, std::nullopt, "Invalid id: ../boxes"},
      {"no pattern file", kPatternId, std::nullopt, std::nullopt,
       "Pattern not found: No such file or directory (os error 2)"},
      {"not a pattern", kPatternId, "{\"id\": 5}", std::nullopt, "Invalid pattern: ..."},
      {"not JSON", kPatternId, "{", std::nullopt, "Invalid pattern: ..."},
      {"two monitors recorded", kPatternId, good, R"({"monitor_count": 2, "dpi": 120})",
       "Monitor setup changed — recorded on 2 monitor(s), now 1 monitor(s). Re-record this task on "
       "your current setup."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data() / "patterns");
    std::filesystem::remove_all(data() / "sessions");
    if (c.pattern_text) put("patterns/" + std::string(kPatternId) + ".json", *c.pattern_text);
    if (c.hardware) put_hardware(*c.hardware);
    const ipc::Reply r = start(c.id);
    EXPECT_FALSE(r.ok);
    if (c.reply.size() > 3 && c.reply.substr(c.reply.size() - 3) == "...") {
      EXPECT_EQ(r.body.rfind(c.reply.substr(0, c.reply.size() - 3), 0), 0u) << r.body;
    } else {
      EXPECT_EQ(r.body, c.reply);
    }
    const ReplayStatus s = status();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.current_action, "");
    EXPECT_FALSE(has(memory_file()));
    EXPECT_FALSE(replay_worker_running(services_));
    EXPECT_FALSE(services_.running_replays->running_for(c.id));
  }
  EXPECT_FALSE(logged_containing("pattern_id='../boxes'")) << "an unsafe id is not logged as a start";
}

TEST_F(CommandsTest, APatternFileThatCannotBeReadSaysWhatItIs) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;  // makes the pattern file
    std::string reply;
  };
  store::BehaviorPattern p;
  p.id = kPatternId;
  const std::filesystem::path elsewhere = home() / "elsewhere.json";
  ASSERT_TRUE(fs::write_file_atomic(elsewhere, store::serialize_pattern(p)).ok());
  const std::string file = std::string(kPatternId) + ".json";
  const Case cases[] = {
      {"missing", [](const std::filesystem::path&) {}, "Pattern not found: No such file or directory (os error 2)"},
      {"link to a good pattern",
       [&](const std::filesystem::path& f) { std::filesystem::create_symlink(elsewhere, f); },
       "Pattern not found: " + file + " is not a regular file"},
      {"named pipe", [](const std::filesystem::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "Pattern not found: " + file + " is not a regular file"},
      {"folder", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); },
       "Pattern not found: " + file + " is not a regular file"},
      {"not UTF-8",
       [](const std::filesystem::path& f) { ASSERT_TRUE(fs::write_file_atomic(f, "{\"id\": \"\xff\"}").ok()); },
       "Invalid pattern: " + file + " is not valid UTF-8"},
      {"too large",
       [](const std::filesystem::path& f) {
         ASSERT_TRUE(fs::write_file_atomic(f, "").ok());
         std::filesystem::resize_file(f, store::kMaxPatternFileBytes + 1);  // sparse
       },
       "Invalid pattern: " + file + " is larger than 67108864 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data() / "patterns");
    ASSERT_TRUE(fs::create_dirs(data() / "patterns").ok());
    c.make(data() / "patterns" / file);
    const ipc::Reply r = start();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, c.reply);
    EXPECT_FALSE(status().running);
    EXPECT_FALSE(has(memory_file()));
    EXPECT_FALSE(replay_worker_running(services_));
  }
}

TEST_F(CommandsTest, MissingOrMistypedArgumentsAreRejectedAndANullResumeIsNone) {
  put_pattern({});
  const ipc::Reply no_vars = call("start_replay", R"({"patternId":"20250314093000000"})");
  EXPECT_FALSE(no_vars.ok);
  EXPECT_EQ(no_vars.body,
            "invalid args `variables` for command `start_replay`: command start_replay missing "
            "required key variables");
  EXPECT_FALSE(call("start_replay", R"({"patternId":"20250314093000000","variables":{"a":1}})").ok);
  EXPECT_FALSE(
      call("start_replay", R"({"patternId":"20250314093000000","variables":{},"resumeFromStep":-1})").ok);

  ASSERT_TRUE(call("start_replay", R"({"patternId":"20250314093000000","variables":{}})").ok);
  ASSERT_TRUE(worker_ended());
  ASSERT_TRUE(call("start_replay",
                   R"({"patternId":"20250314093000000","variables":{},"resumeFromStep":4})")
                  .ok);
  ASSERT_TRUE(worker_ended());
  EXPECT_TRUE(logged("▶▶ REPLAY START — pattern_id='20250314093000000' resume_from=None"));
  EXPECT_TRUE(logged("▶▶ REPLAY START — pattern_id='20250314093000000' resume_from=Some(4)"));
}

// The scale shows where a drag recorded at (500, 300) presses: each run's own, from its own
// recording's DPI, and 1.0 when that DPI is no display's or there is no usable context.
TEST_F(CommandsTest, TheRecordedDpiSetsTheCoordinateScaleOfThatRunOnly) {
  struct Case {
    std::string name;
    std::optional<std::string> hardware;  // none: no file
    double scale;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"120 dpi", R"({"monitor_count":1,"dpi":120})", 0.8,
       "DPI auto-correct: recorded at 120dpi, now 96dpi — scaling coordinates by 0.800"},
      {"97 dpi", R"({"monitor_count":1,"dpi":97})", 96.0 / 97.0,
       "DPI auto-correct: recorded at 97dpi, now 96dpi — scaling coordinates by 0.990"},
      {"96 dpi", R"({"monitor_count":1,"dpi":96})", 1.0, std::nullopt},
      {"no context, after a scaled run", std::nullopt, 1.0, std::nullopt},
      {"context not JSON", "{monitor", 1.0, std::nullopt},
      {"0 dpi", R"({"dpi":0})", 1.0, std::nullopt},
      {"1 dpi", R"({"dpi":1})", 1.0, std::nullopt},
      {"47 dpi", R"({"dpi":47})", 1.0, std::nullopt},
      {"481 dpi", R"({"dpi":481})", 1.0, std::nullopt},
      {"largest number", R"({"dpi":18446744073709551615})", 1.0, std::nullopt},
      {"dpi not a number", R"({"dpi":"high"})", 1.0, std::nullopt},
      {"dpi a fraction", R"({"dpi":120.5})", 1.0, std::nullopt},
  };
  store::BehaviorStep drag = make_step("drag", "Untitled - Notes");
  drag.click_x = 500;
  drag.click_y = 300;
  drag.drag_to_x = 600;
  drag.drag_to_y = 300;
  put_pattern({drag});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data() / "sessions");
    if (c.hardware) put_hardware(*c.hardware);
    desktop_->clear_injected_input();
    const size_t lines_before = log_lines().size();
    ASSERT_TRUE(start().ok);
    ASSERT_TRUE(worker_ended());
    std::optional<platform::Point> pressed;
    for (const auto& e : desktop_->injected_input()) {
      const auto* m = std::get_if<platform::MouseEvent>(&e);
      if (m && m->kind == platform::MouseEvent::Kind::button_down) {
        pressed = m->at;
        break;
      }
    }
    ASSERT_TRUE(pressed.has_value());
    EXPECT_EQ(*pressed, platform::round_point(500 * c.scale, 300 * c.scale));
    std::vector<std::string> dpi_lines;
    const auto lines = log_lines();
    for (size_t i = lines_before; i < lines.size(); ++i) {
      if (lines[i].rfind("DPI auto-correct", 0) == 0) dpi_lines.push_back(lines[i]);
    }
    EXPECT_EQ(dpi_lines, c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
  }
}

TEST_F(CommandsTest, AHardwareContextIsReadOnlyFromARealSessionFolderInsideSessions) {
  // The context would refuse the run: two monitors recorded, one here.
  const std::string two_monitors = R"({"monitor_count":2})";
  const std::string folder = "20250314_093000";
  const std::filesystem::path outside = home() / "outside";
  struct Case {
    std::string name;
    std::function<void()> make;
    bool refused;
  };
  const Case cases[] = {
      {"a real folder", [&] { put("sessions/" + folder + "/hardware_context.json", two_monitors); }, true},
      {"the session folder a link",
       [&] {
         ASSERT_TRUE(fs::write_file_atomic(outside / folder / "hardware_context.json", two_monitors).ok());
         std::filesystem::create_directory_symlink(outside / folder, data() / "sessions" / folder);
       },
       false},
      {"sessions a link",
       [&] {
         ASSERT_TRUE(fs::create_dirs(outside / "sessions" / folder).ok());
         ASSERT_TRUE(
             fs::write_file_atomic(outside / "sessions" / folder / "hardware_context.json", two_monitors).ok());
         std::filesystem::remove(data() / "sessions");
         std::filesystem::create_directory_symlink(outside / "sessions", data() / "sessions");
       },
       false},
      {"the file a link",
       [&] {
         ASSERT_TRUE(fs::write_file_atomic(outside / "hardware_context.json", two_monitors).ok());
         ASSERT_TRUE(fs::create_dirs(data() / "sessions" / folder).ok());
         std::filesystem::create_symlink(outside / "hardware_context.json",
                                         data() / "sessions" / folder / "hardware_context.json");
       },
       false},
  };
  put_pattern({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data() / "sessions");
    std::filesystem::remove_all(outside);
    ASSERT_TRUE(fs::create_dirs(outside / folder).ok());
    ASSERT_TRUE(fs::create_dirs(data() / "sessions").ok());
    c.make();
    const ipc::Reply r = start();
    if (c.refused) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.body,
                "Monitor setup changed — recorded on 2 monitor(s), now 1 monitor(s). Re-record this task on "
                "your current setup.");
    } else {
      EXPECT_TRUE(r.ok) << r.body;
      ASSERT_TRUE(worker_ended());
    }
  }
}

TEST_F(CommandsTest, AnIdTooShortToNameASessionSkipsTheComparison) {
  put_pattern({}, "short1");
  put("sessions/short1_/hardware_context.json", R"({"monitor_count":3})");
  ASSERT_TRUE(start("short1").ok);
  ASSERT_TRUE(worker_ended());
}

TEST_F(CommandsTest, AChangedAudioDeviceIsLoggedAndNeverRefuses) {
  struct Case {
    std::string hardware;
    bool line;
  };
  put_pattern({});
  for (const Case& c : {Case{R"j({"audio_device":"Speakers (USB)"})j", true},
                        Case{R"({"audio_device":"unknown"})", false}, Case{R"({})", false},
                        Case{R"({"audio_device":"Simulated Audio Device"})", false}}) {
    SCOPED_TRACE(c.hardware);
    put_hardware(c.hardware);
    const size_t before = log_lines().size();
    ASSERT_TRUE(start().ok);
    ASSERT_TRUE(worker_ended());
    const auto lines = log_lines();
    const std::vector<std::string> added(lines.begin() + static_cast<long>(before), lines.end());
    const std::string expected =
        "P27: Audio device changed (recorded: 'Speakers (USB)', now: 'Simulated Audio Device') — "
        "continuing replay";
    EXPECT_EQ(std::count(added.begin(), added.end(), expected), c.line ? 1 : 0);
  }
}

TEST_F(CommandsTest, AudioDeviceNamesAreLoggedWithTheirControlCharactersEscaped) {
  struct Case {
    const char* name;
    std::string recorded_json;
    std::string now;
    std::string line;
  };
  const Case cases[] = {
      {"a forged line", R"("Speakers\n▶▶ REPLAY START — pattern_id='x'")", "Headset",
       "P27: Audio device changed (recorded: 'Speakers\\n▶▶ REPLAY START — pattern_id='x'', now: "
       "'Headset') — continuing replay"},
      {"terminal escapes", R"("\u001b[2J\u001b]0;owned\u0007Speakers")", "Headset",
       "P27: Audio device changed (recorded: '\\u{1b}[2J\\u{1b}]0;owned\\u{7}Speakers', now: "
       "'Headset') — continuing replay"},
      {"nul, carriage return and c1", R"("A\u0000B\rC\u0085")", "Headset",
       "P27: Audio device changed (recorded: 'A\\u{0}B\\rC\\u{85}', now: 'Headset') — "
       "continuing replay"},
      {"the machine's own name", R"("Speakers")", "Head\nset\u2028B",
       "P27: Audio device changed (recorded: 'Speakers', now: 'Head\\nset\\u{2028}B') — "
       "continuing replay"},
  };
  put_pattern({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim("set_sound_device", json::to_compact(json::Value(json::Object{{"name", c.now}})));
    put_hardware(R"({"audio_device":)" + c.recorded_json + "}");
    const size_t before = log_lines().size();
    ASSERT_TRUE(start().ok);
    ASSERT_TRUE(worker_ended());
    const auto lines = log_lines();
    const std::vector<std::string> added(lines.begin() + static_cast<long>(before), lines.end());
    EXPECT_EQ(std::count(added.begin(), added.end(), c.line), 1);
  }
}

TEST_F(CommandsTest, StopReplayClearsRunningAndTheWorkerEndsCancelled) {
  EXPECT_EQ(call("stop_replay").body, "null");
  EXPECT_EQ(status().current_action, "Stopped by user") << "also when nothing runs";

  put_pattern({make_step("wait", "Untitled - Notes", 400)});
  hold_worker();
  ASSERT_TRUE(start().ok);
  EXPECT_EQ(call("stop_replay").body, "null");
  const ReplayStatus s = status();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.current_action, "Stopped by user");
  EXPECT_EQ(s.total_steps, 1u);
  open_gate();
  ASSERT_TRUE(worker_ended());
  EXPECT_TRUE(logged("📊 run cancelled — sending replay_cancelled"));
  EXPECT_EQ(status().current_action, "Stopped by user");
  EXPECT_EQ(call("get_resume_point", R"({"patternId":"20250314093000000"})").body, "null");
  expect_given_back();
}

TEST_F(CommandsTest, GetReplayStatusAnswersTheRecordInItsFieldOrder) {
  EXPECT_EQ(call("get_replay_status").body,
            R"({"running":false,"current_step":0,"total_steps":0,"current_action":"","error":null,"steps_not_done":[],"person_stepped_in":false})");
  status_->with([](ReplayStatus& s) {
    s.current_step = 2;
    s.total_steps = 5;
    s.current_action = "Step 2/5: type in Notes";
    s.error = "why";
    s.person_stepped_in = true;
  });
  EXPECT_EQ(call("get_replay_status").body,
            R"({"running":false,"current_step":2,"total_steps":5,"current_action":"Step 2/5: type in Notes","error":"why","steps_not_done":[],"person_stepped_in":true})");
}

// The pill polls the status all the time: a poll that finds it unchanged answers with the text made
// at its last change and builds nothing; every way of changing it (or of holding it open for a
// change) makes the next poll build the reply anew, which then says what the status holds.
TEST_F(CommandsTest, AnUnchangedStatusIsPolledWithoutBuildingItsReplyAgain) {
  struct Case {
    const char* name;
    std::function<void(SharedReplayStatus&)> act;
    bool builds;
  };
  const std::vector<Case> cases = {
      {"nothing happened", [](SharedReplayStatus&) {}, false},
      {"the status read", [](SharedReplayStatus& st) { (void)st->read([](const ReplayStatus& s) { return s.running; }); }, false},
      {"the status copied", [](SharedReplayStatus& st) { (void)st->get(); }, false},
      {"a step went on", [](SharedReplayStatus& st) { st->with([](ReplayStatus& s) { ++s.current_step; }); }, true},
      {"the status set anew", [](SharedReplayStatus& st) { st->set(ReplayStatus{true, 1, 3, "Step 1/3", {}, {2}}); }, true},
      {"an action named", [](SharedReplayStatus& st) { set_action(st, "Resuming…"); }, true},
      {"opened without a change", [](SharedReplayStatus& st) { st->with([](ReplayStatus&) {}); }, true},
  };
  // The answer made on the calling thread, without a lane: only a kept reply of this status.
  const ipc::Command* command = table_.find("get_replay_status");
  ASSERT_TRUE(command && command->at_once);
  auto at_once = [&] { return command->at_once(ipc::Call{"get_replay_status"}); };
  EXPECT_FALSE(at_once()) << "nothing kept before the first poll";
  (void)call("get_replay_status");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = services_.status_reply->builds();
    c.act(status_);
    EXPECT_EQ(at_once().has_value(), !c.builds) << "a changed status is never answered from the kept text";
    const ipc::Reply first = call("get_replay_status");
    const ipc::Reply second = call("get_replay_status");
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.body, json::to_compact(status()));
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(services_.status_reply->builds() - before, c.builds ? 1u : 0u);
    ASSERT_TRUE(at_once());
    EXPECT_EQ(at_once()->body, first.body);
  }
}

// The resume point is a step of the pattern as it stands: one at or past its last step, or of a
// pattern that cannot be read, is none, whatever the files say.
TEST_F(CommandsTest, GetResumePointAnswersAStepOfThePatternOnly) {
  const std::string four_steps =
      store::serialize_pattern([] {
        store::BehaviorPattern p;
        p.id = kPatternId;
        for (int i = 0; i < 4; ++i) p.steps.push_back(make_step("wait", "Untitled - Notes", 400));
        return p;
      }());
  struct Case {
    const char* name;
    std::optional<std::string> pattern;   // the pattern file's text; none: no file
    std::optional<uint64_t> memory_step;  // the memory's last_incomplete_step
    std::optional<std::string> resume;    // the resume-point file's text; none: no file
    const char* want;
  };
  const std::vector<Case> cases = {
      {"nothing", four_steps, std::nullopt, std::nullopt, "null"},
      {"the memory's step", four_steps, 3, std::nullopt, "3"},
      {"the file's step", four_steps, 1, R"({"last_incomplete_step":2})", "2"},
      {"the file's null", four_steps, 1, R"({"last_incomplete_step":null})", "null"},
      {"the first step", four_steps, std::nullopt, R"({"last_incomplete_step":0})", "0"},
      {"the step count", four_steps, std::nullopt, R"({"last_incomplete_step":4})", "null"},
      {"the memory's step past the end", four_steps, 4, std::nullopt, "null"},
      {"the largest number", four_steps, std::nullopt, R"({"last_incomplete_step":18446744073709551615})", "null"},
      {"a malformed file", four_steps, 2, R"({"last_incomplete_step":-1})", "2"},
      {"no pattern file", std::nullopt, 1, R"({"last_incomplete_step":1})", "null"},
      {"a pattern that does not read", "{\"id\":", 1, R"({"last_incomplete_step":1})", "null"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(data() / "brain1");
    std::filesystem::remove_all(data() / "patterns");
    if (c.pattern) put("patterns/" + std::string(kPatternId) + ".json", *c.pattern);
    if (c.memory_step) {
      store::ReplayMemory m = store::fresh_replay_memory(kPatternId);
      m.last_incomplete_step = c.memory_step;
      ASSERT_TRUE(store::save_replay_memory(kPatternId, m).ok());
    }
    if (c.resume) put("brain1/replay_memory/" + std::string(kPatternId) + ".resume", *c.resume);
    const ipc::Reply r = call("get_resume_point", R"({"patternId":"20250314093000000"})");
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.body, c.want) << c.name;
  }
  const ipc::Reply bad = call("get_resume_point", R"({"patternId":"a/b"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.body, "Invalid id: a/b");
}

TEST_F(CommandsTest, AnInterruptedRunOffersItsStepAndAResumedRunStartsThere) {
  put_pattern({make_step("wait", "Untitled - Notes", 400), make_step("wait", "Untitled - Notes", 400),
               make_step("wait", "Untitled - Notes", 400)});
  // The stop comes while the second step runs.
  clock_line_->at(3000 + 300 + 400 + 800 + 100, [this] { (void)call("stop_replay"); });
  ASSERT_TRUE(start().ok);
  ASSERT_TRUE(worker_ended());
  EXPECT_EQ(call("get_resume_point", R"({"patternId":"20250314093000000"})").body, "1");

  clock_line_->clear_sleeps();
  ASSERT_TRUE(call("start_replay",
                   R"({"patternId":"20250314093000000","variables":{},"resumeFromStep":1})")
                  .ok);
  ASSERT_TRUE(worker_ended());
  EXPECT_EQ(clock_line_->sleeps(), (std::vector<int64_t>{1000, 1000, 1000, 300, 400, 800, 300, 400, 500}))
      << "steps 2 and 3 only";
  EXPECT_EQ(call("get_resume_point", R"({"patternId":"20250314093000000"})").body, "null");
  EXPECT_EQ(status().current_action, "Replay complete ✓ (run #2, 0 failures learned)");
}

}  // namespace
}  // namespace orvela::replay
