// The session facility against a screen saver that the test serves on its private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "base/log.h"
#include "platform/linux/desktop/facilities.h"

namespace orvela::platform::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A screen saver on the session bus.

struct ServiceName {
  const char* name;
  const char* path;
  const char* iface;
};
constexpr ServiceName kFreedesktop{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                   "org.freedesktop.ScreenSaver"};
constexpr ServiceName kFreedesktopOldPath{"org.freedesktop.ScreenSaver", "/ScreenSaver",
                                          "org.freedesktop.ScreenSaver"};
constexpr ServiceName kGnome{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"};

// Serves GetActive, Inhibit and UnInhibit (and sends ActiveChanged) on a connection and a thread
// of its own; a silent one never answers.
class FakeScreenSaver {
 public:
  explicit FakeScreenSaver(ServiceName service, bool silent = false) : service_(service), silent_(silent) {
    std::promise<bool> up;
    auto started = up.get_future();
    thread_ = std::thread([this, &up] { run(up); });
    ok_ = started.get();
  }

  ~FakeScreenSaver() {
    if (loop_) {
      g_main_context_invoke(ctx_, [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      }, loop_);
    }
    thread_.join();
  }

  bool ok() const { return ok_; }

  void set_active(bool active) {
    active_ = active;
    if (conn_) {
      g_dbus_connection_emit_signal(conn_, nullptr, service_.path, service_.iface, "ActiveChanged",
                                    g_variant_new("(b)", active), nullptr);
    }
  }

  int get_active_calls() const { return get_active_calls_; }
  int inhibits() const { return inhibits_; }
  int uninhibits() const { return uninhibits_; }
  // The cookies given out and withdrawn, and whether every withdrawal came from the connection
  // that made the request.
  std::vector<uint32_t> withdrawn() {
    std::lock_guard<std::mutex> lock(mu_);
    return withdrawn_;
  }
  bool same_sender() {
    std::lock_guard<std::mutex> lock(mu_);
    return same_sender_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<FakeScreenSaver*>(data);
    if (self->silent_) {
      self->unanswered_.push_back(inv);  // kept, never answered
      return;
    }
    const std::string m = method;
    if (m == "GetActive") {
      ++self->get_active_calls_;
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", self->active_.load()));
    } else if (m == "Inhibit") {
      ++self->inhibits_;
      std::lock_guard<std::mutex> lock(self->mu_);
      self->inhibit_sender_ = sender;
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 40 + self->inhibits_.load()));
    } else if (m == "UnInhibit") {
      ++self->uninhibits_;
      uint32_t cookie = 0;
      g_variant_get(params, "(u)", &cookie);
      std::lock_guard<std::mutex> lock(self->mu_);
      self->withdrawn_.push_back(cookie);
      if (self->inhibit_sender_ != sender) self->same_sender_ = false;
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }

  void run(std::promise<bool>& up) {
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    conn_ = address ? g_dbus_connection_new_for_address_sync(
                          address,
                          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                          nullptr, nullptr, nullptr)
                    : nullptr;
    g_free(address);
    bool ok = false;
    if (conn_) {
      const std::string xml = std::string("<node><interface name='") + service_.iface +
                              "'><method name='GetActive'><arg type='b' direction='out'/></method>"
                              "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' "
                              "direction='in'/><arg type='u' direction='out'/></method>"
                              "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
                              "<signal name='ActiveChanged'><arg type='b'/></signal></interface></node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
      static const GDBusInterfaceVTable vtable{&on_call, nullptr, nullptr, {}};
      const guint id = g_dbus_connection_register_object(conn_, service_.path, info->interfaces[0],
                                                         &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* r = g_dbus_connection_call_sync(
          conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", service_.name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
          nullptr, nullptr);
      if (r) {
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        g_variant_unref(r);
        ok = id != 0 && code == 1;
      }
    }
    loop_ = g_main_loop_new(ctx_, FALSE);
    up.set_value(ok);
    g_main_loop_run(loop_);
    for (GDBusMethodInvocation* inv : unanswered_) g_object_unref(inv);
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  const ServiceName service_;
  const bool silent_;
  std::thread thread_;
  bool ok_ = false;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::atomic<bool> active_{false};
  std::atomic<int> get_active_calls_{0};
  std::atomic<int> inhibits_{0};
  std::atomic<int> uninhibits_{0};
  std::mutex mu_;
  std::string inhibit_sender_;
  std::vector<uint32_t> withdrawn_;
  bool same_sender_ = true;
  std::vector<GDBusMethodInvocation*> unanswered_;
};

using orvela::testing::LogCapture;

// Every question asked anew, with time enough for an answer on a loaded machine.
SessionOptions uncached() {
  SessionOptions o;
  o.cache_for = 0ms;
  o.call_timeout = 10s;
  return o;
}

TEST(X11Session, EachScreenSaverTellsWhetherTheScreenIsLocked) {
  for (const ServiceName& service : {kFreedesktop, kFreedesktopOldPath, kGnome}) {
    SCOPED_TRACE(std::string(service.name) + service.path);
    FakeScreenSaver saver(service);
    ASSERT_TRUE(saver.ok());
    auto session = make_session(uncached());
    ASSERT_TRUE(session);

    EXPECT_FALSE(session->secure_desktop_up());
    Found<std::string> name = session->input_desktop_name();
    ASSERT_TRUE(name.found());
    EXPECT_EQ(*name, "Default");

    saver.set_active(true);
    EXPECT_TRUE(session->secure_desktop_up());
    name = session->input_desktop_name();
    ASSERT_TRUE(name.failed());
    EXPECT_EQ(name.error(), "the screen is locked");

    saver.set_active(false);
    EXPECT_FALSE(session->secure_desktop_up());
    EXPECT_TRUE(session->input_desktop_name().found());
  }
}

TEST(X11Session, TheLockIsAskedAgainOnlyAfterABriefWhile) {
  FakeScreenSaver saver(kFreedesktop);
  ASSERT_TRUE(saver.ok());
  SessionOptions options = uncached();
  options.cache_for = 60s;
  auto session = make_session(options);
  EXPECT_FALSE(session->secure_desktop_up());
  saver.set_active(true);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(session->secure_desktop_up());
  EXPECT_EQ(saver.get_active_calls(), 1);
}

TEST(X11Session, TwoHoldersOnTwoThreadsMakeOneInhibitWithdrawnAfterBoth) {
  FakeScreenSaver saver(kFreedesktop);
  ASSERT_TRUE(saver.ok());
  auto session = make_session(uncached());

  std::shared_ptr<Session::KeepAwakeRequest> first, second;
  std::thread a([&] {
    auto r = session->keep_awake();
    ASSERT_TRUE(r.ok()) << r.error();
    first = r.value();
  });
  std::thread b([&] {
    auto r = session->keep_awake();
    ASSERT_TRUE(r.ok()) << r.error();
    second = r.value();
  });
  a.join();
  b.join();
  EXPECT_EQ(saver.inhibits(), 1);

  std::thread([&] { first.reset(); }).join();
  EXPECT_EQ(saver.uninhibits(), 0);
  std::thread([&] { second.reset(); }).join();
  EXPECT_EQ(saver.inhibits(), 1);
  EXPECT_EQ(saver.uninhibits(), 1);
  EXPECT_EQ(saver.withdrawn(), std::vector<uint32_t>{41});
  EXPECT_TRUE(saver.same_sender());

  // A later request inhibits again, even after the facility itself is gone.
  auto again = session->keep_awake();
  ASSERT_TRUE(again.ok());
  session.reset();
  EXPECT_EQ(saver.inhibits(), 2);
  again.value().reset();
  EXPECT_EQ(saver.withdrawn(), (std::vector<uint32_t>{41, 42}));
}

TEST(X11Session, WithoutAScreenSaverTheScreenIsUnlockedAndKeepAwakeFails) {
  auto session = make_session(uncached());
  EXPECT_FALSE(session->secure_desktop_up());
  EXPECT_TRUE(session->input_desktop_name().found());
  auto r = session->keep_awake();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("org.freedesktop.ScreenSaver"), std::string::npos) << r.error();
}

TEST(X11Session, AScreenSaverThatNeverAnswersHoldsNothingUp) {
  FakeScreenSaver saver(kFreedesktop, /*silent=*/true);
  ASSERT_TRUE(saver.ok());
  LogCapture log;
  SessionOptions options = uncached();
  options.call_timeout = 300ms;
  options.unanswered_cache_for = 0ms;
  auto session = make_session(options);

  auto start = Clock::now();
  EXPECT_FALSE(session->secure_desktop_up());
  EXPECT_FALSE(session->secure_desktop_up());
  EXPECT_TRUE(session->input_desktop_name().found());
  EXPECT_LT(Clock::now() - start, 3s);

  start = Clock::now();
  EXPECT_FALSE(session->keep_awake().ok());
  EXPECT_LT(Clock::now() - start, 2s);

  int lock_lines = 0;
  for (const std::string& line : log.lines()) {
    if (line.find("locked") != std::string::npos) ++lock_lines;
  }
  EXPECT_LE(lock_lines, 1);  // once for the process, whatever the number of calls
}
}  // namespace
}  // namespace orvela::platform::x11
