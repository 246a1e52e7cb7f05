// The desktop's accessibility switch of an X11 session: the `IsEnabled` property of the
// accessibility bus's `org.a11y.Status` interface (the bus launcher's object on the session bus).
// The launcher keeps it in the desktop's settings (toolkit-accessibility), so that it outlasts us.
//
// Each call opens a private connection to the session bus of its own and closes it again: the
// switch is used at the program's start and end only, and a connection made at the start may be
// gone by the end. Connecting and every call are bounded by the time-out; the bus may start the
// launcher for the call.
#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/linux/desktop/facilities.h"
#include "platform/linux/desktop/gdbus.h"

namespace orvela::platform::x11 {
namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatus = "org.a11y.Status";
constexpr const char* kIsEnabled = "IsEnabled";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

struct ConnectionCloser {
  void operator()(GDBusConnection* c) const {
    g_dbus_connection_close(c, nullptr, nullptr, nullptr);  // never waits for the bus
    g_object_unref(c);
  }
};
using OwnedConnection = std::unique_ptr<GDBusConnection, ConnectionCloser>;

class X11AccessibilitySwitch final : public AccessibilitySwitch {
 public:
  explicit X11AccessibilitySwitch(const AccessibilitySwitchOptions& options) : options_(options) {}

  Result<bool> enabled() override {
    Result<OwnedConnection> conn = connect();
    if (!conn.ok()) return err(conn.error());
    Result<VariantPtr> reply = call(conn.value().get(), "Get", g_variant_new("(ss)", kStatus, kIsEnabled),
                                    G_VARIANT_TYPE("(v)"));
    if (!reply.ok()) return err(reply.error());
    VariantPtr value(nullptr);
    g_variant_get(reply.value().get(), "(v)", &value.v);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
      return err(std::string("the accessibility bus answered ") + kIsEnabled + " with a value of type " +
                 (value ? g_variant_get_type_string(value.get()) : "none"));
    }
    return g_variant_get_boolean(value.get()) != FALSE;
  }

  Status set_enabled(bool on) override {
    Result<OwnedConnection> conn = connect();
    if (!conn.ok()) return err(conn.error());
    Result<VariantPtr> reply =
        call(conn.value().get(), "Set",
             g_variant_new("(ssv)", kStatus, kIsEnabled, g_variant_new_boolean(on ? TRUE : FALSE)), nullptr);
    if (!reply.ok()) return err(reply.error());
    return {};
  }

 private:
  Result<OwnedConnection> connect() {
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (!address) {
      std::string why = "the session bus has no address: " + gerror_message(raw);
      if (raw) g_error_free(raw);
      return err(why);
    }
    Result<GDBusConnection*> opened = connect_bounded(address, options_.call_timeout);
    g_free(address);
    if (!opened.ok()) return err("the session bus cannot be reached: " + opened.error());
    g_dbus_connection_set_exit_on_close(opened.value(), FALSE);
    return OwnedConnection(opened.value());
  }

  // A call of the properties interface on the launcher's object; its reply (null when the call
  // has none of interest), or why it failed.
  Result<VariantPtr> call(GDBusConnection* conn, const char* method, GVariant* args,
                          const GVariantType* reply_type) {
    GError* raw = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        conn, kBusName, kBusPath, kProperties, method, args, reply_type, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(std::max<int64_t>(1, options_.call_timeout.count())), nullptr, &raw);
    if (!r) {
      std::string why = "the accessibility bus (" + std::string(kBusName) + ") did not answer " +
                        method + " " + kIsEnabled + ": " + gerror_message(raw);
      if (raw) g_error_free(raw);
      return err(why);
    }
    return VariantPtr(r);
  }

  const AccessibilitySwitchOptions options_;
};

}  // namespace

std::shared_ptr<AccessibilitySwitch> make_accessibility_switch(const AccessibilitySwitchOptions& options) {
  return std::make_shared<X11AccessibilitySwitch>(options);
}

}  // namespace orvela::platform::x11
