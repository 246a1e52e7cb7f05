#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <future>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <type_traits>

#include "app/commands.h"
#include "app/icons.h"
#include "app/shutdown.h"
#include "base/wired.h"
#include "local_ai/commands.h"
#include "replay/commands.h"
#include "app_fixture.h"
#include "patterns/brain_vision.h"
#include "patterns/task_groups.h"
#include "platform/sim/sim_desktop.h"
#include "store/boxes.h"
#include "store/config.h"
#include "store/pattern.h"
#include "store/pattern_store.h"
#include "store/replay_memory.h"

namespace orvela::app {
namespace {

// Every command of the application and how it runs; a registered command must be one of them.
const std::map<std::string, ipc::Run>& all_commands() {
  using ipc::Run;
  static const std::map<std::string, Run> table = {
      {"load_ai_connections", Run::Sync}, {"save_ai_connections", Run::Sync},
      {"set_private_mode", Run::Sync}, {"load_config", Run::Sync}, {"save_config", Run::Sync},
      {"quit_app", Run::Status}, {"get_processing_status", Run::Status}, {"set_app_icon", Run::Sync},
      {"delete_pattern", Run::Sync}, {"delete_pattern_group", Run::Sync},
      {"get_last_pattern_match", Run::Status}, {"clear_last_pattern_match", Run::Sync},
      {"download_base_model", Run::Async}, {"start_session", Run::Sync}, {"get_frame", Run::Sync},
      {"get_frame_description", Run::Sync}, {"get_events_for_frame", Run::Sync},
      {"save_annotations", Run::Sync}, {"capture_frame", Run::Async},
      {"get_capture_interval", Run::Status}, {"stop_session", Run::Sync},
      {"get_recording_session_info", Run::Status}, {"get_recording_status", Run::Status},
      {"get_sensitive_flags", Run::Sync}, {"dismiss_sensitive_flags", Run::Sync},
      {"blur_sensitive_areas", Run::Sync}, {"show_recorder_window", Run::Async},
      {"hide_recorder_window", Run::Async}, {"stop_recording_from_overlay", Run::Async},
      {"build_brain", Run::Sync}, {"load_boxes", Run::Sync}, {"delete_box", Run::Sync},
      {"get_task_groups", Run::Sync}, {"save_task_order", Run::Sync},
      {"merge_task_groups", Run::Sync}, {"rename_task_group", Run::Sync},
      {"get_patterns", Run::Sync}, {"match_pattern", Run::Sync}, {"get_pattern_insight", Run::Sync},
      {"get_active_window", Run::Sync}, {"export_patterns", Run::Sync},
      {"import_patterns", Run::Sync}, {"get_file_variables", Run::Sync},
      {"start_training", Run::Sync}, {"stop_training", Run::Sync},
      {"get_training_progress", Run::Status}, {"run_data_formatter", Run::Sync},
      {"export_brain", Run::Sync}, {"import_brain", Run::Sync}, {"get_adapter_status", Run::Sync},
      {"set_risk_level", Run::Sync}, {"get_replay_memory", Run::Sync}, {"start_replay", Run::Sync},
      {"stop_replay", Run::Sync}, {"get_replay_status", Run::Status}, {"get_resume_point", Run::Sync},
      {"check_human_takeover", Run::Status}, {"get_diagnostic_report", Run::Sync},
      {"apply_diagnostic_action", Run::Sync}, {"check_ollama", Run::Async},
      {"install_ollama", Run::Async}, {"pull_ollama_model", Run::Async},
      {"check_shimmy", Run::Sync}, {"get_shimmy_enabled", Run::Sync},
      {"set_shimmy_enabled", Run::Sync}, {"stop_shimmy_for_update", Run::Sync},
      {"get_system_specs", Run::Sync}, {"is_setup_complete", Run::Sync},
      {"mark_setup_complete", Run::Sync}, {"send_ping", Run::Async},
  };
  return table;
}

TEST_F(AppTest, CommandTableHoldsOnlyKnownCommandsWithTheirRunKind) {
  ASSERT_EQ(all_commands().size(), 70u);
  const ipc::CommandTable& table = dispatcher().table();
  for (const std::string& name : table.names()) {
    auto it = all_commands().find(name);
    ASSERT_NE(it, all_commands().end()) << name;
    EXPECT_EQ(table.find(name)->run, it->second) << name;
  }
  for (const char* own : {"quit_app", "get_processing_status", "set_app_icon", "load_config",
                          "save_config", "delete_pattern", "delete_pattern_group",
                          "get_last_pattern_match", "clear_last_pattern_match",
                          "download_base_model", "load_ai_connections", "save_ai_connections",
                          "set_private_mode"}) {
    EXPECT_NE(table.find(own), nullptr) << own;
  }
}

TEST_F(AppTest, UnknownNamesAreRejectedAsReceivedAndRunNothing) {
  for (const char* name : {"Quit_app", "QUIT_APP", "quit_app ", " quit_app", "quitapp", "quit",
                           "", "quit_app\n", "load-config"}) {
    const ipc::Reply r = call(name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.body, std::string("Command ") + name + " not found");
  }
  EXPECT_FALSE(flags().quitting.load());
  EXPECT_FALSE(shell_->exit_requested());
}

TEST_F(AppTest, CommandsOfSubsystemsNotYetBuiltAreNotFound) {
  // Recording, replay and the local model servers register their commands when they land.
  for (const char* name : {"start_session", "capture_frame", "start_replay", "get_replay_status",
                           "check_ollama", "send_ping"}) {
    if (dispatcher().table().find(name)) continue;
    EXPECT_EQ(line(name), std::string("{\"err\":\"Command ") + name + " not found\"}");
  }
}

struct Rejection {
  const char* cmd;
  const char* args;
  const char* text;
};

TEST_F(AppTest, ArgumentRejectionsNameTheFirstBadArgumentInOrder) {
  const Rejection cases[] = {
      {"save_config", "{}",
       "invalid args `workerUrl` for command `save_config`: command save_config missing required "
       "key workerUrl"},
      {"save_config", R"({"analyticsEnabled":"x"})",
       "invalid args `workerUrl` for command `save_config`: command save_config missing required "
       "key workerUrl"},
      {"save_config", R"({"workerUrl":"u"})",
       "invalid args `workerSecret` for command `save_config`: command save_config missing "
       "required key workerSecret"},
      {"save_config", R"({"workerUrl":1,"workerSecret":2})",
       "invalid args `workerUrl` for command `save_config`: invalid type: integer `1`, expected a "
       "string"},
      {"save_config", R"({"workerUrl":"u","workerSecret":"s","analyticsEnabled":"true"})",
       "invalid args `analyticsEnabled` for command `save_config`: invalid type: string \"true\", "
       "expected a boolean"},
      {"save_config", R"({"workerUrl":null,"workerSecret":"s"})",
       "invalid args `workerUrl` for command `save_config`: invalid type: null, expected a string"},
      {"set_app_icon", "{}",
       "invalid args `dark` for command `set_app_icon`: command set_app_icon missing required key "
       "dark"},
      {"set_app_icon", R"({"dark":1})",
       "invalid args `dark` for command `set_app_icon`: invalid type: integer `1`, expected a "
       "boolean"},
      {"set_app_icon", R"({"Dark":true})",
       "invalid args `dark` for command `set_app_icon`: command set_app_icon missing required key "
       "dark"},
      {"delete_pattern", R"({"id":["a"]})",
       "invalid args `id` for command `delete_pattern`: invalid type: sequence, expected a string"},
      {"delete_pattern_group", "{}",
       "invalid args `taskType` for command `delete_pattern_group`: command delete_pattern_group "
       "missing required key taskType"},
      {"delete_pattern_group", R"({"taskType":"t","dominantApp":false})",
       "invalid args `dominantApp` for command `delete_pattern_group`: invalid type: boolean "
       "`false`, expected a string"},
      {"set_private_mode", R"({"enabled":"on"})",
       "invalid args `enabled` for command `set_private_mode`: invalid type: string \"on\", "
       "expected a boolean"},
      {"save_ai_connections", R"({"connections":{}})",
       "invalid args `connections` for command `save_ai_connections`: invalid type: map, expected "
       "a sequence"},
  };
  for (const Rejection& c : cases) {
    const ipc::Reply r = call(c.cmd, args(c.args));
    EXPECT_FALSE(r.ok) << c.cmd << " " << c.args;
    EXPECT_EQ(r.body, c.text) << c.cmd << " " << c.args;
  }
  EXPECT_FALSE(has("config.json")) << "a rejected call wrote the configuration";
}

TEST_F(AppTest, BytesPayloadRejectsAtTheFirstArgumentOnly) {
  const ipc::Reply r = call("set_app_icon", json::Value(), /*bytes=*/true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body,
            "invalid args `dark` for command `set_app_icon`: command set_app_icon expected a value "
            "for key dark but the IPC call used a bytes payload");
  const ipc::Reply no_args = call("get_processing_status", json::Value(), /*bytes=*/true);
  EXPECT_TRUE(no_args.ok);
  EXPECT_EQ(no_args.body, "false");
}

TEST_F(AppTest, SyncCommandsRunInCallOrderOnOneCommandThreadAndAsyncOnesOnTheRuntime) {
  // No body runs on the UI thread (the test thread, which delivers the calls); every reply comes
  // back on it.
  struct Seen {
    std::mutex mu;
    std::vector<int> sync_order;
    std::set<std::string> sync_threads;
    std::set<std::string> async_threads;
    bool body_on_ui = false;
  };
  auto seen = std::make_shared<Seen>();
  auto shell = shell_;
  ipc::CommandTable table;
  table.add("sync", ipc::Run::Sync, [seen, shell](const ipc::Call& c) {
    std::lock_guard<std::mutex> lock(seen->mu);
    seen->sync_order.push_back(static_cast<int>(c.args.find("n")->as_u64()));
    seen->sync_threads.insert(rt::current_thread_name());
    seen->body_on_ui = seen->body_on_ui || shell->on_ui_thread();
    return ipc::reply_value(*c.args.find("n"));
  });
  table.add("async", ipc::Run::Async, [seen, shell](const ipc::Call& c) {
    std::lock_guard<std::mutex> lock(seen->mu);
    seen->async_threads.insert(rt::current_thread_name());
    seen->body_on_ui = seen->body_on_ui || shell->on_ui_thread();
    return ipc::reply_value(*c.args.find("n"));
  });
  Dispatcher d(std::move(table), shell_, 2);
  std::vector<std::string> sync_replies;
  std::multiset<std::string> async_replies;
  int off_ui = 0;
  constexpr int kCalls = 40;
  for (int n = 0; n < kCalls; ++n) {
    ipc::Call c;
    c.cmd = n % 2 == 0 ? "sync" : "async";
    c.args = args("{\"n\":" + std::to_string(n) + "}");
    const bool sync = n % 2 == 0;
    EXPECT_TRUE(d.invoke_handler(c, [&, sync](ipc::Reply r) {
      off_ui += shell_->on_ui_thread() ? 0 : 1;
      if (sync) {
        sync_replies.push_back(r.body);
      } else {
        async_replies.insert(r.body);
      }
    }));
  }
  EXPECT_TRUE(sync_replies.empty()) << "the dispatcher returns before the body replies";
  ipc::Call unknown;
  unknown.cmd = "nope";
  EXPECT_FALSE(d.invoke_handler(unknown, [](ipc::Reply) { FAIL() << "an unknown name is answered"; }));
  ASSERT_TRUE(shell_->run_until([&] {
    return sync_replies.size() + async_replies.size() == static_cast<size_t>(kCalls);
  }));
  d.wait_idle();

  std::vector<std::string> want_sync;
  std::multiset<std::string> want_async;
  std::vector<int> want_order;
  for (int n = 0; n < kCalls; ++n) {
    if (n % 2 == 0) {
      want_sync.push_back(std::to_string(n));
      want_order.push_back(n);
    } else {
      want_async.insert(std::to_string(n));
    }
  }
  EXPECT_EQ(sync_replies, want_sync) << "sync replies come in call order";
  EXPECT_EQ(async_replies, want_async);
  EXPECT_EQ(off_ui, 0) << "every reply is handed to the UI thread";
  std::lock_guard<std::mutex> lock(seen->mu);
  EXPECT_EQ(seen->sync_order, want_order);
  EXPECT_EQ(seen->sync_threads, (std::set<std::string>{kCommandThreadName}));
  for (const std::string& t : seen->async_threads) {
    EXPECT_EQ(t.rfind("async-runtime-", 0), 0u) << t;
  }
  EXPECT_FALSE(seen->body_on_ui);
}

// How many of the process's threads have a name that starts with the prefix.
size_t threads_named(const std::string& prefix) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(entry.path() / "comm");
    std::string name;
    if (std::getline(in, name) && name.rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

TEST_F(AppTest, TheRuntimeStartsWithTheFirstAsyncCommand) {
  // Runtimes of earlier dispatchers may still be ending: their threads only go away.
  const size_t before = threads_named("async-runtime-");
  ipc::CommandTable table;
  table.add("sync", ipc::Run::Sync, [](const ipc::Call&) { return ipc::reply_null(); });
  table.add("async", ipc::Run::Async,
            [](const ipc::Call&) { return ipc::reply_value(rt::current_thread_name()); });
  auto d = std::make_unique<Dispatcher>(std::move(table), shell_, 3);
  std::vector<std::string> replies;
  ipc::Call c;
  c.cmd = "sync";
  EXPECT_TRUE(d->invoke_handler(c, [&](ipc::Reply r) { replies.push_back(r.body); }));
  ASSERT_TRUE(shell_->run_until([&] { return replies.size() == 1; }));
  d->wait_idle();
  EXPECT_LE(threads_named("async-runtime-"), before) << "no runtime thread before an async call";

  c.cmd = "async";
  EXPECT_TRUE(d->invoke_handler(c, [&](ipc::Reply r) { replies.push_back(r.body); }));
  ASSERT_TRUE(shell_->run_until([&] { return replies.size() == 2; }));
  EXPECT_EQ(replies[1].rfind("\"async-runtime-", 0), 0u) << replies[1];
  d.reset();
}

// Commands wait here until the test lets them through.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;

  void pass() {
    std::unique_lock<std::mutex> lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    --waiting;
  }
  void wait_for_waiting(int n) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return waiting >= n; });
  }
  void let_through() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST_F(AppTest, StatusLaneHoldsQuitAndTheQuickReadsOfState) {
  const std::set<std::string> status = {
      "quit_app",           "get_processing_status", "get_recording_status",
      "get_recording_session_info", "get_capture_interval", "get_last_pattern_match",
      "get_training_progress", "get_replay_status",   "check_human_takeover"};
  const ipc::CommandTable& table = dispatcher().table();
  for (const std::string& name : table.names()) {
    EXPECT_EQ(table.find(name)->run == ipc::Run::Status, status.count(name) == 1) << name;
  }
  for (const std::string& name : status) EXPECT_NE(table.find(name), nullptr) << name;
}

TEST_F(AppTest, QuitAndStatusCallsAreAnsweredWhileLongCommandsHoldTheOtherLanes) {
  // A long sync command holds the command lane and long async ones fill the runtime; the status
  // calls and quit_app are still answered at once, and the sync command behind the long one keeps
  // its place.
  auto gate = std::make_shared<Gate>();
  ipc::CommandTable table = build_command_table(shell_, *state());
  table.add("hold", ipc::Run::Sync, [gate](const ipc::Call&) {
    gate->pass();
    return ipc::reply_value(json::Value("held"));
  });
  table.add("hold_async", ipc::Run::Async, [gate](const ipc::Call&) {
    gate->pass();
    return ipc::reply_null();
  });
  constexpr int kWorkers = 2;
  Dispatcher d(std::move(table), shell_, kWorkers, std::chrono::milliseconds(20));
  // A failed check returns early: the held commands are let through before the dispatcher ends.
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.let_through(); }
  } open_at_end{*gate};
  // Replies run on this thread (the UI thread); the list outlives the ones dropped at the end.
  auto replies = std::make_shared<std::vector<std::string>>();
  std::vector<std::string>& order = *replies;
  const auto invoke = [&](const std::string& cmd) {
    ipc::Call c;
    c.cmd = cmd;
    EXPECT_TRUE(d.invoke_handler(c, [replies, cmd](ipc::Reply r) {
      replies->push_back(cmd + (r.ok ? " ok " : " err ") + r.body);
    }));
  };
  invoke("hold");
  for (int i = 0; i < kWorkers; ++i) invoke("hold_async");
  invoke("load_config");  // behind the long command in its lane
  gate->wait_for_waiting(1 + kWorkers);

  std::vector<std::string> want;
  for (const std::string status : {"get_processing_status", "get_recording_status",
                                    "get_recording_session_info", "get_capture_interval",
                                    "get_last_pattern_match", "get_training_progress",
                                    "get_replay_status", "check_human_takeover"}) {
    if (!d.table().find(status)) continue;  // a subsystem not built yet
    const size_t before = order.size();
    invoke(status);
    ASSERT_TRUE(shell_->run_until([&] { return order.size() > before; })) << status << " waited";
    EXPECT_EQ(order.back().rfind(status + " ok ", 0), 0u) << order.back();
  }
  invoke("quit_app");
  ASSERT_TRUE(shell_->run_until([&] { return shell_->exit_requested(); })) << "quit_app waited";
  EXPECT_EQ(order.back(), "quit_app ok null");
  for (const std::string& o : order) {
    EXPECT_EQ(o.rfind("load_config", 0), std::string::npos) << "ran before the command ahead of it";
  }

  gate->let_through();
  d.wait_idle();
  shell_->run_pending();
}

TEST_F(AppTest, QuitLetsTheCommandsCalledBeforeItEndFirst) {
  // A page that saves and then quits: the save called before the quit ends before the exit.
  auto gate = std::make_shared<Gate>();
  ipc::CommandTable table = build_command_table(shell_, *state());
  table.add("save", ipc::Run::Sync, [gate](const ipc::Call&) {
    gate->pass();
    return ipc::reply_null();
  });
  Dispatcher d(std::move(table), shell_, 1, std::chrono::seconds(30));
  auto replies = std::make_shared<std::vector<std::string>>();
  for (const char* cmd : {"save", "quit_app"}) {
    ipc::Call c;
    c.cmd = cmd;
    EXPECT_TRUE(d.invoke_handler(c, [replies, cmd](ipc::Reply) { replies->push_back(cmd); }));
  }
  gate->wait_for_waiting(1);
  gate->let_through();
  ASSERT_TRUE(shell_->run_until([&] { return shell_->exit_requested(); }));
  EXPECT_EQ(*replies, (std::vector<std::string>{"save", "quit_app"}));
  d.wait_idle();
}

TEST_F(AppTest, TheEndOfTheDispatcherDoesNotWaitForeverForACommand) {
  for (const ipc::Run run : {ipc::Run::Sync, ipc::Run::Async}) {
    SCOPED_TRACE(run == ipc::Run::Sync ? "sync" : "async");
    auto gate = std::make_shared<Gate>();
    // Set when the command table, and with it everything the dispatcher kept, is gone.
    struct Released {
      std::promise<void> done;
      ~Released() { done.set_value(); }
    };
    auto released = std::make_shared<Released>();
    std::future<void> cleaned_up = released->done.get_future();
    ipc::CommandTable table;
    table.add("hold", run, [gate, released](const ipc::Call&) {
      gate->pass();
      return ipc::reply_null();
    });
    released.reset();
    auto d = std::make_unique<Dispatcher>(std::move(table), shell_, 1, std::chrono::milliseconds(20));
    ipc::Call c;
    c.cmd = "hold";
    EXPECT_TRUE(d->invoke_handler(c, [](ipc::Reply) {}));
    gate->wait_for_waiting(1);
    auto ended = std::async(std::launch::async, [&d] { d.reset(); });
    const bool in_time = ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    gate->let_through();
    ended.wait();
    EXPECT_TRUE(in_time) << "the end waited for the command";
    // The command left running ends on its own, and the clean-up follows it.
    EXPECT_EQ(cleaned_up.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_EQ(log_lines(), std::vector<std::string>(
                             2, "Orvela: a command still runs at the dispatcher's end; it is left to "
                                "end on its own"));
}

TEST_F(AppTest, RepliesThatArriveAfterTheEventLoopEndedAreDropped) {
  ipc::CommandTable table;
  table.add("sync", ipc::Run::Sync, [](const ipc::Call&) { return ipc::reply_null(); });
  Dispatcher d(std::move(table), shell_, 1);
  // The loop ends (on this thread) before the call's reply is posted.
  ASSERT_TRUE(shell_->build({}).ok());
  shell_->post([this] { shell_->exit(0); });
  EXPECT_EQ(shell_->run({}), 0);
  int replies = 0;
  ipc::Call c;
  c.cmd = "sync";
  EXPECT_TRUE(d.invoke_handler(c, [&](ipc::Reply) { ++replies; }));
  d.wait_idle();
  EXPECT_EQ(shell_->run_pending(), 0u);
  EXPECT_EQ(replies, 0);
}

TEST_F(AppTest, ABodyThatThrowsEndsTheProcessThroughThePanicPath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ipc::CommandTable table;
  table.add("broken", ipc::Run::Sync, [](const ipc::Call&) -> ipc::Reply {
    throw std::runtime_error("invariant");
  });
  Dispatcher d(std::move(table), shell_, 1);
  set_log_sink({});
  ipc::Call c;
  c.cmd = "broken";
  EXPECT_EXIT(
      {
        d.invoke_handler(c, [](ipc::Reply) {});
        d.wait_idle();
      },
      ::testing::ExitedWithCode(101), "PANIC: panicked at .*:\n.*command `broken` failed: invariant");
}

TEST_F(AppTest, ABodyThatTouchesAWindowOffTheUiThreadIsABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  add_context_windows();
  auto shell = shell_;
  ipc::CommandTable table;
  table.add("direct", ipc::Run::Sync, [shell](const ipc::Call&) {
    return ipc::reply_status(shell->show("main"));
  });
  table.add("through_ui", ipc::Run::Sync, [shell](const ipc::Call&) {
    return ipc::reply_status(*shell->on_ui([&] { return shell->show("main"); }));
  });
  Dispatcher d(std::move(table), shell_, 1);
  std::optional<ipc::Reply> reply;
  ipc::Call through;
  through.cmd = "through_ui";
  d.invoke_handler(through, [&](ipc::Reply r) { reply = std::move(r); });
  ASSERT_TRUE(shell_->run_until([&] { return reply.has_value(); }));
  EXPECT_TRUE(reply->ok);
  EXPECT_TRUE(shell_->window("main")->visible);

  set_log_sink({});
  ipc::Call direct;
  direct.cmd = "direct";
  EXPECT_EXIT(
      {
        d.invoke_handler(direct, [](ipc::Reply) {});
        d.wait_idle();
      },
      ::testing::ExitedWithCode(101), "shell operation `show` called off the UI thread");
}

// ---- Configuration ----------------------------------------------------------------------------

TEST_F(AppTest, LoadConfigRepliesTheRecordInDeclarationOrderOrNull) {
  EXPECT_EQ(line("load_config"), "{\"ok\":null}");
  put("config.json", R"({"setup_complete":true,"worker_secret":"s3cret","worker_url":"https://w",
      "ai_connections":[{"enabled":true,"model":"m","provider":"p","name":"n","id":"1"}],
      "analytics_enabled":false})");
  EXPECT_EQ(line("load_config"),
            R"({"ok":{"worker_url":"https://w","worker_secret":"s3cret","install_id":null,)"
            R"("analytics_enabled":false,"ai_connections":[{"id":"1","name":"n","provider":"p",)"
            R"("model":"m","api_key":null,"enabled":true}],"setup_complete":true}})");
  put("config.json", R"({"worker_url":"x"})");
  EXPECT_EQ(line("load_config"), "{\"ok\":null}");
  put("config.json", R"({"worker_url":"x","worker_secret":"y"} trailing)");
  EXPECT_EQ(line("load_config"), "{\"ok\":null}");
}

TEST_F(AppTest, SaveConfigCreatesTheFileWithTheValuesAsReceived) {
  EXPECT_EQ(line("save_config", args(R"({"workerUrl":"https://w","workerSecret":"s"})")),
            "{\"ok\":null}");
  EXPECT_EQ(get("config.json"),
            "{\n  \"worker_url\": \"https://w\",\n  \"worker_secret\": \"s\",\n  \"install_id\": "
            "null,\n  \"analytics_enabled\": null,\n  \"ai_connections\": null,\n  "
            "\"setup_complete\": null\n}");
  EXPECT_EQ(line("save_config",
                 args(R"({"workerUrl":"","workerSecret":"","analyticsEnabled":false})")),
            "{\"ok\":null}");
  EXPECT_EQ(store::read_config()->analytics_enabled, std::optional<bool>(false));
}

TEST_F(AppTest, SaveConfigWithNullAnalyticsTurnsAnalyticsBackOnAndKeepsTheRest) {
  put("config.json",
      R"({"worker_url":"a","worker_secret":"b","install_id":"qx-1","analytics_enabled":false,)"
      R"("ai_connections":[],"setup_complete":true})");
  EXPECT_EQ(line("save_config", args(R"({"workerUrl":"u","workerSecret":"s","analyticsEnabled":null})")),
            "{\"ok\":null}");
  const std::optional<store::Config> c = store::read_config();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->worker_url, "u");
  EXPECT_EQ(c->worker_secret, "s");
  EXPECT_EQ(c->install_id, std::optional<std::string>("qx-1"));
  EXPECT_FALSE(c->analytics_enabled.has_value());
  ASSERT_TRUE(c->ai_connections.has_value());
  EXPECT_TRUE(c->ai_connections->empty());
  EXPECT_EQ(c->setup_complete, std::optional<bool>(true));
  EXPECT_TRUE(store::analytics_enabled());
}

TEST_F(AppTest, SaveConfigReportsTheFileSystemError) {
  ASSERT_TRUE(fs::create_dirs(data() / "config.json" / "x").ok());  // a folder in the way
  const ipc::Reply r = call("save_config", args(R"({"workerUrl":"u","workerSecret":"s"})"));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.body.find("os error"), std::string::npos) << r.body;
}

// ---- Patterns ----------------------------------------------------------------------------------

store::BehaviorPattern pattern(const std::string& id, const std::string& type,
                               const std::string& app) {
  store::BehaviorPattern p;
  p.id = id;
  p.auto_name = "Task " + id;
  p.task_type = type;
  p.dominant_app = app;
  return p;
}

TEST_F(AppTest, DeletePatternRemovesOnlyAnExistingFile) {
  ASSERT_TRUE(store::write_pattern_file(*pattern_store_, pattern("20250314093000000", "t", "a")).ok());
  EXPECT_EQ(line("delete_pattern", args(R"({"id":"20250314093000001"})")), "{\"ok\":null}");
  EXPECT_TRUE(has("patterns/20250314093000000.json"));
  EXPECT_EQ(line("delete_pattern", args(R"({"id":"20250314093000000"})")), "{\"ok\":null}");
  EXPECT_FALSE(has("patterns/20250314093000000.json"));
}

TEST_F(AppTest, DeletePatternRefusesIdsThatLeaveThePatternsFolder) {
  put("victim.json", "{}");
  for (const char* id : {"../victim", "..", "a/b", ".hidden", ""}) {
    const ipc::Reply r = call("delete_pattern", args(json::to_compact(json::Value(json::Object{
                                                         {"id", json::Value(id)}}))));
    EXPECT_FALSE(r.ok) << id;
    EXPECT_EQ(r.body, std::string("Invalid id: ") + id);
  }
  EXPECT_TRUE(has("victim.json"));
}

TEST_F(AppTest, DeletePatternReportsARemovalFailure) {
  ASSERT_TRUE(fs::create_dirs(data() / "patterns" / "x.json").ok());
  const ipc::Reply r = call("delete_pattern", args(R"({"id":"x"})"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Is a directory (os error 21)");
}

// A group holds every recording of its task type: all of them go, whichever application each was
// mostly in (the application asked for is not compared); the task type is compared exactly.
TEST_F(AppTest, DeletePatternGroupDeletesEveryPatternOfItsTaskTypeWhateverItsApplication) {
  ASSERT_TRUE(store::write_pattern_file(*pattern_store_, pattern("1", "email", "Outlook")).ok());
  ASSERT_TRUE(store::write_pattern_file(*pattern_store_, pattern("2", "email", "outlook")).ok());
  ASSERT_TRUE(store::write_pattern_file(*pattern_store_, pattern("3", "email", "Thunderbird")).ok());
  ASSERT_TRUE(store::write_pattern_file(*pattern_store_, pattern("4", "report", "Outlook")).ok());
  ASSERT_TRUE(store::write_pattern_file(*pattern_store_, pattern("5", "Email", "Outlook")).ok());
  EXPECT_EQ(line("delete_pattern_group", args(R"({"taskType":"email","dominantApp":"Outlook"})")),
            "{\"ok\":null}");
  EXPECT_FALSE(has("patterns/1.json"));
  EXPECT_FALSE(has("patterns/2.json"));
  EXPECT_FALSE(has("patterns/3.json"));
  EXPECT_TRUE(has("patterns/4.json"));
  EXPECT_TRUE(has("patterns/5.json"));
  EXPECT_EQ(line("delete_pattern_group", args(R"({"taskType":"none","dominantApp":"x"})")),
            "{\"ok\":null}");
}

TEST_F(AppTest, DeletePatternGroupRemovesTheFilesThePatternsWereReadFrom) {
  // "copy.json" holds a pattern whose id names another pattern's file, as an archive or a hand
  // edit can leave it; so does "odd.json" with an id that is no file name at all.
  ASSERT_TRUE(store::write_pattern_file(*pattern_store_, pattern("7", "report", "Excel")).ok());
  put("patterns/copy.json", store::serialize_pattern(pattern("7", "email", "Outlook")));
  put("patterns/odd.json", store::serialize_pattern(pattern("../../config", "email", "Outlook")));
  put("config.json", "{}");
  EXPECT_EQ(line("delete_pattern_group", args(R"({"taskType":"email","dominantApp":"Outlook"})")),
            "{\"ok\":null}");
  EXPECT_FALSE(has("patterns/copy.json"));
  EXPECT_FALSE(has("patterns/odd.json"));
  EXPECT_TRUE(has("patterns/7.json")) << "a pattern of another group stays";
  EXPECT_TRUE(has("config.json"));
}

TEST_F(AppTest, DeletePatternGroupIsRefusedWhileAPatternFileOfTheGroupIsReplayed) {
  ASSERT_TRUE(store::write_pattern_file(*pattern_store_, pattern("1", "email", "Outlook")).ok());
  ASSERT_TRUE(store::write_pattern_file(*pattern_store_, pattern("2", "email", "Outlook")).ok());
  ASSERT_TRUE(store::write_pattern_file(*pattern_store_, pattern("3", "report", "Outlook")).ok());
  // A copy whose id names the file of pattern 3: it is not the file that a replay of 3 reads.
  put("patterns/copy.json", store::serialize_pattern(pattern("3", "email", "Outlook")));
  const std::string refused = "{\"err\":\"A replay is running\"}";
  const auto email = [&] {
    return line("delete_pattern_group", args(R"({"taskType":"email","dominantApp":"Outlook"})"));
  };
  const auto report = [&] {
    return line("delete_pattern_group", args(R"({"taskType":"report","dominantApp":"Outlook"})"));
  };
  {
    const auto running = state()->running_replays->mark("2");
    EXPECT_EQ(email(), refused);
    for (const char* f : {"patterns/1.json", "patterns/2.json", "patterns/3.json", "patterns/copy.json"}) {
      EXPECT_TRUE(has(f)) << f << ": nothing of the group is removed";
    }
  }
  {
    const auto running = state()->running_replays->mark("3");
    EXPECT_EQ(email(), "{\"ok\":null}") << "the replayed pattern is not in this group";
    EXPECT_FALSE(has("patterns/1.json"));
    EXPECT_FALSE(has("patterns/2.json"));
    EXPECT_FALSE(has("patterns/copy.json"));
    EXPECT_EQ(report(), refused);
    EXPECT_TRUE(has("patterns/3.json"));
  }
  EXPECT_EQ(report(), "{\"ok\":null}") << "accepted again once the run has ended";
  EXPECT_FALSE(has("patterns/3.json"));
}

// A deleted pattern's resume point goes with it; its replay memory stays, and so do the resume
// points of the patterns that stay.
TEST_F(AppTest, DeletingPatternsRemovesTheirResumePoints) {
  for (const char* id : {"1", "2", "3"}) {
    ASSERT_TRUE(store::write_pattern_file(*pattern_store_, pattern(id, std::string(id) == "3" ? "report" : "email", "Outlook")).ok());
    ASSERT_TRUE(store::save_resume_point(id, 4).ok());
    ASSERT_TRUE(store::save_replay_memory(id, store::fresh_replay_memory(id)).ok());
  }
  ASSERT_TRUE(store::save_resume_point("gone", 2).ok());  // of a pattern deleted earlier

  EXPECT_EQ(line("delete_pattern", args(R"({"id":"1"})")), "{\"ok\":null}");
  EXPECT_EQ(line("delete_pattern", args(R"({"id":"gone"})")), "{\"ok\":null}");
  EXPECT_EQ(line("delete_pattern_group", args(R"({"taskType":"email","dominantApp":"Outlook"})")),
            "{\"ok\":null}");
  EXPECT_FALSE(has("brain1/replay_memory/1.resume"));
  EXPECT_FALSE(has("brain1/replay_memory/2.resume"));
  EXPECT_FALSE(has("brain1/replay_memory/gone.resume"));
  EXPECT_TRUE(has("brain1/replay_memory/3.resume"));
  for (const char* id : {"1", "2", "3"}) EXPECT_TRUE(has(std::string("brain1/replay_memory/") + id + ".json")) << id;
}

// ---- Deleting a merged group --------------------------------------------------------------------

// Two task types merged into one group, and a third that stays: each with one pattern learned from
// one recording (the recording's folder name is the pattern id's first 14 digits), a session
// folder, replay memory and a resume point; and the brain rules built from their steps.
class MergedGroupDeleteTest : public AppTest {
 protected:
  static constexpr const char* kMail = "20250314093000000";    // "email", merged
  static constexpr const char* kReport = "20250314093100000";  // "report", merged
  static constexpr const char* kNotes = "20250314093200000";   // "notes", stays

  static store::BehaviorStep step(const std::string& window, const std::string& action,
                                  std::optional<std::string> label,
                                  std::optional<std::string> typed = std::nullopt) {
    store::BehaviorStep s;
    s.window_title = window;
    s.action_type = action;
    if (label) s.click_labels.push_back(*label);
    s.typed_text = std::move(typed);
    return s;
  }

  static std::string session(const std::string& id) {
    return id.substr(0, 8) + "_" + id.substr(8, 6);
  }

  void SetUp() override {
    AppTest::SetUp();
    struct Seed {
      const char* id;
      const char* type;
      const char* app;
      std::vector<store::BehaviorStep> steps;
    };
    const std::vector<Seed> seeds = {
        {kMail, "email", "Outlook",
         {step("Inbox - Outlook", "type", std::nullopt, "the secret words"),
          step("Inbox - Outlook", "click", "Send")}},
        {kReport, "report", "Excel", {step("Book1 - Excel", "click", "Save as")}},
        // Shares the rules of the mail pattern: sending, and typing into the mail.
        {kNotes, "notes", "Notes",
         {step("Inbox - Outlook", "click", "Send"), step("Inbox - Outlook", "type", std::nullopt, "hello"),
          step("Todo - Notes", "type", std::nullopt, "milk")}},
    };
    std::vector<store::Box_> boxes;
    for (const Seed& s : seeds) {
      store::BehaviorPattern p = pattern(s.id, s.type, s.app);
      p.confidence = 0.8f;
      p.steps = s.steps;
      ASSERT_TRUE(store::write_pattern_file(*pattern_store_, p).ok());
      ASSERT_TRUE(store::save_replay_memory(s.id, store::fresh_replay_memory(s.id)).ok());
      ASSERT_TRUE(store::save_resume_point(s.id, 1).ok());
      const std::string folder = "sessions/" + session(s.id);
      put(folder + "/frame_0001.jpg", "frame");
      boxes.push_back(store::Box_{std::string("box-") + s.type, "Recording", "14 Mar 2025, 09:30", 1,
                                  (data() / folder).string()});
    }
    store::write_boxes(boxes);
    ASSERT_EQ(line("build_brain").substr(0, 6), "{\"ok\":");
    ASSERT_EQ(typed_text_of("Outlook", "type"), std::optional<std::string>("the secret words"));
    ASSERT_TRUE(has_rule("Excel", "click", "Save as"));

    const ipc::Reply merged = call(
        "merge_task_groups", args(R"({"sourceType":"report","targetType":"email","groupName":"Office"})"));
    ASSERT_TRUE(merged.ok) << merged.body;
    key_ = json::parse(merged.body).value().as_string();
    const json::Value group = listed(key_);
    ASSERT_TRUE(group.is_object()) << "the merged group is listed";
    dominant_app_ = group.find("dominant_app")->as_string();
  }

  // The group listed under this task type, or null.
  json::Array groups() {
    const ipc::Reply r = call("get_task_groups");
    EXPECT_TRUE(r.ok);
    const Result<json::Value> parsed = json::parse(r.body);
    return parsed.ok() ? parsed.value().as_array() : json::Array{};
  }

  json::Value listed(const std::string& task_type) {
    for (const json::Value& g : groups()) {
      if (g.find("task_type")->as_string() == task_type) return g;
    }
    return json::Value();
  }

  std::vector<std::string> listed_types() {
    std::vector<std::string> out;
    for (const json::Value& g : groups()) out.push_back(g.find("task_type")->as_string());
    return out;
  }

  std::string delete_group() {
    json::Object a;
    a.emplace("taskType", json::Value(key_));
    a.emplace("dominantApp", json::Value(dominant_app_));
    return line("delete_pattern_group", json::Value(std::move(a)));
  }

  bool has_rule(const std::string& app, const std::string& action,
                const std::optional<std::string>& target) {
    for (const patterns::BrainRule& r : patterns::load_brain().rules) {
      if (r.trigger_app == app && r.action_type == action && r.action_target == target) return true;
    }
    return false;
  }

  std::optional<std::string> typed_text_of(const std::string& app, const std::string& action) {
    for (const patterns::BrainRule& r : patterns::load_brain().rules) {
      if (r.trigger_app == app && r.action_type == action) return r.typed_text;
    }
    return std::nullopt;
  }

  patterns::GroupMeta meta() { return patterns::load_group_meta(); }

  std::string key_;
  std::string dominant_app_;
};

TEST_F(MergedGroupDeleteTest, DeletesWhatEveryMemberHoldsAndTheMergeItself) {
  EXPECT_EQ(delete_group(), "{\"ok\":null}");

  for (const std::string id : {kMail, kReport}) {
    EXPECT_FALSE(has("patterns/" + id + ".json")) << id;
    EXPECT_FALSE(has("brain1/replay_memory/" + id + ".json")) << id;
    EXPECT_FALSE(has("brain1/replay_memory/" + id + ".resume")) << id;
    EXPECT_FALSE(has("sessions/" + session(id))) << id;
  }
  EXPECT_TRUE(has(std::string("patterns/") + kNotes + ".json"));
  EXPECT_TRUE(has(std::string("brain1/replay_memory/") + kNotes + ".json"));
  EXPECT_TRUE(has(std::string("brain1/replay_memory/") + kNotes + ".resume"));
  EXPECT_TRUE(has("sessions/" + session(kNotes)));
  std::vector<std::string> ids;
  for (const store::Box_& b : store::read_boxes()) ids.push_back(b.id);
  EXPECT_EQ(ids, std::vector<std::string>{"box-notes"});

  const patterns::GroupMeta stored = meta();
  EXPECT_TRUE(stored.merges.empty());
  EXPECT_EQ(std::count(stored.order.begin(), stored.order.end(), key_), 0);

  // The rules that only the deleted patterns made are gone; those that the remaining pattern
  // makes too stay, with its typed text instead of the deleted one's.
  EXPECT_FALSE(has_rule("Excel", "click", "Save as"));
  EXPECT_TRUE(has_rule("Outlook", "click", "Send"));
  EXPECT_TRUE(has_rule("Notes", "type", std::nullopt));
  EXPECT_EQ(typed_text_of("Outlook", "type"), std::optional<std::string>("hello"));
  EXPECT_EQ(get("brain.json").find("secret"), std::string::npos);

  // Read afresh, as after a restart: only the remaining group.
  env_->patterns = std::make_shared<store::PatternStore>();
  new_shell();
  EXPECT_EQ(listed_types(), std::vector<std::string>{"notes"});
}

TEST_F(MergedGroupDeleteTest, IsRefusedWhileAMemberIsReplayedAndRemovesNothing) {
  {
    const auto running = state()->running_replays->mark(kReport);
    EXPECT_EQ(delete_group(), "{\"err\":\"A replay is running\"}");
  }
  for (const std::string id : {kMail, kReport}) {
    EXPECT_TRUE(has("patterns/" + id + ".json")) << id;
    EXPECT_TRUE(has("brain1/replay_memory/" + id + ".json")) << id;
    EXPECT_TRUE(has("sessions/" + session(id))) << id;
  }
  EXPECT_EQ(meta().merges.size(), 1u);
  EXPECT_TRUE(has_rule("Excel", "click", "Save as"));
  EXPECT_EQ(delete_group(), "{\"ok\":null}") << "accepted once the run has ended";
  EXPECT_FALSE(has(std::string("patterns/") + kReport + ".json"));
}

TEST_F(MergedGroupDeleteTest, AFileThatStaysIsAFailureAndKeepsTheMerge) {
  // A folder in the place of the report's replay memory: it cannot be removed as a file.
  const std::string memory = std::string("brain1/replay_memory/") + kReport + ".json";
  ASSERT_TRUE(std::filesystem::remove(data() / memory));
  put(memory + "/x", "in the way");

  const ipc::Reply r = call("delete_pattern_group",
                            args("{\"taskType\":\"" + key_ + "\",\"dominantApp\":\"" + dominant_app_ + "\"}"));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.body.find("os error"), std::string::npos) << r.body;
  EXPECT_EQ(meta().merges.count(key_), 1u) << "the merge stays";
  // The rest went all the same.
  EXPECT_FALSE(has(std::string("patterns/") + kMail + ".json"));
  EXPECT_FALSE(has(std::string("patterns/") + kReport + ".json"));
  EXPECT_FALSE(has(std::string("brain1/replay_memory/") + kMail + ".json"));
  EXPECT_FALSE(has("sessions/" + session(kMail)));
}

// ---- Application state --------------------------------------------------------------------------

TEST_F(AppTest, LastPatternMatchIsAMapWithTheWidenedConfidenceFirst) {
  EXPECT_EQ(line("get_last_pattern_match"), "{\"ok\":null}");
  state()->last_match->set(patterns::LastPatternMatch{"Send report", 0.45f});
  EXPECT_EQ(line("get_last_pattern_match"),
            R"({"ok":{"confidence":0.44999998807907104,"task":"Send report"}})");
  state()->last_match->set(patterns::LastPatternMatch{"x", 0.7f});
  EXPECT_EQ(line("get_last_pattern_match"), R"({"ok":{"confidence":0.699999988079071,"task":"x"}})");
  state()->last_match->set(
      patterns::LastPatternMatch{"n", std::numeric_limits<float>::quiet_NaN()});
  EXPECT_EQ(line("get_last_pattern_match"), R"({"ok":{"confidence":null,"task":"n"}})");
  EXPECT_EQ(line("clear_last_pattern_match"), "{\"ok\":null}");
  EXPECT_EQ(line("get_last_pattern_match"), "{\"ok\":null}");
}

TEST_F(AppTest, ProcessingStatusIsTrueWhileAnyAnalysisRuns) {
  EXPECT_EQ(line("get_processing_status"), "{\"ok\":false}");
  state()->processing->set(2);
  EXPECT_EQ(line("get_processing_status"), "{\"ok\":true}");
  state()->processing->set(1);
  EXPECT_EQ(line("get_processing_status"), "{\"ok\":true}");
  state()->processing->set(0);
  EXPECT_EQ(line("get_processing_status"), "{\"ok\":false}");
}

TEST_F(AppTest, DiagnosticReportTellsWhetherThePreviousRunEndedCleanly) {
  const auto clean = [&] {
    const std::string l = line("get_diagnostic_report", json::Object{{"patternId", ""}});
    if (l.find(R"("last_shutdown_clean":true)") != std::string::npos) return std::string("true");
    if (l.find(R"("last_shutdown_clean":false)") != std::string::npos) return std::string("false");
    return l;
  };
  EXPECT_EQ(clean(), "true");  // not yet checked
  ASSERT_TRUE(flags().last_shutdown_clean.set(false));
  EXPECT_EQ(clean(), "false");
}

TEST_F(AppTest, QuitAppSetsQuittingAsksForExitAndRepliesNull) {
  EXPECT_EQ(line("quit_app"), "{\"ok\":null}");
  EXPECT_TRUE(flags().quitting.load());
  EXPECT_TRUE(shell_->exit_requested());
  EXPECT_EQ(shell_->exit_code(), std::optional<int>(0));
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("Zorvik: quit_app INVOKED", 0), 0u) << lines.back();
}

TEST_F(AppTest, DownloadBaseModelSendsOneReadyEventPerCallBeforeItsNullReply) {
  std::vector<std::string> order;
  std::mutex mu;
  shell_->add_event_listener([&](const platform::sim::EmittedEvent& e) {
    std::lock_guard<std::mutex> lock(mu);
    order.push_back("event " + e.target + "|" + e.name + " " + e.payload);
  });
  for (int i = 0; i < 2; ++i) {
    const ipc::Reply r = call("download_base_model");
    std::lock_guard<std::mutex> lock(mu);
    order.push_back(r.ok ? "ok " + r.body : "err " + r.body);
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "event |model_download_progress "
                       R"({"message":"Orvela Brain ready","percent":100,"stage":"ready"})",
                       "ok null",
                       "event |model_download_progress "
                       R"({"message":"Orvela Brain ready","percent":100,"stage":"ready"})",
                       "ok null"}));
}

// ---- Application icon --------------------------------------------------------------------------

TEST_F(AppTest, IconArtworkIs256SquareRgba) {
  // The artwork's bytes, as a 64-bit FNV-1a digest: drawn the same way at every release.
  const auto digest = [](const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ULL;
    for (const uint8_t b : bytes) {
      h ^= b;
      h *= 1099511628211ULL;
    }
    return h;
  };
  const struct {
    bool dark;
    uint64_t digest;
  } cases[] = {{true, 0x5ad7ed36ab76b45dULL}, {false, 0x4f56029974c1b8c7ULL}};
  for (const auto& c : cases) {
    const platform::Image& icon = app_icon(c.dark);
    EXPECT_EQ(icon.width, 256u);
    EXPECT_EQ(icon.height, 256u);
    EXPECT_EQ(icon.rgba.size(), 262144u);
    EXPECT_EQ(digest(icon.rgba), c.digest) << (c.dark ? "dark" : "light");
    EXPECT_EQ(&app_icon(c.dark), &icon);
    EXPECT_EQ(draw_app_icon(c.dark).rgba, icon.rgba);
  }
  EXPECT_NE(app_icon(true).rgba, app_icon(false).rgba);
}

void build_tray(platform::Shell& shell) {
  platform::TrayConfig tray;
  tray.id = kTrayId;
  ASSERT_TRUE(shell.create_tray(std::move(tray)).ok());
}

TEST_F(AppTest, SetAppIconSetsEveryTarget) {
  add_context_windows();
  build_tray(*shell_);
  EXPECT_EQ(line("set_app_icon", args(R"({"dark":true})")), "{\"ok\":null}");
  auto main = shell_->window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->icon);
  EXPECT_EQ(main->icon->rgba, app_icon(true).rgba);
  ASSERT_TRUE(main->taskbar_icon);
  EXPECT_EQ(main->background_color, (platform::Rgba{10, 10, 10, 255}));
  EXPECT_EQ(shell_->tray(kTrayId)->icon->rgba, app_icon(true).rgba);
  EXPECT_EQ(log_lines().back(), "Orvela: set_app_icon(dark=true) -> ok");

  EXPECT_EQ(line("set_app_icon", args(R"({"dark":false})")), "{\"ok\":null}");
  main = shell_->window("main");
  EXPECT_EQ(main->icon->rgba, app_icon(false).rgba);
  EXPECT_EQ(main->background_color, (platform::Rgba{247, 244, 237, 255}));
  EXPECT_EQ(main->taskbar_icons_released, 1) << "the replaced big icon is released";
  EXPECT_EQ(log_lines().back(), "Orvela: set_app_icon(dark=false) -> ok");
}

TEST_F(AppTest, SetAppIconAfterTheEventLoopEndedSetsNothingAndSaysSo) {
  add_context_windows();
  build_tray(*shell_);
  shell_->post([this] { shell_->exit(0); });
  EXPECT_EQ(shell_->run({}), 0);
  Status s;
  std::thread command([&] { s = set_app_icon(*shell_, true); });
  command.join();
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "the application's event loop has ended");
  EXPECT_EQ(log_lines().back(),
            "Orvela: set_app_icon(dark=true) -> the application's event loop has ended");
  EXPECT_FALSE(shell_->tray(kTrayId)->icon) << "nothing was set";
}

struct IconCase {
  bool windows;
  bool tray;
  std::vector<std::pair<std::string, std::string>> failures;
  std::string outcome;
};

TEST_F(AppTest, SetAppIconCollectsEveryFailureInOrder) {
  const IconCase cases[] = {
      {true, false, {}, "no tray with id orvela-tray"},
      {false, true, {}, "no main window"},
      {false, false, {}, "no main window; no tray with id orvela-tray"},
      {true, true, {{"set_icon", "bad image"}, {"set_tray_icon", "tray gone"}},
       "window icon: bad image; tray icon: tray gone"},
      {true, true, {{"set_taskbar_icon", "CreateIconIndirect failed"}, {"set_background_color", "no"}},
       "taskbar icon: CreateIconIndirect failed; background color: no"},
  };
  for (const IconCase& c : cases) {
    new_shell();
    if (c.windows) add_context_windows();
    if (c.tray) build_tray(*shell_);
    for (const auto& [op, text] : c.failures) shell_->set_failure(op, text);
    const ipc::Reply r = call("set_app_icon", args(R"({"dark":true})"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, c.outcome);
    EXPECT_EQ(log_lines().back(), "Orvela: set_app_icon(dark=true) -> " + c.outcome);
    if (c.tray && c.failures.empty()) {
      EXPECT_TRUE(shell_->tray(kTrayId)->icon);
    }
    if (c.windows && c.failures.empty()) {
      EXPECT_TRUE(shell_->window("main")->icon);
      EXPECT_EQ(shell_->window("main")->background_color, (platform::Rgba{10, 10, 10, 255}));
    }
  }
}

// ---- What the application remembers of the desktop ---------------------------------------------

// The window last taken for the one in front is the application's: the patterns' active window and
// the recording's start ask the same memory, and another application state keeps one of its own.
TEST_F(AppTest, TheCommandsShareTheApplicationsDesktopMemory) {
  const std::shared_ptr<platform::sim::SimDesktop> desktop = platform::sim::sim_desktop(platform_);
  const platform::WindowHandle notes = desktop->open_window(
      platform::WindowInfo{.title = "Untitled - Notes", .process_id = 4100, .visible = true});
  const platform::WindowHandle own = desktop->open_window(
      platform::WindowInfo{.title = "Orvela", .process_id = desktop->own_process_id(), .visible = true});
  const recording::Services recording = recording_services(shell_, *state());
  EXPECT_EQ(recording.desktop_memory, state()->desktop_memory);
  EXPECT_EQ(recording.analysis.desktop_memory, state()->desktop_memory);

  desktop->focus(notes);
  EXPECT_EQ(line("get_active_window"), R"({"ok":"Untitled - Notes"})");
  desktop->focus(own);
  EXPECT_EQ(line("get_active_window"), R"({"ok":"Untitled - Notes"})") << "the last other window stands in";
  EXPECT_EQ(state()->desktop_memory->last_target_window(), notes);
  ASSERT_TRUE(call("start_session").ok);
  EXPECT_EQ(line("get_active_window"), R"({"ok":""})") << "a new recording forgets the window";

  desktop->focus(notes);
  EXPECT_EQ(line("get_active_window"), R"({"ok":"Untitled - Notes"})");
  desktop->focus(own);
  EXPECT_EQ(line("get_active_window"), R"({"ok":"Untitled - Notes"})");
  new_shell();
  EXPECT_EQ(line("get_active_window"), R"({"ok":""})") << "another application remembers no window";
}

// Every record of services that a subsystem shares with the application holds them without a
// default: a record built without one does not compile, so no subsystem runs on a private copy.
TEST(ServiceRecords, CannotBeBuiltWithoutTheirSharedServices) {
  static_assert(!std::is_default_constructible_v<Wired<store::PatternStore>>);
  static_assert(std::is_constructible_v<Wired<store::PatternStore>, std::shared_ptr<store::PatternStore>>);
  static_assert(!std::is_default_constructible_v<Env>);
  static_assert(!std::is_default_constructible_v<AppState>);
  static_assert(!std::is_default_constructible_v<patterns::Services>);
  static_assert(!std::is_default_constructible_v<recording::Services>);
  static_assert(!std::is_default_constructible_v<recording::AnalysisServices>);
  static_assert(!std::is_default_constructible_v<local_ai::Services>);
  static_assert(!std::is_default_constructible_v<replay::Services>);
  static_assert(!std::is_default_constructible_v<replay::CommandServices>);
  static_assert(!std::is_default_constructible_v<replay::RunContext>);
  SUCCEED();
}

}  // namespace
}  // namespace orvela::app
