// The session facility of an X11 session, over the session's D-Bus: the screen saver's lock as the
// secure desktop, and keep-awake requests as the screen saver's inhibit.
//
// The facility keeps a private connection to the session bus (not GLib's shared one, which ends
// the process when the bus goes away). An inhibit belongs to the connection that made it, so the
// connection stays open for the facility's life and for every request still held.
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/linux/desktop/facilities.h"
#include "platform/linux/desktop/gdbus.h"

namespace orvela::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFreedesktopName = "org.freedesktop.ScreenSaver";
constexpr const char* kGnomeName = "org.gnome.ScreenSaver";

struct Service {
  const char* name;
  const char* path;
  const char* iface;
};
// Where the screen saver's lock is asked, in order. The first path of the freedesktop service is
// the standard one; some desktops serve only the older one.
constexpr Service kLockServices[] = {
    {kFreedesktopName, "/org/freedesktop/ScreenSaver", kFreedesktopName},
    {kFreedesktopName, "/ScreenSaver", kFreedesktopName},
    {kGnomeName, "/org/gnome/ScreenSaver", kGnomeName},
};
constexpr Service kInhibitServices[] = {
    {kFreedesktopName, "/org/freedesktop/ScreenSaver", kFreedesktopName},
    {kFreedesktopName, "/ScreenSaver", kFreedesktopName},
};

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

// Whether an error means that the service, object or method is not there (as opposed to one that
// is there and did not answer).
bool absent(const GError* e) {
  return g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED);
}

// The state shared by the facility and the keep-awake requests it hands out.
class Bus {
 public:
  explicit Bus(const SessionOptions& options) : options_(options) {}

  ~Bus() {
    if (conn_) {
      g_dbus_connection_close(conn_, nullptr, nullptr, nullptr);  // never waits for the bus
      g_object_unref(conn_);
    }
  }

  // The connection to the session bus, made on first use; null when there is none (logged once).
  // A failed attempt is retried after a while, not on every call.
  GDBusConnection* connection() {
    std::lock_guard<std::mutex> lock(conn_mu_);
    if (conn_) return conn_;
    const auto now = Clock::now();
    if (tried_ && now - last_try_ < options_.reconnect_after) return nullptr;
    tried_ = true;
    last_try_ = now;
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    ErrorPtr e(raw);
    // A bus that takes the connection and never answers is given up after the call time-out.
    Result<GDBusConnection*> opened =
        address ? connect_bounded(address, options_.call_timeout) : Result<GDBusConnection*>(err(
                                                                        e ? gerror_message(e.get()) : "no address"));
    g_free(address);
    if (!opened.ok()) {
      static std::atomic<bool> logged_no_bus{false};
      if (!logged_no_bus.exchange(true)) {
        log_line("Orvela: the session bus cannot be reached (" + opened.error() +
                 "): the screen lock is not watched and the screen may sleep during a replay");
      }
      return nullptr;
    }
    GDBusConnection* c = opened.value();
    g_dbus_connection_set_exit_on_close(c, FALSE);
    conn_ = c;
    return conn_;
  }

  // A method call bounded in time; the reply, or the error.
  OwnedVariant call(const Service& s, const char* method, GVariant* args, const GVariantType* reply_type,
                  std::chrono::milliseconds timeout, ErrorPtr& error) {
    GDBusConnection* c = connection();
    if (!c) {
      if (args) g_variant_unref(g_variant_ref_sink(args));
      error.reset(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, "no session bus"));
      return nullptr;
    }
    GError* raw = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        c, s.name, s.path, s.iface, method, args, reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<int>(std::max<int64_t>(1, timeout.count())), nullptr, &raw);
    error.reset(raw);
    return OwnedVariant(r);
  }

  const SessionOptions& options() const { return options_; }

  // Keep-awake requests: counted, the inhibit made by the first and withdrawn after the last.
  std::mutex awake_mu;
  int holders = 0;
  uint32_t cookie = 0;
  const Service* inhibited_at = nullptr;

 private:
  const SessionOptions options_;
  std::mutex conn_mu_;
  GDBusConnection* conn_ = nullptr;
  bool tried_ = false;
  Clock::time_point last_try_{};
};

class Request final : public Session::KeepAwakeRequest {
 public:
  explicit Request(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}

  ~Request() override {
    std::lock_guard<std::mutex> lock(bus_->awake_mu);
    if (--bus_->holders > 0 || !bus_->inhibited_at) return;
    ErrorPtr e;
    bus_->call(*bus_->inhibited_at, "UnInhibit", g_variant_new("(u)", bus_->cookie), nullptr,
               bus_->options().call_timeout, e);
    if (e) log_line(std::string("Orvela: the screen saver did not withdraw the keep-awake request: ") +
                    e->message);
    bus_->inhibited_at = nullptr;
    bus_->cookie = 0;
  }

 private:
  std::shared_ptr<Bus> bus_;
};

class X11Session final : public Session {
 public:
  explicit X11Session(const SessionOptions& options) : bus_(std::make_shared<Bus>(options)) {}

  Found<std::string> input_desktop_name() override {
    if (secure_desktop_up()) return err("the screen is locked");
    return std::string("Default");
  }

  bool secure_desktop_up() override {
    std::lock_guard<std::mutex> lock(lock_mu_);
    const auto now = Clock::now();
    if (has_answer_ && now - answered_at_ < valid_for_) return locked_;
    unanswered_ = false;
    locked_ = ask_locked();
    valid_for_ = unanswered_ ? bus_->options().unanswered_cache_for : bus_->options().cache_for;
    has_answer_ = true;
    answered_at_ = Clock::now();
    return locked_;
  }

  Result<std::shared_ptr<KeepAwakeRequest>> keep_awake() override {
    std::lock_guard<std::mutex> lock(bus_->awake_mu);
    if (bus_->holders == 0) {
      const auto deadline = Clock::now() + bus_->options().call_timeout;
      std::string why = "no screen saver service (org.freedesktop.ScreenSaver) on the session bus";
      for (const Service& s : kInhibitServices) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        ErrorPtr e;
        OwnedVariant r = bus_->call(s, "Inhibit", g_variant_new("(ss)", "Orvela", "Replaying a task"),
                                  G_VARIANT_TYPE("(u)"), left, e);
        if (r) {
          g_variant_get(r.get(), "(u)", &bus_->cookie);
          bus_->inhibited_at = &s;
          break;
        }
        if (g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED)) {
          why = "the session bus cannot be reached";
          break;
        }
        if (!absent(e.get())) {
          why = std::string("the screen saver refused to keep the screen awake: ") + e->message;
          break;
        }
      }
      if (!bus_->inhibited_at) return err("Cannot keep the screen awake: " + why);
    }
    ++bus_->holders;
    return std::shared_ptr<KeepAwakeRequest>(std::make_shared<Request>(bus_));
  }

 private:
  // Asks each screen saver whether it is active. A service that is there but does not answer
  // counts as unlocked (logged once); so does a session without any.
  bool ask_locked() {
    const auto deadline = Clock::now() + bus_->options().call_timeout;
    const char* skip = nullptr;  // a service that failed: its other paths are not asked
    for (const Service& s : kLockServices) {
      if (skip && std::string_view(skip) == s.name) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return unanswered("no answer in time");
      ErrorPtr e;
      OwnedVariant r = bus_->call(s, "GetActive", nullptr, G_VARIANT_TYPE("(b)"), left, e);
      if (r) {
        gboolean active = FALSE;
        g_variant_get(r.get(), "(b)", &active);
        if (active) return true;
        skip = s.name;
        continue;
      }
      if (g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED)) return false;
      if (g_error_matches(e.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
          g_error_matches(e.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        skip = s.name;
        continue;
      }
      if (absent(e.get())) continue;  // another path of the same service may serve it
      if (g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return unanswered(e->message);
      unanswered(e->message);
      skip = s.name;
    }
    return false;
  }

  bool unanswered(const std::string& why) {
    unanswered_ = true;
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
      log_line("Orvela: the screen saver cannot be asked whether the screen is locked (" + why +
               "); it counts as unlocked");
    }
    return false;
  }

  std::shared_ptr<Bus> bus_;
  std::mutex lock_mu_;
  bool has_answer_ = false;
  bool locked_ = false;
  bool unanswered_ = false;
  std::chrono::milliseconds valid_for_{0};
  Clock::time_point answered_at_{};
};

}  // namespace

std::shared_ptr<Session> make_session(const SessionOptions& options) {
  return std::make_shared<X11Session>(options);
}

}  // namespace orvela::platform::x11
