// The accessibility facility over AT-SPI: the focus thread, which keeps the focused element from
// the focus events, and the focus found by a search.
#include "platform/linux/desktop/atspi.h"

namespace orvela::platform::x11::atspi {

// The focused element found by a search: the active frames' trees, the element with the
// focused state.
Result<std::optional<ObjRef>> AtspiAccessibility::search_focus(GDBusConnection* conn, Clock::time_point deadline) {
  Result<Frames> fr = frames(conn, deadline);
  if (!fr.ok()) return err(fr.error());
  for (const Raw& r : fr->frames) {
    if (!has_state(r.states, state::kActive)) continue;
    std::optional<ObjRef> found;
    Status s = find_focused(conn, r.obj, deadline, found);
    if (!s.ok()) return err(s.error());
    if (found) return found;
  }
  return std::optional<ObjRef>();
}

Status AtspiAccessibility::find_focused(GDBusConnection* conn, const ObjRef& root, Clock::time_point deadline,
                                        std::optional<ObjRef>& found) {
  std::vector<Raw> level{Raw{root}};
  size_t count = 0;
  for (uint32_t depth = 0; depth < 64 && !level.empty(); ++depth) {
    if (Status s = read_level(conn, level, true, deadline, {}, false, Fields::kOutline); !s.ok()) return s;
    std::vector<Raw> next;
    for (Raw& r : level) {
      if (has_state(r.states, state::kFocused) && r.obj.path != kRootPath &&
          r.role != role::kFrame) {
        found = r.obj;
        return {};
      }
      for (ObjRef& c : r.children) {
        if (++count > kMaxElements) break;
        next.push_back(Raw{std::move(c)});
      }
    }
    level = std::move(next);
  }
  return {};
}

void AtspiAccessibility::on_event(GDBusConnection*, const gchar* sender, const gchar* path,
                                  const gchar* iface, const gchar* member, GVariant* params, gpointer data) {
  auto* self = static_cast<AtspiAccessibility*>(data);
  // An event's last argument is a dictionary, or in the older form (Qt 5) the application's
  // reference; the detail and its first number come first in both.
  if (!sender || !path || !(g_variant_is_of_type(params, G_VARIANT_TYPE("(siiva{sv})")) ||
                            g_variant_is_of_type(params, G_VARIANT_TYPE("(siiv(so))")))) {
    return;
  }
  const char* detail = nullptr;
  gint32 d1 = 0;
  g_variant_get_child(params, 0, "&s", &detail);
  g_variant_get_child(params, 1, "i", &d1);
  const std::string_view m = member ? member : "";
  const std::string_view i = iface ? iface : "";
  const std::string_view d = detail ? detail : "";
  ObjRef obj{bounded(sender), bounded(path)};
  if (i == "org.a11y.atspi.Event.Focus") {
    self->focus_changed(obj, true);
  } else if (m == "StateChanged" && d == "focused") {
    self->focus_changed(obj, d1 != 0);
  } else if (m == "ChildrenChanged" && d.substr(0, 3) == "add" && obj.path == kRootPath) {
    // A new application (or window): its first focus may have come before it had heard of our
    // registration, so the focus is looked for again shortly.
    self->search_soon();
  }
}

void AtspiAccessibility::focus_changed(const ObjRef& obj, bool gained) {
  uint64_t serial = 0;
  {
    std::lock_guard lock(focus_mu_);
    serial = ++focus_serial_;
    if (!gained) {
      if (focused_ && *focused_ == obj) {
        focused_.reset();
        focused_password_ = false;
        focus_known_ = true;
        lost_at_ = Clock::now();
      }
      return;
    }
    // The same element announced again (a toolkit may send both kinds of focus event): nothing
    // new to tell.
    if (focus_known_ && focused_ && *focused_ == obj) return;
    lost_at_.reset();
    focus_known_ = false;  // until the new element's role is known
  }
  // Whether it is a password field: its role, asked here on the focus thread.
  Conn conn = current_bus();
  std::vector<Answer> a;
  if (conn) {
    std::vector<Call> calls{{obj, kAccessible, "GetRole", nullptr, "(u)"}};
    a = ask_all(conn.get(), calls, options_.call_timeout, Clock::now() + options_.call_timeout, stop_);
  }
  std::lock_guard lock(focus_mu_);
  // Counted whatever the answer: a waiter then finds the focus known, or not known at all.
  ++focus_changes_;
  focus_cv_.notify_all();
  if (a.empty() || serial != focus_serial_ || !a[0].ok()) return;  // newer news, or not known
  uint32_t r = 0;
  g_variant_get(a[0].value.get(), "(u)", &r);
  focused_ = obj;
  focused_password_ = r == role::kPasswordText;
  focus_known_ = true;
}

Conn AtspiAccessibility::current_bus() {
  std::lock_guard lock(bus_mu_);
  return bus_;
}

// Looks for the focused element and keeps it unless a focus event came meanwhile (newer).
void AtspiAccessibility::search_and_keep(GDBusConnection* conn) {
  uint64_t serial = 0;
  {
    std::lock_guard lock(focus_mu_);
    serial = focus_serial_;
  }
  const Clock::time_point deadline = Clock::now() + options_.walk_timeout;
  Result<std::optional<ObjRef>> found = search_focus(conn, deadline);
  if (!found.ok()) return;  // events still tell; until then as it was
  std::optional<bool> password;
  if (*found) {
    std::vector<Call> calls{{**found, kAccessible, "GetRole", nullptr, "(u)"}};
    std::vector<Answer> a = ask_all(conn, calls, options_.call_timeout, deadline, stop_);
    if (!a[0].ok()) return;
    uint32_t r = 0;
    g_variant_get(a[0].value.get(), "(u)", &r);
    password = r == role::kPasswordText;
  }
  std::lock_guard lock(focus_mu_);
  if (serial != focus_serial_) return;
  focused_ = *found;
  lost_at_.reset();
  focused_password_ = password.value_or(false);
  focus_known_ = true;
}

// Searches for the focus on this thread after a moment, and once more a little later (an
// application that has just appeared may not have drawn its window yet).
void AtspiAccessibility::search_soon() {
  for (guint delay : {150u, 1000u}) {
    GSource* later = g_timeout_source_new(delay);
    g_source_set_callback(
        later,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<AtspiAccessibility*>(data);
          if (Conn conn = self->current_bus()) self->search_and_keep(conn.get());
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(later, g_main_context_get_thread_default());
    g_source_unref(later);
  }
}

// Registers for the focus events and subscribes to them on this thread's context, then looks
// for the focus once.
void AtspiAccessibility::listen(Conn conn, std::vector<guint>& subscriptions) {
  // Only these signals come to us (the bus filters by the match rules the subscriptions add),
  // whatever other listeners have asked the applications for.
  struct Wanted {
    const char* iface;
    const char* member;
    const char* path;
    const char* arg0;
  };
  for (const Wanted& w : {Wanted{"org.a11y.atspi.Event.Object", "StateChanged", nullptr, "focused"},
                          Wanted{"org.a11y.atspi.Event.Focus", "Focus", nullptr, nullptr},
                          Wanted{"org.a11y.atspi.Event.Object", "ChildrenChanged", kRootPath, nullptr}}) {
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        conn.get(), nullptr, w.iface, w.member, w.path, w.arg0, G_DBUS_SIGNAL_FLAGS_NONE, on_event,
        this, nullptr));
  }
  const Clock::time_point deadline = Clock::now() + options_.walk_timeout;
  for (const char* event : {"object:state-changed:focused", "focus:"}) {
    std::vector<Call> calls{{ObjRef{kRegistry, "/org/a11y/atspi/registry"}, kRegistry,
                             "RegisterEvent", g_variant_new("(s@ass)", event,
                                                            g_variant_new_strv(nullptr, 0), ""),
                             nullptr}};
    std::vector<Answer> a = ask_all(conn.get(), calls, options_.call_timeout, deadline, stop_);
    if (!a[0].ok()) {
      // An older registry takes the event name alone.
      std::vector<Call> old{{ObjRef{kRegistry, "/org/a11y/atspi/registry"}, kRegistry,
                             "RegisterEvent", g_variant_new("(s)", event), nullptr}};
      (void)ask_all(conn.get(), old, options_.call_timeout, deadline, stop_);
    }
  }
  search_and_keep(conn.get());
}

void AtspiAccessibility::focus_loop() {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  {
    std::lock_guard lock(focus_mu_);
    focus_ctx_ = ctx;
  }
  Conn listening;
  std::vector<guint> subscriptions;
  uint64_t generation = 0;
  const auto unsubscribe = [&] {
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(listening.get(), id);
    subscriptions.clear();
    listening = Conn();
    std::lock_guard lock(focus_mu_);
    focus_conn_ = Conn();
  };
  for (;;) {
    {
      std::lock_guard lock(focus_mu_);
      if (stopping_) break;
    }
    Result<Conn> conn = connection();
    uint64_t gen = 0;
    {
      std::lock_guard lock(bus_mu_);
      gen = bus_generation_;
    }
    if (!conn.ok()) {
      unsubscribe();
      std::lock_guard lock(focus_mu_);
      focus_known_ = false;
      bus_error_ = conn.error();
    } else if (!listening || gen != generation) {
      unsubscribe();
      {
        std::lock_guard lock(focus_mu_);
        focus_known_ = false;
        bus_error_.clear();
        focused_.reset();
      }
      listening = conn.value();
      generation = gen;
      {
        std::lock_guard lock(focus_mu_);
        focus_conn_ = listening;
      }
      listen(listening, subscriptions);
    }
    // Events until the next look at the connection: seldom while one is listened to.
    const std::chrono::milliseconds look = listening ? options_.reconnect_interval * 10 : options_.reconnect_interval;
    GSource* tick = g_timeout_source_new(static_cast<guint>(look.count()));
    bool fired = false;
    g_source_set_callback(
        tick, [](gpointer f) -> gboolean { *static_cast<bool*>(f) = true; return G_SOURCE_REMOVE; },
        &fired, nullptr);
    g_source_attach(tick, ctx);
    while (!fired) {
      g_main_context_iteration(ctx, TRUE);
      std::lock_guard lock(focus_mu_);
      if (stopping_) break;
    }
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  unsubscribe();
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  {
    std::lock_guard lock(focus_mu_);
    focus_ctx_ = nullptr;
  }
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
}

}  // namespace orvela::platform::x11::atspi
