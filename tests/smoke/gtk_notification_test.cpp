// Desktop notifications of the shell against a stand-in notification server on the session bus of a
// private session (tests/desktop/x-session): one that answers, and one that takes the calls and
// never answers. The stand-in runs on a thread of its own, with its own bus connection and main
// context, so that the test's thread (the shell's UI thread) is free to be measured.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gtk_shell.h"
#include "shell_test_pages.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvela::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using namespace shell_test;

constexpr const char* kServerXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// A notification server on the session bus: it answers every call, or (silent) takes the calls
// and never answers them while it lives.
class StandInServer {
 public:
  struct Shown {
    std::string app, summary, body;
  };

  explicit StandInServer(bool silent) : silent_(silent) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return state_ != State::Starting; });
  }

  ~StandInServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (loop_) {
        g_main_context_invoke(
            ctx_, [](gpointer loop) -> gboolean {
              g_main_loop_quit(static_cast<GMainLoop*>(loop));
              return G_SOURCE_REMOVE;
            },
            loop_);
      }
    }
    thread_.join();
  }

  bool ready() {
    std::lock_guard<std::mutex> lock(mu_);
    return state_ == State::Serving;
  }
  std::vector<Shown> shown() {
    std::lock_guard<std::mutex> lock(mu_);
    return shown_;
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  enum class State { Starting, Serving, Failed };

  void set_state(State s) {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = s;
    cv_.notify_all();
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInServer*>(data);
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      ++self->calls_;
    }
    if (self->silent_) {
      self->held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
      return;
    }
    const std::string m = method;
    if (m == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      GVariantIter* actions = nullptr;
      GVariantIter* hints = nullptr;
      gint32 expire = 0;
      g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body,
                    &actions, &hints, &expire);
      {
        std::lock_guard<std::mutex> lock(self->mu_);
        self->shown_.push_back(Shown{app, summary, body});
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
    } else if (m == "GetCapabilities") {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void serve() {
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    GError* error = nullptr;
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    GDBusConnection* conn =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    if (error) g_error_free(error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
    guint object = 0, name = 0;
    if (conn && node) {
      static const GDBusInterfaceVTable vtable{&StandInServer::on_call, nullptr, nullptr, {}};
      object = g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications",
                                                 node->interfaces[0], &vtable, this, nullptr, nullptr);
      name = g_bus_own_name_on_connection(
          conn, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<StandInServer*>(data)->set_state(State::Serving);
          },
          [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<StandInServer*>(data)->set_state(State::Failed);
          },
          this, nullptr);
      std::lock_guard<std::mutex> lock(mu_);
      loop_ = g_main_loop_new(ctx_, FALSE);
    } else {
      set_state(State::Failed);
    }
    if (loop_) g_main_loop_run(loop_);
    for (GDBusMethodInvocation* held : held_) {
      g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.Failed", "gone");
    }
    held_.clear();
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(conn, object);
    if (conn) {
      g_dbus_connection_flush_sync(conn, nullptr, nullptr);
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    if (node) g_dbus_node_info_unref(node);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (loop_) g_main_loop_unref(loop_);
      loop_ = nullptr;
    }
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  const bool silent_;
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  std::vector<GDBusMethodInvocation*> held_;  // the server's thread only
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::Starting;
  GMainLoop* loop_ = nullptr;
  std::vector<Shown> shown_;
  int calls_ = 0;
};

AppContext one_window() {
  AppContext c;
  c.package = {"Orvela", "0.1.16", "com.orvela.app"};
  c.csp = "default-src 'self'; script-src 'self'";
  c.assets["/index.html"] = compressed(
      "text/html", "<!doctype html><html><head><script src=\"/app.js\"></script></head></html>");
  c.assets["/app.js"] = compressed(
      "text/javascript",
      "window.call = (cmd, args) => window.webkit.messageHandlers.orvela.postMessage("
      "  JSON.stringify({cmd: cmd, args: args || {}}));");
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Orvela";
  main.width = 400;
  main.height = 300;
  c.windows.push_back(main);
  return c;
}

class GtkNotificationTest : public ::testing::Test {
 protected:
  // How long the shell waits for the notification server in these tests: long enough for a few
  // page calls on a loaded machine.
  static constexpr auto kServerWait = 3000ms;

  void SetUp() override {
    static const Status display = init_display();
    if (!display.ok()) GTEST_SKIP() << display.error();
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (run in x-session)";
  }

  std::shared_ptr<GtkShell> built_shell() {
    GtkShellOptions o;
    o.data_folder = dir_.path();
    o.notification_wait = kServerWait;
    auto shell = std::make_shared<GtkShell>(std::move(o));
    shell->add_plugin(Plugin{plugins::kNotification, {}});
    shell->set_invoke_handler([](ipc::Call call, ipc::Responder respond) {
      if (call.cmd != "echo") return false;
      respond(ipc::Reply::json_text(json::to_compact(call.args)));
      return true;
    });
    Result<BuildOutcome> built = shell->build(one_window());
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
    return shell;
  }

  // A page call of the main window, answered within the time limit.
  static Result<std::string> page_call(GtkShell& shell, std::chrono::milliseconds limit) {
    auto out = std::make_shared<std::optional<Result<std::string>>>();
    shell.run_page_script("main", "return await window.call('echo', {n: 1});",
                          [out](Result<std::string> r) { *out = std::move(r); });
    if (!pump_until([&] { return out->has_value(); }, limit)) return err("no answer in time");
    return std::move(**out);
  }

  // Shows a notification; the answer lands in the returned slot.
  static std::shared_ptr<std::optional<Status>> notify(GtkShell& shell, const std::string& title,
                                                       const std::string& body) {
    auto out = std::make_shared<std::optional<Status>>();
    shell.send_notification(title, body, [out](Status s) { *out = std::move(s); });
    return out;
  }

  static std::shared_ptr<std::optional<bool>> ask(GtkShell& shell) {
    auto out = std::make_shared<std::optional<bool>>();
    shell.check_notifications([out](bool permitted) { *out = permitted; });
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(GtkNotificationTest, AWorkingServerGetsTheSummaryAndBody) {
  StandInServer server(/*silent=*/false);
  ASSERT_TRUE(server.ready());
  auto shell = built_shell();
  ASSERT_TRUE(page_call(*shell, 30s).ok());  // the page has loaded

  auto permitted = ask(*shell);
  ASSERT_TRUE(pump_until([&] { return permitted->has_value(); }, 10s));
  EXPECT_TRUE(**permitted);
  EXPECT_TRUE(shell->notifications_permitted());

  struct Case {
    const char* title;
    const char* body;
  };
  const std::vector<Case> cases{{"Replay finished", "All 5 steps done"}, {"Task learned", ""}};
  for (const Case& c : cases) {
    auto shown = notify(*shell, c.title, c.body);
    ASSERT_TRUE(pump_until([&] { return shown->has_value(); }, 10s)) << c.title;
    EXPECT_TRUE((*shown)->ok()) << (*shown)->error();
  }
  const auto got = server.shown();
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i].app, "Orvela");
    EXPECT_EQ(got[i].summary, cases[i].title);
    EXPECT_EQ(got[i].body, cases[i].body);
  }
}

TEST_F(GtkNotificationTest, AServerThatNeverAnswersHoldsNothingUp) {
  StandInServer server(/*silent=*/true);
  ASSERT_TRUE(server.ready());
  testing::LogCapture log;
  auto shell = built_shell();
  ASSERT_TRUE(page_call(*shell, 30s).ok());

  auto first = notify(*shell, "Replay finished", "3 steps");
  auto second = notify(*shell, "Replay failed", "step 2");
  auto permitted = ask(*shell);
  // While the server holds the calls, the pages' calls are answered and the UI thread turns.
  for (int i = 0; i < 3; ++i) {
    Result<std::string> answer = page_call(*shell, kServerWait / 3);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), "\"{\\\"ok\\\":{\\\"n\\\":1}}\"");
  }
  EXPECT_FALSE(shell->notifications_permitted());  // no answer yet: not known to work
  EXPECT_FALSE(first->has_value());
  EXPECT_GE(server.calls(), 1);

  // Then each is answered, as not shown.
  ASSERT_TRUE(pump_until(
      [&] { return first->has_value() && second->has_value() && permitted->has_value(); }, 10s));
  for (const auto& answer : {first, second}) {
    ASSERT_FALSE((*answer)->ok());
    EXPECT_EQ((*answer)->error(),
              "notification not shown: the notification server did not answer within " +
                  std::to_string(kServerWait.count()) + " ms");
  }
  EXPECT_FALSE(**permitted);
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("notification server") != std::string::npos;
                          }),
            1)
      << "the failure is logged once";
}

}  // namespace
}  // namespace orvela::platform::linux_backend
