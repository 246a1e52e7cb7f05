// The shell's built-in commands as the pages call them ("plugin:FACILITY|COMMAND"), through the
// dispatcher on the simulated shell: the capability check, window operations, identity, events,
// process, notifications, dialogs' arguments, the updater's registry and the path operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "app/page_commands.h"
#include "app_fixture.h"
#include "base/ipc/rejections.h"

namespace orvela::app {
namespace {

class PageCommandsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    add_context_windows();
  }

  // "ok:BODY" or "err:TEXT".
  std::string result(const std::string& cmd, json::Value a = json::Object{}) {
    const ipc::Reply r = call(cmd, std::move(a));
    return (r.ok ? "ok:" : "err:") + r.body;
  }
};

TEST_F(PageCommandsTest, OnlyCommandsOfTheCapabilityRun) {
  struct Case {
    const char* cmd;
    std::string expected;
  };
  const Case cases[] = {
      // Not in the capability: no file-system command, no unknown facility or command.
      {"plugin:fs|read_file", "err:Command plugin:fs|read_file not allowed"},
      {"plugin:fs|write_text_file", "err:Command plugin:fs|write_text_file not allowed"},
      {"plugin:shell|open", "err:Command plugin:shell|open not allowed"},
      {"plugin:window|set_title", "err:Command plugin:window|set_title not allowed"},
      {"plugin:window", "err:Command plugin:window not allowed"},
      {"plugin:", "err:Command plugin: not allowed"},
      {"plugin:window|show|x", "err:Command plugin:window|show|x not allowed"},
      // Permitted, but not provided by this desktop.
      {"plugin:app|bundle_type", "err:Command plugin:app|bundle_type is not available"},
      {"plugin:menu|new", "err:Command plugin:menu|new is not available"},
      {"plugin:path|resolve_directory", "err:Command plugin:path|resolve_directory is not available"},
      {"plugin:event|listen", "err:Command plugin:event|listen is not available"},
      // Permitted and provided.
      {"plugin:app|name", "ok:\"Orvela\""},
      {"plugin:app|version", "ok:\"0.1.16\""},
      {"plugin:app|identifier", "ok:\"com.orvela.app\""},
      {"plugin:app|shell_version", "ok:\"0.1.16\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(result(c.cmd), c.expected);
  }
  // A name without the prefix is still the application's, and unknown there.
  EXPECT_EQ(result("window|show", args(R"({"label":"main"})")), "err:Command window|show not found");
}

TEST_F(PageCommandsTest, ACommandOutsideTheConfiguredCapabilityIsRefusedEvenWhenProvided) {
  platform::AppContext context = PackagedContext().build_context();
  std::erase(context.capability, "window|show");
  dispatcher().page_commands().configure(context);
  EXPECT_EQ(result("plugin:window|show", args(R"({"label":"main"})")),
            "err:Command plugin:window|show not allowed");
  EXPECT_FALSE(shell_->window("main")->visible);
  EXPECT_EQ(result("plugin:window|hide", args(R"({"label":"splash"})")), "ok:null");
}

TEST_F(PageCommandsTest, WindowOperationsActOnTheNamedWindow) {
  EXPECT_FALSE(shell_->window("main")->visible);
  EXPECT_EQ(result("plugin:window|show", args(R"({"label":"main"})")), "ok:null");
  EXPECT_TRUE(shell_->window("main")->visible);
  EXPECT_EQ(result("plugin:window|is_visible", args(R"({"label":"main"})")), "ok:true");
  EXPECT_EQ(result("plugin:window|set_focus", args(R"({"label":"main"})")), "ok:null");
  EXPECT_TRUE(shell_->window("main")->focused);
  EXPECT_EQ(result("plugin:window|minimize", args(R"({"label":"main"})")), "ok:null");
  EXPECT_EQ(result("plugin:window|is_minimized", args(R"({"label":"main"})")), "ok:true");
  EXPECT_EQ(result("plugin:window|hide", args(R"({"label":"main"})")), "ok:null");
  EXPECT_FALSE(shell_->window("main")->visible);
  EXPECT_EQ(result("plugin:window|is_visible", args(R"({"label":"main"})")), "ok:false");
  // The pill resizes itself.
  EXPECT_EQ(result("plugin:window|set_size",
                   args(R"({"label":"recorder","value":{"width":360,"height":64}})")),
            "ok:null");
  EXPECT_EQ(shell_->window("recorder")->size, (platform::Size{360, 64}));
  // A window that does not exist.
  EXPECT_EQ(result("plugin:window|show", args(R"({"label":"other"})")),
            "err:window not found: other");
}

TEST_F(PageCommandsTest, TitleBarOperationsOfTheMainWindow) {
  const json::Value main = args(R"({"label":"main"})");
  EXPECT_EQ(result("plugin:window|is_maximized", main), "ok:false");
  EXPECT_EQ(result("plugin:window|maximize", main), "ok:null");
  EXPECT_EQ(result("plugin:window|is_maximized", main), "ok:true");
  EXPECT_EQ(result("plugin:window|unmaximize", main), "ok:null");
  EXPECT_EQ(result("plugin:window|is_maximized", main), "ok:false");
  EXPECT_EQ(result("plugin:window|toggle_maximize", main), "ok:null");
  EXPECT_EQ(result("plugin:window|is_maximized", main), "ok:true");
  EXPECT_EQ(result("plugin:window|internal_toggle_maximize", main), "ok:null");
  EXPECT_EQ(result("plugin:window|is_maximized", main), "ok:false");
  EXPECT_EQ(result("plugin:window|start_dragging", main), "ok:null");
  EXPECT_EQ(shell_->window("main")->drags, 1);
  EXPECT_EQ(result("plugin:window|is_focused", args(R"({"label":"recorder"})")), "ok:false");
}

TEST_F(PageCommandsTest, CloseAsksTheWindowLikeItsCloseButton) {
  // Without a handler that keeps it, the window goes.
  EXPECT_EQ(result("plugin:window|close", args(R"({"label":"splash"})")), "ok:null");
  EXPECT_FALSE(shell_->has_window("splash"));
  // A handler may keep the window open.
  int requests = 0;
  ASSERT_TRUE(shell_->on_window_event("main", [&](platform::WindowEvent& e) {
    if (e.kind() != platform::WindowEventKind::CloseRequested) return;
    ++requests;
    e.prevent_close();
  }).ok());
  EXPECT_EQ(result("plugin:window|close", args(R"({"label":"main"})")), "ok:null");
  shell_->run_pending();
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(shell_->has_window("main"));
}

TEST_F(PageCommandsTest, APageCannotMakeTheMainWindowSmallerThanItsMinimum) {
  EXPECT_EQ(result("plugin:window|set_size", args(R"({"label":"main","value":{"width":500,"height":900}})")),
            "ok:null");
  EXPECT_EQ(shell_->window("main")->size, (platform::Size{800, 900}));
  EXPECT_EQ(result("plugin:window|set_size", args(R"({"label":"main","value":{"width":1200,"height":300}})")),
            "ok:null");
  EXPECT_EQ(shell_->window("main")->size, (platform::Size{1200, 600}));
}

TEST_F(PageCommandsTest, BadArgumentsAreRejectedBeforeAnythingHappens) {
  struct Case {
    const char* cmd;
    const char* args;
    std::string expected;
  };
  const Case cases[] = {
      {"plugin:window|show", "{}",
       "err:" + ipc::invalid_args_text("label", "plugin:window|show",
                                       ipc::missing_key_text("plugin:window|show", "label"))},
      {"plugin:window|set_size", R"({"label":"main"})",
       "err:" + ipc::invalid_args_text("value", "plugin:window|set_size",
                                       ipc::missing_key_text("plugin:window|set_size", "value"))},
      {"plugin:window|set_size", R"({"label":"main","value":{"width":0,"height":10}})",
       "err:" + ipc::invalid_args_text("value", "plugin:window|set_size",
                                       "the width and height must be positive")},
      {"plugin:process|exit", R"({"code":"one"})", ""},
      {"plugin:event|emit", R"({"payload":1})",
       "err:" + ipc::invalid_args_text("event", "plugin:event|emit",
                                       ipc::missing_key_text("plugin:event|emit", "event"))},
      {"plugin:dialog|message", R"({"message":"m","kind":"loud"})",
       "err:" + ipc::invalid_args_text("kind", "plugin:dialog|message",
                                       "unknown variant `loud`, expected one of `info`, `warning`, `error`")},
      {"plugin:updater|download", "{}",
       "err:" + ipc::invalid_args_text("rid", "plugin:updater|download",
                                       ipc::missing_key_text("plugin:updater|download", "rid"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    const std::string got = result(c.cmd, args(c.args));
    if (c.expected.empty()) {
      EXPECT_EQ(got.rfind("err:invalid args `code` for command `plugin:process|exit`: ", 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
  EXPECT_EQ(shell_->window("main")->size, (platform::Size{1000, 720}));
  EXPECT_FALSE(shell_->exit_requested());
  EXPECT_TRUE(shell_->events().empty());
}

TEST_F(PageCommandsTest, GetAllWindowsListsTheWindowsThatStillExist) {
  EXPECT_EQ(result("plugin:window|get_all_windows"), R"(ok:["main","splash","recorder"])");
  shell_->destroy_window("splash");
  EXPECT_EQ(result("plugin:window|get_all_windows"), R"(ok:["main","recorder"])");
}

TEST_F(PageCommandsTest, EmitReachesEveryWindowAndEmitToOnlyTheTarget) {
  EXPECT_EQ(result("plugin:event|emit", args(R"({"event":"theme-changed","payload":{"b":1,"a":[true]}})")),
            "ok:null");
  EXPECT_EQ(result("plugin:event|emit_to",
                   args(R"({"target":"recorder","event":"recorder-start","payload":null})")),
            "ok:null");
  const std::vector<platform::sim::EmittedEvent> events = shell_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "");
  EXPECT_EQ(events[0].name, "theme-changed");
  EXPECT_EQ(events[0].payload, R"({"a":[true],"b":1})");
  EXPECT_EQ(events[1].target, "recorder");
  EXPECT_EQ(events[1].name, "recorder-start");
  EXPECT_EQ(events[1].payload, "null");

  EXPECT_EQ(result("plugin:event|emit_to", args(R"({"target":"nowhere","event":"x","payload":1})")),
            "err:window not found: nowhere");
  EXPECT_EQ(result("plugin:event|emit", args(R"({"event":"bad name!","payload":1})")),
            "err:Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  EXPECT_EQ(shell_->events().size(), 2u);
}

TEST_F(PageCommandsTest, ExitEndsTheApplicationAfterItsReply) {
  EXPECT_EQ(result("plugin:process|exit", args(R"({"code":3})")), "ok:null");
  EXPECT_TRUE(shell_->exit_requested());
  EXPECT_EQ(shell_->exit_code(), 3);
  EXPECT_TRUE(flags().quitting.load());
}

TEST_F(PageCommandsTest, RestartEndsTheApplicationAfterItsReply) {
  EXPECT_FALSE(shell_->restart_requested());
  EXPECT_EQ(result("plugin:process|restart"), "ok:null");
  EXPECT_TRUE(shell_->restart_requested());
  EXPECT_TRUE(shell_->exit_requested());
  EXPECT_EQ(shell_->exit_code(), 0);
}

TEST_F(PageCommandsTest, NotificationsFollowTheDesktopsPermission) {
  EXPECT_EQ(result("plugin:notification|is_permission_granted"), "ok:true");
  EXPECT_EQ(result("plugin:notification|request_permission"), "ok:\"granted\"");
  EXPECT_EQ(result("plugin:notification|notify",
                   args(R"({"options":{"title":"Task learned","body":"Invoices"}})")),
            "ok:null");
  EXPECT_EQ(result("plugin:notification|notify", args(R"({"options":{"title":"No body"}})")),
            "ok:null");
  const auto sent = shell_->notifications();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].title, "Task learned");
  EXPECT_EQ(sent[0].body, "Invoices");
  EXPECT_EQ(sent[1].body, "");

  shell_->set_notifications_permitted(false);
  EXPECT_EQ(result("plugin:notification|is_permission_granted"), "ok:false");
  EXPECT_EQ(result("plugin:notification|request_permission"), "ok:\"denied\"");
  EXPECT_EQ(result("plugin:notification|notify", args(R"({"options":{"title":"t","body":"b"}})")),
            "err:notifications are not permitted");
  EXPECT_EQ(shell_->notifications().size(), 2u);
}

TEST_F(PageCommandsTest, DialogsReplyWithTheUsersAnswer) {
  struct Case {
    std::function<void()> script;
    const char* cmd;
    const char* args;
    std::string expected;
  };
  const std::string open_options =
      R"({"options":{"title":"Import","filters":[{"name":"Brain","extensions":["json"]}],"defaultPath":"/home/u"}})";
  const Case cases[] = {
      {[] {}, "plugin:dialog|open", R"({"options":{}})", "ok:null"},
      {[this] { shell_->script_open_dialog(std::vector<std::string>{"/home/u/a.json"}); },
       "plugin:dialog|open", open_options.c_str(), "ok:\"/home/u/a.json\""},
      {[this] { shell_->script_open_dialog(std::vector<std::string>{"/a", "/b"}); },
       "plugin:dialog|open", R"({"options":{"multiple":true}})", R"(ok:["/a","/b"])"},
      {[this] { shell_->script_open_dialog(err("no portal")); }, "plugin:dialog|open",
       R"({"options":{}})", "err:no portal"},
      {[] {}, "plugin:dialog|save", R"({"options":{"title":"Export"}})", "ok:null"},
      {[this] { shell_->script_save_dialog(std::optional<std::string>("/home/u/b.json")); },
       "plugin:dialog|save", R"({"options":{"defaultPath":"b.json"}})", "ok:\"/home/u/b.json\""},
      {[] {}, "plugin:dialog|message", R"({"message":"Saved","title":"Orvela","kind":"warning"})",
       "ok:null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    c.script();
    EXPECT_EQ(result(c.cmd, args(c.args)), c.expected);
  }
  const auto calls = shell_->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "open_dialog main Import"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "save_dialog main Export"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "message_dialog main warning Orvela: Saved"),
            calls.end());
}

TEST_F(PageCommandsTest, PathOperations) {
  struct Case {
    const char* cmd;
    const char* args;
    std::string expected;
  };
  const Case cases[] = {
      {"plugin:path|basename", R"({"path":"/home/u/tasks.json"})", "ok:\"tasks.json\""},
      {"plugin:path|basename", R"({"path":"/home/u/tasks.json","ext":".json"})", "ok:\"tasks\""},
      {"plugin:path|basename", R"({"path":"/home/u/"})", "ok:\"u\""},
      {"plugin:path|basename", R"({"path":"/"})", "err:Couldn't get the basename"},
      {"plugin:path|dirname", R"({"path":"/home/u/tasks.json"})", "ok:\"/home/u\""},
      {"plugin:path|dirname", R"({"path":"/home"})", "ok:\"/\""},
      {"plugin:path|dirname", R"({"path":"tasks.json"})", "err:Couldn't get the parent directory"},
      {"plugin:path|extname", R"({"path":"/a/b.tar.gz"})", "ok:\"gz\""},
      {"plugin:path|extname", R"({"path":"/a/.profile"})", "err:Couldn't get the extension of the file"},
      {"plugin:path|extname", R"({"path":"/a/b"})", "err:Couldn't get the extension of the file"},
      {"plugin:path|is_absolute", R"({"path":"/a"})", "ok:true"},
      {"plugin:path|is_absolute", R"({"path":"a/b"})", "ok:false"},
      {"plugin:path|join", R"({"paths":["/a","b","c.json"]})", "ok:\"/a/b/c.json\""},
      {"plugin:path|join", R"({"paths":["a","/b"]})", "ok:\"/b\""},
      {"plugin:path|normalize", R"({"path":"/a/./b/../c/"})", "ok:\"/a/c\""},
      {"plugin:path|normalize", R"({"path":"a/.."})", "ok:\".\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    EXPECT_EQ(result(c.cmd, args(c.args)), c.expected);
  }
}

// A stand-in for the update endpoint and the install: records what it was asked and on which
// thread.
struct FakeUpdates {
  std::mutex mu;
  std::optional<UpdateInfo> offer;
  std::string download_error;
  std::vector<std::string> installed;  // versions
  std::atomic<int> on_ui{0};
  std::shared_ptr<platform::Shell> shell;

  UpdateService service() {
    UpdateService s;
    s.check = [this]() -> Result<std::optional<UpdateInfo>> {
      if (shell->on_ui_thread()) ++on_ui;
      std::lock_guard<std::mutex> lock(mu);
      return offer;
    };
    s.download = [this](const UpdateInfo& info) -> Result<DownloadedUpdate> {
      if (shell->on_ui_thread()) ++on_ui;
      std::lock_guard<std::mutex> lock(mu);
      if (!download_error.empty()) return err(download_error);
      return DownloadedUpdate{info, {1, 2, 3}};
    };
    s.install = [this](const DownloadedUpdate& u) -> Status {
      if (shell->on_ui_thread()) ++on_ui;
      std::lock_guard<std::mutex> lock(mu);
      installed.push_back(u.info.version);
      return {};
    };
    return s;
  }
};

TEST_F(PageCommandsTest, UpdaterChecksDownloadsAndInstallsByRidOffTheUiThread) {
  FakeUpdates fake;
  fake.shell = shell_;
  dispatcher().page_commands().set_update_service(fake.service());

  EXPECT_EQ(result("plugin:updater|check"), "ok:null");
  fake.offer = UpdateInfo{"0.1.17", "0.1.16", "Fixes.", "2026-12-01T10:00:00Z", "https://x", "sig"};
  EXPECT_EQ(result("plugin:updater|check"),
            R"(ok:{"body":"Fixes.","currentVersion":"0.1.16","date":"2026-12-01T10:00:00Z","rid":1,"version":"0.1.17"})");

  EXPECT_EQ(result("plugin:updater|install", args(R"({"rid":1})")),
            "err:The update 1 was not downloaded");
  EXPECT_EQ(result("plugin:updater|download", args(R"({"rid":2})")), "err:Update not found: 2");
  EXPECT_EQ(result("plugin:updater|install", args(R"({"rid":2})")), "err:Update not found: 2");
  EXPECT_TRUE(fake.installed.empty());

  EXPECT_EQ(result("plugin:updater|download", args(R"({"rid":1})")), "ok:null");
  EXPECT_EQ(result("plugin:updater|install", args(R"({"rid":1})")), "ok:null");
  EXPECT_EQ(fake.installed, std::vector<std::string>{"0.1.17"});

  fake.offer->version = "0.1.18";
  fake.offer->notes.clear();
  fake.offer->pub_date.clear();
  EXPECT_EQ(result("plugin:updater|check"),
            R"(ok:{"body":null,"currentVersion":"0.1.16","date":null,"rid":2,"version":"0.1.18"})");
  EXPECT_EQ(result("plugin:updater|download_and_install", args(R"({"rid":2})")), "ok:null");
  EXPECT_EQ(fake.installed, (std::vector<std::string>{"0.1.17", "0.1.18"}));
  EXPECT_EQ(fake.on_ui.load(), 0) << "the updater never works on the UI thread";
}

TEST_F(PageCommandsTest, AFailedDownloadKeepsNothingToInstall) {
  FakeUpdates fake;
  fake.shell = shell_;
  fake.offer = UpdateInfo{"0.1.17", "0.1.16", "", "", "https://x", "sig"};
  fake.download_error = "signature does not verify";
  dispatcher().page_commands().set_update_service(fake.service());
  ASSERT_EQ(result("plugin:updater|check").rfind("ok:{", 0), 0u);
  EXPECT_EQ(result("plugin:updater|download", args(R"({"rid":1})")),
            "err:signature does not verify");
  EXPECT_EQ(result("plugin:updater|install", args(R"({"rid":1})")),
            "err:The update 1 was not downloaded");
  EXPECT_EQ(result("plugin:updater|download_and_install", args(R"({"rid":1})")),
            "err:signature does not verify");
  EXPECT_TRUE(fake.installed.empty());
}

}  // namespace
}  // namespace orvela::app
