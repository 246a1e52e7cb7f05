// The accessibility facility of an X11 session: AT-SPI's D-Bus protocol on the accessibility bus,
// spoken directly over GDBus.
//
// Why not libatspi: it keeps a process-wide cache that is not safe across threads and delivers its
// events on the default main context, which in the desktop program belongs to GTK's UI thread.
// GDBus connections are thread-safe and every call here carries a time-out, so the calls may come
// from several worker threads at once.
//
// Threads: every call may be made from any thread EXCEPT the toolkit's UI thread of this program.
// The program's own windows are on the same bus (GTK's accessibility bridge answers on the UI
// thread), so a call made there about this process would wait on itself until its time-out.
//
// The bus: its address from org.a11y.Bus on the session bus (else the root window's AT_SPI_BUS),
// then a private connection, made again once it has closed. Without either bus every call fails
// with the reason, logged once for the process.
//
// Reading: each call reads what it needs level by level: the questions about all the elements of
// one level (name, ids, role, states, extents, children) are sent at once and their answers
// awaited together, on a main context private to the call. All of them are bounded by the call
// time-out and a whole call by the walk time-out; an application that does not answer makes the
// call fail, never hang. The questions are the standard client library's, one property per
// question: all of an interface's properties at once (Properties.GetAll) ends a Qt 5 program, and
// is never asked. A window that has begun to close is read no further: an element whose states say
// it is defunct counts as gone, and a window that is gone or unmapped (not iconified) stops a read
// of its tree or of a point in it (asked again before each level, and with each step down to a
// point).
//
// Windows: the top-level windows and their stacking order come from the window manager's lists on
// the X server; a window is matched to its application's frame by process and title, or, when no
// frame of its process has its title (a frame without a name, or named otherwise), by process and
// extents. That gives the frames their native_window; the elements inside have none (0). A point
// on a pop-up window (override-redirect: a menu, a combo box's list) above the managed windows is
// looked for in what that pop-up shows: a frame of its process with the pop-up's extents, else the
// menu or list inside a frame of its process that is showing there. AT-SPI offers no clickable
// point of its own: clickable_point is the centre of an element that is showing and visible, none
// otherwise.
//
// Positions: GTK 4 gives every position relative to its window, whatever coordinates are asked
// for (its frame at 0,0). Such an application's elements are read in window coordinates and moved
// by the window's place: the X window's origin on the screen and the margin the toolkit keeps
// around its window inside it (_GTK_FRAME_EXTENTS, else the X window's size beyond the frame's,
// alike on each side). When the frame cannot be matched to one X window for certain, its elements
// have no position. At a point, an element the application does not name there is looked for by
// the children's extents, so that a window is the answer only where nothing inside it is.
//
// Telling controls apart: an element without a name of its own has the name of the element that
// labels it (the labelled-by relation) as its label, and identity_at gives its path from its
// window's frame down, child indexes as GetChildren orders them (the order trees are read in).
//
// The focus: a thread of the facility, with a main context of its own, listens to the focus events
// of every application (registered with the registry; the events' older form, which Qt 5 sends,
// too) and keeps the focused element and whether it
// is a password field, so that focused_is_password answers from memory without a round trip (it is
// asked on every key press). It fails ("not known") until the first focus event or search has
// answered, while the role of a newly focused element is being asked, and for a moment after the
// focus left an element with no other announced yet. When an application appears the focus is
// looked for again (its first focus may come before it has heard of the registration). Each element
// announced as gaining the focus is counted once its role is known (or could not be), and the
// waiters for a newer focus are woken; an element announced again while it keeps the focus is not
// counted twice.
#include "platform/linux/desktop/atspi.h"

namespace orvela::platform::x11 {
namespace atspi {

AtspiAccessibility::AtspiAccessibility(const AccessibilityOptions& options)
    : options_(options), stop_(g_cancellable_new()) {
  focus_thread_ = std::thread([this] { focus_loop(); });
}

AtspiAccessibility::~AtspiAccessibility() {
  {
    std::lock_guard lock(focus_mu_);
    stopping_ = true;
    if (focus_ctx_) g_main_context_wakeup(focus_ctx_);
    focus_cv_.notify_all();
  }
  g_cancellable_cancel(stop_);
  if (focus_thread_.joinable()) focus_thread_.join();
  std::lock_guard lock(bus_mu_);
  if (bus_.get()) g_dbus_connection_close(bus_.get(), nullptr, nullptr, nullptr);
  g_object_unref(stop_);
}

Found<bool> AtspiAccessibility::focused_is_password() {
  std::lock_guard lock(focus_mu_);
  // A closed connection announces nothing more: what it told last is not known to hold.
  if (focus_known_ && focus_conn_.get() && g_dbus_connection_is_closed(focus_conn_.get())) {
    return err("the focused element is not known: the accessibility bus closed");
  }
  if (!focus_known_) {
    return err(bus_error_.empty() ? std::string("the focused element is not known yet")
                                  : "the focused element is not known: " + bus_error_);
  }
  if (!focused_) {
    // The focus left an element a moment ago: the element that gains it is usually announced
    // right after, and a key pressed meanwhile may already go to it.
    if (lost_at_ && Clock::now() - *lost_at_ < options_.focus_settle) {
      return err("the focus is moving");
    }
    return kNone;
  }
  return focused_password_;
}

uint64_t AtspiAccessibility::focus_changes() {
  std::lock_guard lock(focus_mu_);
  return focus_changes_;
}

bool AtspiAccessibility::wait_focus_change(uint64_t seen, std::chrono::milliseconds limit) {
  std::unique_lock lock(focus_mu_);
  focus_cv_.wait_for(lock, limit, [&] { return focus_changes_ > seen || stopping_; });
  return focus_changes_ > seen;
}

Found<Element> AtspiAccessibility::element_at(Point p) {
  const Clock::time_point deadline = Clock::now() + options_.walk_timeout;
  Result<Conn> conn = connection();
  if (!conn.ok()) return err(conn.error());
  Found<Located> at = locate(conn.value().get(), p, deadline);
  if (!at.found()) return at.failed() ? Found<Element>(err(at.error())) : Found<Element>(kNone);
  return std::move(at->raw.element);
}

Found<ElementIdentity> AtspiAccessibility::identity_at(Point p) {
  const Clock::time_point deadline = Clock::now() + options_.walk_timeout;
  Result<Conn> conn = connection();
  if (!conn.ok()) return err(conn.error());
  Found<Located> at = locate(conn.value().get(), p, deadline);
  if (!at.found()) {
    return at.failed() ? Found<ElementIdentity>(err(at.error())) : Found<ElementIdentity>(kNone);
  }
  ElementIdentity out;
  out.element = std::move(at->raw.element);
  if (!at->frame.certain || at->frame.window == 0) return out;
  if (at->frame.start) {
    // Under a pop-up, whose elements do not always lead back to the frame by their parents: the
    // path read on the way down.
    if (!at->descent) return out;
    out.path = at->frame.start_path;
    out.path.insert(out.path.end(), at->descent->begin(), at->descent->end());
    out.window = at->frame.window;
    return out;
  }
  Result<std::optional<std::vector<PathStep>>> path =
      path_in(conn.value().get(), at->raw.obj, at->raw.role, at->frame.obj, deadline);
  if (!path.ok()) return err(path.error());
  if (!*path) {
    // Not under the window's frame by its parents (a GTK 3 pop-over's parent is the widget it
    // points at, not the window that lists it): the path read on the way down, else none.
    if (!at->descent || at->descent->empty()) return out;
    out.path = std::move(*at->descent);
    out.window = at->frame.window;
    return out;
  }
  out.path = std::move(**path);
  out.window = at->frame.window;
  return out;
}

Found<ElementNode> AtspiAccessibility::window_element(WindowHandle window, uint32_t max_depth) {
  const Clock::time_point deadline = Clock::now() + options_.walk_timeout;
  std::optional<TopWindow> w = x_window(static_cast<xcb_window_t>(window));
  if (!w) return kNone;
  Result<Conn> conn = connection();
  if (!conn.ok()) return err(conn.error());
  Result<std::optional<std::pair<ObjRef, Placement>>> frame = frame_of(conn.value().get(), *w, deadline);
  if (!frame.ok()) return err(frame.error());
  if (!*frame) return kNone;
  return read_tree(conn.value().get(), (*frame)->first, max_depth, deadline, window, (*frame)->second);
}

Found<ElementNode> AtspiAccessibility::element_tree(ElementRef element, uint32_t max_depth) {
  const Clock::time_point deadline = Clock::now() + options_.walk_timeout;
  std::optional<ObjRef> obj = refs_.obj_of(element);
  if (!obj) return kNone;
  Result<Conn> conn = connection();
  if (!conn.ok()) return err(conn.error());
  Found<ElementNode> tree = read_tree(conn.value().get(), *obj, max_depth, deadline, 0,
                                      unplaced(conn.value().get(), *obj, deadline));
  if (tree.found()) tree->element.native_window = window_of(tree->element);
  return tree;
}

Found<Element> AtspiAccessibility::find_first(uint32_t max_depth, const ElementMatch& match) {
  if (max_depth == 0) return kNone;
  const Clock::time_point deadline = Clock::now() + options_.walk_timeout;
  Result<Conn> conn = connection();
  if (!conn.ok()) return err(conn.error());
  Result<std::vector<TopLevel>> tops = top_levels(conn.value().get(), deadline);
  if (!tops.ok()) return err(tops.error());
  for (const TopLevel& top : *tops) {
    if (max_depth == 1 || !top.obj) {
      if (match(top.element)) return top.element;
      continue;
    }
    Found<ElementNode> tree = read_tree(conn.value().get(), *top.obj, max_depth - 1, deadline,
                                        top.element.native_window, top.place);
    if (tree.failed()) return err(tree.error());
    if (tree.none()) continue;
    if (const Element* e = first_match(*tree, match)) return *e;
  }
  return kNone;
}

Result<std::vector<Element>> AtspiAccessibility::top_level_elements() {
  const Clock::time_point deadline = Clock::now() + options_.walk_timeout;
  Result<Conn> conn = connection();
  if (!conn.ok()) return err(conn.error());
  Result<std::vector<TopLevel>> tops = top_levels(conn.value().get(), deadline);
  if (!tops.ok()) return err(tops.error());
  std::vector<Element> out;
  for (TopLevel& t : *tops) out.push_back(std::move(t.element));
  return out;
}

Found<Element> AtspiAccessibility::focused_element() {
  const Clock::time_point deadline = Clock::now() + options_.walk_timeout;
  Result<Conn> conn = connection();
  if (!conn.ok()) return err(conn.error());
  std::optional<ObjRef> kept;
  bool known = false;
  {
    std::lock_guard lock(focus_mu_);
    known = focus_known_;
    kept = focused_;
  }
  if (!known) {
    Result<std::optional<ObjRef>> searched = search_focus(conn.value().get(), deadline);
    if (!searched.ok()) return err(searched.error());
    kept = *searched;
  }
  if (!kept) return kNone;
  std::vector<Raw> raws{Raw{*kept}};
  Status s = read_level(conn.value().get(), raws, false, deadline,
                        unplaced(conn.value().get(), *kept, deadline));
  if (!s.ok()) return err(s.error());
  if (raws[0].element.ref == 0) return kNone;  // gone
  return raws[0].element;
}

Found<bool> AtspiAccessibility::has_focus(ElementRef element) {
  const Clock::time_point deadline = Clock::now() + options_.walk_timeout;
  std::optional<ObjRef> obj = refs_.obj_of(element);
  if (!obj) return kNone;
  Result<Conn> conn = connection();
  if (!conn.ok()) return err(conn.error());
  std::vector<Call> calls{{*obj, kAccessible, "GetState", nullptr, "(au)"}};
  std::vector<Answer> a = ask_all(conn.value().get(), calls, options_.call_timeout, deadline, stop_);
  if (!a[0].ok()) {
    if (a[0].gone) return kNone;
    return err("the element's state could not be read: " + a[0].error);
  }
  std::array<uint32_t, 2> states{};
  GVariant* list = g_variant_get_child_value(a[0].value.get(), 0);
  gsize n = 0;
  const auto* words = static_cast<const uint32_t*>(g_variant_get_fixed_array(list, &n, sizeof(uint32_t)));
  for (gsize k = 0; k < std::min<gsize>(n, 2); ++k) states[k] = words[k];
  g_variant_unref(list);
  if (has_state(states, state::kDefunct)) return kNone;
  return has_state(states, state::kFocused);
}

Result<bool> AtspiAccessibility::invoke(ElementRef element) {
  const Clock::time_point deadline = Clock::now() + options_.walk_timeout;
  std::optional<ObjRef> obj = refs_.obj_of(element);
  if (!obj) return err("the element is gone");
  Result<Conn> conn = connection();
  if (!conn.ok()) return err(conn.error());
  // Whether it offers actions at all (asking an object for an interface it lacks makes some
  // toolkits complain on their standard error).
  std::vector<Call> ifaces{{*obj, kAccessible, "GetInterfaces", nullptr, "(as)"},
                           {*obj, kAccessible, "GetRole", nullptr, "(u)"}};
  std::vector<Answer> has = ask_all(conn.value().get(), ifaces, options_.call_timeout, deadline, stop_);
  if (!has[0].ok() && has[0].gone) return err("the element is gone");
  // "activate" is what a text field does on Enter, and what a link does when followed: only a
  // link's counts as invoking it (an edit field has no Invoke pattern; its click is a click).
  uint32_t role = 0;
  if (has[1].ok()) g_variant_get(has[1].value.get(), "(u)", &role);
  const bool activate_invokes = role == role::kLink;
  if (has[0].ok()) {
    GVariant* list = g_variant_get_child_value(has[0].value.get(), 0);
    bool action = false;
    const gsize n = std::min<gsize>(g_variant_n_children(list), 64);
    for (gsize i = 0; i < n && !action; ++i) {
      const char* name = nullptr;
      g_variant_get_child(list, i, "&s", &name);
      action = name && std::string_view(name) == kAction;
    }
    g_variant_unref(list);
    if (!action) return false;
  }
  std::vector<Call> calls{{*obj, kAction, "GetActions", nullptr, "(a(sss))"}};
  std::vector<Answer> a = ask_all(conn.value().get(), calls, options_.call_timeout, deadline, stop_);
  if (!a[0].ok()) {
    if (a[0].unsupported) return false;
    if (a[0].gone) return err("the element is gone");
    return err("the element's actions could not be read: " + a[0].error);
  }
  // GetActions names the actions in the user's language; GetName gives the names to match.
  std::vector<Call> names;
  {
    GVariant* list = g_variant_get_child_value(a[0].value.get(), 0);
    const gsize n = std::min<gsize>(g_variant_n_children(list), 32);
    for (gsize i = 0; i < n; ++i) {
      names.push_back({*obj, kAction, "GetName", g_variant_new("(i)", static_cast<int32_t>(i)), "(s)"});
    }
    g_variant_unref(list);
  }
  std::vector<Answer> named = ask_all(conn.value().get(), names, options_.call_timeout, deadline, stop_);
  int32_t chosen = -1;
  int32_t rank = 99;
  for (size_t i = 0; i < named.size(); ++i) {
    if (!named[i].ok()) {
      if (named[i].timed_out) return err("the element's actions could not be read: " + named[i].error);
      continue;
    }
    const char* name = nullptr;
    g_variant_get(named[i].value.get(), "(&s)", &name);
    int32_t r = 99;
    if (g_ascii_strcasecmp(name, "click") == 0) r = 0;
    else if (g_ascii_strcasecmp(name, "press") == 0) r = 1;
    else if (activate_invokes && g_ascii_strcasecmp(name, "activate") == 0) r = 2;
    if (r < rank) {
      rank = r;
      chosen = static_cast<int32_t>(i);
    }
  }
  if (chosen < 0) return false;
  std::vector<Call> act{{*obj, kAction, "DoAction", g_variant_new("(i)", chosen), "(b)"}};
  std::vector<Answer> done = ask_all(conn.value().get(), act, options_.call_timeout, deadline, stop_);
  if (!done[0].ok() && done[0].gone) return err("the element is gone");
  if (!done[0].ok()) return err("the element could not be invoked: " + done[0].error);
  gboolean ok = FALSE;
  g_variant_get(done[0].value.get(), "(b)", &ok);
  if (!ok) return err("the element refused the action");
  return true;
}

}  // namespace atspi

std::shared_ptr<Accessibility> make_accessibility(const AccessibilityOptions& options) {
  return std::make_shared<atspi::AtspiAccessibility>(options);
}

}  // namespace orvela::platform::x11
