// Desktop notifications through libnotify.
#include <libnotify/notify.h>

#include "platform/linux/gtk_shell_impl.h"

namespace orvela::platform::linux_backend {

namespace {

// How long the answer to "is a notification server there" is kept.
constexpr auto kNotifyServerRecheck = std::chrono::seconds(10);

}  // namespace

void GtkShell::Impl::start_notifications(bool wanted, const std::string& app_name) {
  if (wanted && !notify_is_initted()) {
    notifications_on = notify_init(app_name.c_str());
  } else {
    notifications_on = wanted;
  }
}

bool GtkShell::notifications_permitted() const {
  Impl& s = *impl_;
  s.require_ui("notifications_permitted");
  if (!s.notifications_on || !notify_is_initted()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (s.notify_server && now - s.notify_server->first < kNotifyServerRecheck) {
    return s.notify_server->second;
  }
  char* name = nullptr;
  const bool reachable = notify_get_server_info(&name, nullptr, nullptr, nullptr);
  g_free(name);
  s.notify_server = std::make_pair(now, reachable);
  return reachable;
}

Status GtkShell::notify(const std::string& title, const std::string& body) {
  Impl& s = *impl_;
  s.require_ui("notify");
  if (!s.notifications_on || !notify_is_initted()) {
    return err("notifications are not available on this desktop");
  }
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!shown) {
    const std::string text = gerror_text(error, "the notification server did not answer");
    if (error) g_error_free(error);
    s.notify_server = std::make_pair(std::chrono::steady_clock::now(), false);
    return err("notification not shown: " + text);
  }
  return {};
}

}  // namespace orvela::platform::linux_backend
