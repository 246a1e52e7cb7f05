#include "platform/linux/desktop/gdbus.h"

#include <algorithm>
#include <optional>

namespace orvela::platform::x11 {

namespace {

void cancel_other(GCancellable*, gpointer other) { g_cancellable_cancel(G_CANCELLABLE(other)); }

}  // namespace

gboolean cancel_at_deadline(gpointer data) {
  g_cancellable_cancel(static_cast<GCancellable*>(data));
  return G_SOURCE_REMOVE;
}

StopLink::StopLink(GCancellable* stop, GCancellable* target) : stop_(stop) {
  if (stop_) id_ = g_cancellable_connect(stop_, G_CALLBACK(cancel_other), target, nullptr);
}

StopLink::~StopLink() {
  if (stop_ && id_) g_cancellable_disconnect(stop_, id_);
}

void iterate_until(GMainContext* ctx, GCancellable* cancel, std::chrono::milliseconds timeout,
                   const std::function<bool()>& done) {
  GSource* guard = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(timeout.count(), 1)));
  g_source_set_callback(guard, cancel_at_deadline, cancel, nullptr);
  g_source_attach(guard, ctx);
  while (!done()) g_main_context_iteration(ctx, TRUE);
  g_source_destroy(guard);
  g_source_unref(guard);
}

Result<GDBusConnection*> connect_bounded(const std::string& address, std::chrono::milliseconds timeout,
                                         GCancellable* stop) {
  struct Done {
    GDBusConnection* conn = nullptr;
    GError* error = nullptr;
    bool finished = false;
  } done;
  GMainContext* ctx = g_main_context_new();
  GCancellable* cancel = g_cancellable_new();
  std::optional<StopLink> link(std::in_place, stop, cancel);
  g_main_context_push_thread_default(ctx);
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel,
      [](GObject*, GAsyncResult* res, gpointer data) {
        auto* d = static_cast<Done*>(data);
        d->conn = g_dbus_connection_new_for_address_finish(res, &d->error);
        d->finished = true;
      },
      &done);
  iterate_until(ctx, cancel, timeout, [&] { return done.finished; });
  g_main_context_pop_thread_default(ctx);
  link.reset();
  g_object_unref(cancel);
  g_main_context_unref(ctx);
  if (!done.conn) {
    std::string why = g_error_matches(done.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                          ? std::string("no answer within the time-out")
                          : gerror_message(done.error);
    if (done.error) g_error_free(done.error);
    return err(why);
  }
  return done.conn;
}

}  // namespace orvela::platform::x11
