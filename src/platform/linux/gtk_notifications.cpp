// Desktop notifications: calls to the desktop's notification server (org.freedesktop.Notifications
// on the session bus) made asynchronously from the UI thread's main context. Nothing on the UI
// thread waits for the server: each call has its own deadline (GtkShellOptions::notification_wait)
// after which its caller hears that the notification was not shown, and a server that never
// answers holds up nothing else. A failure is logged once, until a notification gets through again.
#include <algorithm>

#include "platform/linux/gtk_shell_impl.h"

namespace orvela::platform::linux_backend {

namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
// How long a "yes" to "is a notification server there" is kept (a "no" is asked again each time).
constexpr auto kServerRecheck = std::chrono::seconds(10);
// Calls waiting for the server at once; beyond this a call fails at once.
constexpr size_t kMaxCallsWaiting = 32;

// One call to the server: answered once, by the server's reply, its failure or the deadline.
struct ServerCall {
  std::function<void(Result<GVariant*>)> done;  // the reply is the callee's to unref
  GCancellable* cancel = g_cancellable_new();
  guint deadline = 0;
  std::string late;  // the failure at the deadline
  bool finished = false;

  ~ServerCall() { g_object_unref(cancel); }

  void finish(Result<GVariant*> r) {
    if (finished) {
      if (r.ok() && r.value()) g_variant_unref(r.value());
      return;
    }
    finished = true;
    if (deadline) g_source_remove(deadline);
    deadline = 0;
    g_cancellable_cancel(cancel);
    auto call = std::move(done);
    done = nullptr;
    call(std::move(r));
  }
};

using CallRef = std::shared_ptr<ServerCall>;

void forget_call(gpointer data) { delete static_cast<CallRef*>(data); }

}  // namespace

void GtkShell::Impl::start_notifications(bool wanted, const std::string& app_name) {
  notifications_on = wanted;
  notify_app = app_name;
  if (wanted) {
    notify_cancel = g_cancellable_new();
    // The first answer is there before a page asks, when the server answers at once.
    refresh_server();
  }
}

void GtkShell::Impl::refresh_server() {
  if (notify_refreshing) return;
  notify_refreshing = true;
  std::weak_ptr<Impl> weak = weak_from_this();
  check_server([weak](bool) {
    if (auto self = weak.lock()) self->notify_refreshing = false;
  });
}

void GtkShell::Impl::stop_notifications() {
  if (notify_cancel) {
    g_cancellable_cancel(notify_cancel);
    g_object_unref(notify_cancel);
    notify_cancel = nullptr;
  }
  if (notify_bus) {
    g_object_unref(notify_bus);
    notify_bus = nullptr;
  }
  notify_waiting.clear();
}

void GtkShell::Impl::with_session_bus(std::function<void(GDBusConnection*, const std::string&)> use) {
  if (notify_bus && g_dbus_connection_is_closed(notify_bus)) {
    // The bus went away: the next connection is a new one.
    g_object_unref(notify_bus);
    notify_bus = nullptr;
  }
  if (notify_bus) {
    use(notify_bus, "");
    return;
  }
  notify_waiting.push_back(std::move(use));
  if (notify_connecting) return;
  notify_connecting = true;
  g_bus_get(
      G_BUS_TYPE_SESSION, notify_cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<Impl>> weak(static_cast<std::weak_ptr<Impl>*>(data));
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        const std::string text = bus ? "" : gerror_message(error, kMaxErrorBytes, "no session bus");
        if (error) g_error_free(error);
        std::shared_ptr<Impl> self = weak->lock();
        if (!self || !self->notify_cancel) {
          if (bus) g_object_unref(bus);
          return;
        }
        self->notify_connecting = false;
        // The bus going away later ends the notifications, not the program.
        if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
        self->notify_bus = bus;  // none: the next call tries again
        std::deque<std::function<void(GDBusConnection*, const std::string&)>> waiting;
        waiting.swap(self->notify_waiting);
        for (auto& use : waiting) use(bus, text);
      },
      new std::weak_ptr<Impl>(weak_from_this()));
}

void GtkShell::Impl::call_server(const char* method, GVariant* params, const GVariantType* reply,
                                 std::function<void(Result<GVariant*>)> done) {
  std::shared_ptr<GVariant> args(g_variant_ref_sink(params), &g_variant_unref);
  if (!notify_cancel || notify_calls_waiting >= kMaxCallsWaiting) {
    const std::string why = notify_cancel ? "too many notifications are waiting for the server"
                                          : "notifications are not available on this desktop";
    post([done = std::move(done), why] { done(err(why)); });
    return;
  }
  ++notify_calls_waiting;
  auto call = std::make_shared<ServerCall>();
  std::weak_ptr<Impl> weak = weak_from_this();
  call->done = [weak, done = std::move(done)](Result<GVariant*> r) {
    if (auto self = weak.lock()) --self->notify_calls_waiting;
    done(std::move(r));
  };
  const auto wait = std::max<std::chrono::milliseconds>(options.notification_wait,
                                                        std::chrono::milliseconds(1));
  call->late = "the notification server did not answer within " + std::to_string(wait.count()) +
               " ms";
  // Below the reply's priority: when the UI thread was busy past the deadline and the reply came
  // meanwhile, the reply is taken.
  call->deadline = g_timeout_add_full(
      G_PRIORITY_LOW, static_cast<guint>(wait.count()),
      [](gpointer data) -> gboolean {
        CallRef call = *static_cast<CallRef*>(data);
        call->deadline = 0;  // this source ends as it returns
        call->finish(err(call->late));
        return G_SOURCE_REMOVE;
      },
      new CallRef(call), &forget_call);
  const std::string m = method;
  const GVariantType* reply_type = reply;
  with_session_bus([call, m, args, reply_type](GDBusConnection* bus, const std::string& error) {
    if (!bus || call->finished) {
      call->finish(err(bus ? std::string("given up") : "no session bus: " + error));
      return;
    }
    g_dbus_connection_call(
        bus, kServerName, kServerPath, kServerInterface, m.c_str(), args.get(), reply_type,
        // The deadline above ends the call (through its cancellable) before the bus's own.
        G_DBUS_CALL_FLAGS_NONE, -1, call->cancel,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<CallRef> call(static_cast<CallRef*>(data));
          GError* error = nullptr;
          GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (v) {
            (*call)->finish(v);
            return;
          }
          const std::string text = gerror_message(error, kMaxErrorBytes, "the call failed");
          if (error) g_error_free(error);
          (*call)->finish(err(text));
        },
        new CallRef(call));
  });
}

void GtkShell::Impl::heard_from_server(bool answered, const std::string& failure) {
  notify_server = std::make_pair(std::chrono::steady_clock::now(), answered);
  if (answered) {
    notify_failure_logged = false;
  } else if (!notify_failure_logged) {
    notify_failure_logged = true;
    log_line("orvela: notifications are not shown: " + failure);
  }
}

void GtkShell::Impl::check_server(std::function<void(bool)> done) {
  std::weak_ptr<Impl> weak = weak_from_this();
  call_server("GetServerInformation", g_variant_new("()"), G_VARIANT_TYPE("(ssss)"),
              [weak, done = std::move(done)](Result<GVariant*> r) {
                if (r.ok()) g_variant_unref(r.value());
                if (auto self = weak.lock()) {
                  self->heard_from_server(r.ok(), r.ok() ? "" : r.error());
                }
                done(r.ok());
              });
}

// ---- The shell's calls ------------------------------------------------------------------------

bool GtkShell::notifications_permitted() const {
  Impl& s = *impl_;
  s.require_ui("notifications_permitted");
  if (!s.notifications_on) return false;
  const bool fresh = s.notify_server && s.notify_server->second &&
                     std::chrono::steady_clock::now() - s.notify_server->first < kServerRecheck;
  // Asked again in the background; this answer is what was last heard.
  if (!fresh) s.refresh_server();
  return s.notify_server && s.notify_server->second;
}

void GtkShell::check_notifications(std::function<void(bool permitted)> done) {
  Impl& s = *impl_;
  s.require_ui("check_notifications");
  if (!s.notifications_on) {
    post([done = std::move(done)] { done(false); });
    return;
  }
  if (s.notify_server && s.notify_server->second &&
      std::chrono::steady_clock::now() - s.notify_server->first < kServerRecheck) {
    post([done = std::move(done)] { done(true); });
    return;
  }
  s.check_server(std::move(done));
}

void GtkShell::send_notification(const std::string& title, const std::string& body,
                                 std::function<void(Status)> done) {
  Impl& s = *impl_;
  s.require_ui("send_notification");
  if (!s.notifications_on) {
    post([done = std::move(done)] { done(err("notifications are not available on this desktop")); });
    return;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // app name, replaced notification (none), icon (none), summary, body, actions, hints, expiry
  // (the server's default).
  GVariant* params = g_variant_new("(susssasa{sv}i)", s.notify_app.c_str(), 0u, "", title.c_str(),
                                   body.c_str(), &actions, &hints, -1);
  std::weak_ptr<Impl> weak = s.weak_from_this();
  s.call_server("Notify", params, G_VARIANT_TYPE("(u)"),
                [weak, done = std::move(done)](Result<GVariant*> r) {
                  if (r.ok()) g_variant_unref(r.value());
                  if (auto self = weak.lock()) {
                    self->heard_from_server(r.ok(), r.ok() ? "" : r.error());
                  }
                  if (!r.ok()) {
                    done(err("notification not shown: " + r.error()));
                    return;
                  }
                  done(Status{});
                });
}

}  // namespace orvela::platform::linux_backend
