// The accessibility facility over AT-SPI: the D-Bus questions, sent in batches and answered
// together, and the connection to the accessibility bus.
#include "platform/linux/desktop/atspi.h"

#include "base/log.h"

namespace orvela::platform::x11::atspi {

namespace {

// The D-Bus name of an error ("org.freedesktop.DBus.Error.UnknownObject"), empty for a local one.
std::string error_name(const GError* e) {
  if (!e) return {};
  if (g_dbus_error_is_remote_error(e)) {
    g_autofree char* name = g_dbus_error_get_remote_error(e);
    return bounded(name);
  }
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN: return "org.freedesktop.DBus.Error.ServiceUnknown";
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER: return "org.freedesktop.DBus.Error.NameHasNoOwner";
      case G_DBUS_ERROR_UNKNOWN_OBJECT: return "org.freedesktop.DBus.Error.UnknownObject";
      case G_DBUS_ERROR_UNKNOWN_METHOD: return "org.freedesktop.DBus.Error.UnknownMethod";
      case G_DBUS_ERROR_UNKNOWN_INTERFACE: return "org.freedesktop.DBus.Error.UnknownInterface";
      default: break;
    }
  }
  return {};
}

// The object or its application is gone.
bool gone_error(const std::string& name) {
  return name == "org.freedesktop.DBus.Error.UnknownObject" ||
         name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         name == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

// The object does not offer the interface or method.
bool unsupported_error(const std::string& name) {
  return name == "org.freedesktop.DBus.Error.UnknownMethod" ||
         name == "org.freedesktop.DBus.Error.UnknownInterface" ||
         name == "org.freedesktop.DBus.Error.NotSupported";
}

struct Pending {
  Answer* answer;
  size_t* left;
};

void call_done(GObject* source, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* e = nullptr;
  GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
  if (v) {
    p->answer->value = VariantPtr(v);
  } else {
    p->answer->error = gerror_message(e, kMaxText);
    const std::string name = error_name(e);
    p->answer->error_name = name;
    p->answer->gone = gone_error(name);
    p->answer->unsupported = unsupported_error(name);
    p->answer->timed_out = g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                           g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (p->answer->timed_out) p->answer->error = "no answer within the time-out";
    if (e) g_error_free(e);
  }
  --*p->left;
  delete p;
}

}  // namespace

std::vector<Answer> ask_all(GDBusConnection* conn, std::vector<Call>& calls,
                            std::chrono::milliseconds call_timeout, Clock::time_point deadline,
                            GCancellable* stop) {
  std::vector<Answer> answers(calls.size());
  if (calls.empty()) return answers;
  const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left_ms.count() <= 0) {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].params) g_variant_unref(g_variant_ref_sink(calls[i].params));
      calls[i].params = nullptr;
      answers[i].timed_out = true;
      answers[i].error = "no answer within the time-out";
    }
    return answers;
  }
  const int timeout = static_cast<int>(std::clamp<int64_t>(
      std::min<int64_t>(call_timeout.count(), left_ms.count()), 1, 600000));
  GMainContext* ctx = g_main_context_new();
  GCancellable* cancel = g_cancellable_new();
  std::optional<StopLink> link(std::in_place, stop, cancel);
  g_main_context_push_thread_default(ctx);
  size_t left = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    g_dbus_connection_call(conn, c.obj.bus.c_str(), c.obj.path.c_str(), c.iface, c.method,
                           c.params, c.reply_type ? G_VARIANT_TYPE(c.reply_type) : nullptr,
                           c.auto_start || c.obj.bus == kRegistry ? G_DBUS_CALL_FLAGS_NONE
                                                                  : G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           G_MAXINT, cancel, call_done,
                           new Pending{&answers[i], &left});
    calls[i].params = nullptr;
  }
  // One time-out for all of them (a time-out of each call's own would put one more source per
  // call on the context, which every iteration looks at).
  iterate_until(ctx, cancel, std::chrono::milliseconds(timeout), [&] { return left == 0; });
  g_main_context_pop_thread_default(ctx);
  link.reset();
  g_object_unref(cancel);
  g_main_context_unref(ctx);
  return answers;
}

void AtspiAccessibility::log_once(const std::string& text) {
  static std::atomic<bool> logged{false};
  log_line_once(logged, "Accessibility: " + text);
}

// The address of the accessibility bus: org.a11y.Bus on the session bus, else the root
// window's AT_SPI_BUS property.
Result<std::string> AtspiAccessibility::bus_address() {
  std::string why;
  GError* e = nullptr;
  g_autofree char* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (session) {
    Result<GDBusConnection*> opened = connect_bounded(session, options_.call_timeout, stop_);
    GDBusConnection* c = opened.ok() ? opened.value() : nullptr;
    if (!opened.ok()) why = "no session bus: " + opened.error();
    if (c) {
      // The session bus starts the accessibility bus on demand, which may take a moment.
      std::vector<Call> calls{{ObjRef{"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus",
                               "GetAddress", nullptr, "(s)", true}};
      std::vector<Answer> a = ask_all(c, calls, options_.walk_timeout,
                                      Clock::now() + options_.walk_timeout, stop_);
      g_dbus_connection_close(c, nullptr, nullptr, nullptr);
      g_object_unref(c);
      if (a[0].ok()) {
        const char* addr = nullptr;
        g_variant_get(a[0].value.get(), "(&s)", &addr);
        std::string out = bounded(addr);
        if (!out.empty()) return out;
        why = "the session bus gave no accessibility bus address";
      } else {
        why = "no accessibility bus on the session bus: " + a[0].error;
      }
    }
  }
  if (e) {
    why = "no session bus: " + gerror_message(e, kMaxText);
    g_error_free(e);
  }
  if (std::shared_ptr<Connection> x = x_connection()) {
    std::string addr = x->property_bytes(x->root(), x->atom("AT_SPI_BUS"), XCB_ATOM_STRING, 4096);
    if (!addr.empty()) return addr;
  }
  return err(why.empty() ? "no accessibility bus" : why);
}

// The connection to the accessibility bus, made on first use and again once it has closed.
Result<Conn> AtspiAccessibility::connection() {
  std::lock_guard lock(bus_mu_);
  if (bus_.get() && !g_dbus_connection_is_closed(bus_.get())) return bus_;
  const Clock::time_point now = Clock::now();
  if (!bus_error_text_.empty() && now - last_attempt_ < options_.reconnect_interval) {
    return err(bus_error_text_);
  }
  last_attempt_ = now;
  bus_ = Conn();
  Result<std::string> addr = bus_address();
  if (!addr.ok()) return fail_bus(addr.error());
  Result<GDBusConnection*> opened = connect_bounded(*addr, options_.call_timeout, stop_);
  if (!opened.ok()) return fail_bus("the accessibility bus cannot be reached: " + opened.error());
  GDBusConnection* c = opened.value();
  g_dbus_connection_set_exit_on_close(c, FALSE);
  bus_ = Conn(c);
  bus_error_text_.clear();
  ++bus_generation_;
  return bus_;
}

Error AtspiAccessibility::fail_bus(const std::string& why) {
  bus_error_text_ = "accessibility is not available: " + why;
  log_once(bus_error_text_);
  return err(bus_error_text_);
}

}  // namespace orvela::platform::x11::atspi
