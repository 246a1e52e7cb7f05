// The accessibility facility over AT-SPI: the X side, the session's top-level windows topmost
// first.
#include "platform/linux/desktop/atspi.h"

namespace orvela::platform::x11::atspi {

std::shared_ptr<Connection> AtspiAccessibility::x_connection() {
  std::lock_guard lock(x_mu_);
  if (x_ && x_->alive()) return x_;
  if (x_tried_ && !options_.conn) return nullptr;
  x_tried_ = true;
  if (options_.conn) {
    x_ = options_.conn;
  } else if (Result<std::shared_ptr<Connection>> c = Connection::open(); c.ok()) {
    x_ = c.value();
  }
  return x_;
}

// The windows as the X server tells them, in the order given; those that are gone are left
// out. The questions about all of them are sent before the first answer is read.
std::vector<TopWindow> AtspiAccessibility::describe(Connection& x, const std::vector<uint32_t>& windows) {
  struct Cookies {
    xcb_get_window_attributes_cookie_t attrs;
    xcb_get_geometry_cookie_t geo;
    xcb_translate_coordinates_cookie_t at;
    xcb_get_property_cookie_t frame, pid, net_name, name, toolkit_frame;
  };
  xcb_connection_t* c = x.get();
  const xcb_atom_t frame_atom = x.atom("_NET_FRAME_EXTENTS");
  const xcb_atom_t toolkit_frame_atom = x.atom("_GTK_FRAME_EXTENTS");
  const xcb_atom_t pid_atom = x.atom("_NET_WM_PID");
  const xcb_atom_t name_atom = x.atom("_NET_WM_NAME");
  const xcb_atom_t utf8 = x.atom("UTF8_STRING");
  const uint32_t text_words = (kMaxText + 3) / 4;
  std::vector<Cookies> cookies;
  cookies.reserve(windows.size());
  for (xcb_window_t w : windows) {
    cookies.push_back({xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
                       xcb_translate_coordinates(c, w, x.root(), 0, 0),
                       xcb_get_property(c, 0, w, frame_atom, XCB_ATOM_CARDINAL, 0, 4),
                       xcb_get_property(c, 0, w, pid_atom, XCB_ATOM_CARDINAL, 0, 1),
                       xcb_get_property(c, 0, w, name_atom, utf8, 0, text_words),
                       xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, text_words),
                       xcb_get_property(c, 0, w, toolkit_frame_atom, XCB_ATOM_CARDINAL, 0, 4)});
  }
  const auto words = [](const Result<XPtr<xcb_get_property_reply_t>>& r, size_t n) {
    std::vector<uint32_t> out;
    if (!r.ok() || r.value()->format != 32) return out;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.value().get()));
    const size_t len = static_cast<size_t>(std::max(xcb_get_property_value_length(r.value().get()), 0)) / 4;
    out.assign(v, v + std::min(len, n));
    return out;
  };
  const auto text = [](const Result<XPtr<xcb_get_property_reply_t>>& r) {
    if (!r.ok() || r.value()->format != 8) return std::string();
    const auto* v = static_cast<const char*>(xcb_get_property_value(r.value().get()));
    const int n = std::max(xcb_get_property_value_length(r.value().get()), 0);
    return std::string(v, std::min<size_t>(static_cast<size_t>(n), kMaxText));
  };
  std::vector<TopWindow> out;
  for (size_t i = 0; i < windows.size(); ++i) {
    const Cookies& k = cookies[i];
    auto attrs = reply(x, xcb_get_window_attributes_reply, k.attrs);
    auto geo = reply(x, xcb_get_geometry_reply, k.geo);
    auto at = reply(x, xcb_translate_coordinates_reply, k.at);
    auto frame = reply(x, xcb_get_property_reply, k.frame);
    auto pid = reply(x, xcb_get_property_reply, k.pid);
    auto net_name = reply(x, xcb_get_property_reply, k.net_name);
    auto name = reply(x, xcb_get_property_reply, k.name);
    auto toolkit_frame = reply(x, xcb_get_property_reply, k.toolkit_frame);
    if (!attrs.ok()) continue;
    TopWindow t;
    t.window = windows[i];
    t.viewable = (*attrs)->map_state == XCB_MAP_STATE_VIEWABLE;
    t.override_redirect = (*attrs)->override_redirect != 0;
    if (geo.ok() && at.ok()) {
      t.rect = Rect{(*at)->dst_x, (*at)->dst_y, (*at)->dst_x + (*geo)->width,
                    (*at)->dst_y + (*geo)->height};
    }
    t.client = t.rect;
    const auto side = [](uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, 4096)); };
    if (const std::vector<uint32_t> f = words(toolkit_frame, 4); f.size() == 4) {
      t.toolkit_frame = std::array<int32_t, 4>{side(f[0]), side(f[1]), side(f[2]), side(f[3])};
    }
    // With the window manager's frame around it (left, right, top, bottom), as the frame's own
    // element reports it.
    if (const std::vector<uint32_t> f = words(frame, 4); f.size() == 4 && t.rect.right > t.rect.left) {
      t.rect.left -= side(f[0]);
      t.rect.right += side(f[1]);
      t.rect.top -= side(f[2]);
      t.rect.bottom += side(f[3]);
    }
    if (const std::vector<uint32_t> p = words(pid, 1); !p.empty()) t.pid = p[0];
    t.title = text(net_name);
    if (t.title.empty()) t.title = text(name);
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<TopWindow> AtspiAccessibility::x_window(xcb_window_t w) {
  std::shared_ptr<Connection> x = x_connection();
  if (!x || w == 0) return std::nullopt;
  std::vector<TopWindow> one = describe(*x, {w});
  if (one.empty()) return std::nullopt;
  return std::move(one[0]);
}

// A window is open while it is mapped, or iconified (the window manager's WM_STATE says so); one
// that is gone, or unmapped without being iconified, has begun to close. Both questions are sent
// before the first answer is read.
AtspiAccessibility::OpenQuestion::OpenQuestion(std::shared_ptr<Connection> x, xcb_window_t w) : x_(std::move(x)) {
  if (!x_ || w == 0) {
    x_.reset();
    return;
  }
  const xcb_atom_t wm_state = x_->atom("WM_STATE");
  attrs_ = xcb_get_window_attributes(x_->get(), w);
  state_ = xcb_get_property(x_->get(), 0, w, wm_state, wm_state, 0, 1);
  xcb_flush(x_->get());
}

AtspiAccessibility::OpenQuestion& AtspiAccessibility::OpenQuestion::operator=(OpenQuestion&& o) noexcept {
  if (this != &o) {
    give_up();
    x_ = std::move(o.x_);
    attrs_ = o.attrs_;
    state_ = o.state_;
  }
  return *this;
}

void AtspiAccessibility::OpenQuestion::give_up() {
  if (!x_) return;
  xcb_discard_reply(x_->get(), attrs_.sequence);
  xcb_discard_reply(x_->get(), state_.sequence);
  x_.reset();
}

bool AtspiAccessibility::OpenQuestion::open() {
  if (!x_) return true;
  constexpr uint32_t kIconic = 3;
  auto attrs = reply(*x_, xcb_get_window_attributes_reply, attrs_);
  auto state = reply(*x_, xcb_get_property_reply, state_);
  x_.reset();
  if (!attrs.ok()) return false;
  if ((*attrs)->map_state == XCB_MAP_STATE_VIEWABLE) return true;
  if (!state.ok() || (*state)->format != 32 || xcb_get_property_value_length(state->get()) < 4) return false;
  return *static_cast<const uint32_t*>(xcb_get_property_value(state->get())) == kIconic;
}

AtspiAccessibility::OpenQuestion AtspiAccessibility::ask_open(xcb_window_t w) {
  std::shared_ptr<Connection> x = w != 0 ? x_connection() : nullptr;
  if (w != 0 && !x) return OpenQuestion(nullptr, 0);
  return OpenQuestion(std::move(x), w);
}

bool AtspiAccessibility::window_open(xcb_window_t w) {
  if (w == 0 || !x_connection()) return false;
  return ask_open(w).open();
}

// The window of a top-level element: the topmost window of the same process and title, else of
// the same process and extents; 0 when none matches.
WindowHandle AtspiAccessibility::window_of(const Element& e) {
  if (e.control_type != control_type::kWindow) return 0;
  const std::vector<TopWindow> windows = x_top_windows();
  for (const TopWindow& w : windows) {
    if (w.pid == e.process_id && w.title == e.name) return w.window;
  }
  for (const TopWindow& w : windows) {
    if (w.pid == e.process_id && frame_fits(e.rect, w)) return w.window;
  }
  return 0;
}

// The session's top-level windows, topmost first (the window manager's stacking list; without
// a window manager the root's mapped children).
std::vector<TopWindow> AtspiAccessibility::x_top_windows() {
  std::vector<TopWindow> out;
  std::shared_ptr<Connection> x = x_connection();
  if (!x) return out;
  std::vector<uint32_t> list = x->property32(x->root(), x->atom("_NET_CLIENT_LIST_STACKING"),
                                             XCB_ATOM_WINDOW, kMaxTopWindows);
  if (list.empty()) {
    list = x->property32(x->root(), x->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, kMaxTopWindows);
  }
  bool managed = !list.empty();
  if (!managed) {
    auto tree = reply(*x, xcb_query_tree_reply, xcb_query_tree(x->get(), x->root()));
    if (tree.ok()) {
      const xcb_window_t* kids = xcb_query_tree_children(tree->get());
      const int n = std::min(xcb_query_tree_children_length(tree->get()),
                             static_cast<int>(kMaxTopWindows));
      list.assign(kids, kids + n);
    }
  }
  std::reverse(list.begin(), list.end());
  for (TopWindow& t : describe(*x, list)) {
    if (!managed && (!t.viewable || t.title.empty())) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<TopWindow> AtspiAccessibility::x_popup_at(Point p) {
  std::shared_ptr<Connection> x = x_connection();
  if (!x) return std::nullopt;
  auto tree = reply(*x, xcb_query_tree_reply, xcb_query_tree(x->get(), x->root()));
  if (!tree.ok()) return std::nullopt;
  const xcb_window_t* kids = xcb_query_tree_children(tree->get());
  const int n = std::min(xcb_query_tree_children_length(tree->get()), static_cast<int>(kMaxTopWindows));
  // The root's children come bottom first: the questions about all of them are sent at once,
  // and the answers read from the top down.
  struct Cookies {
    xcb_get_window_attributes_cookie_t attrs;
    xcb_get_geometry_cookie_t geo;
  };
  const int first = xcb_query_tree_children_length(tree->get()) - n;
  std::vector<Cookies> cookies;
  cookies.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const xcb_window_t w = kids[first + i];
    cookies.push_back({xcb_get_window_attributes(x->get(), w), xcb_get_geometry(x->get(), w)});
  }
  std::optional<xcb_window_t> top;
  for (int i = n; i-- > 0;) {
    auto attrs = reply(*x, xcb_get_window_attributes_reply, cookies[static_cast<size_t>(i)].attrs);
    auto geo = reply(*x, xcb_get_geometry_reply, cookies[static_cast<size_t>(i)].geo);
    if (top) continue;  // every reply is read
    if (!attrs.ok() || !geo.ok() || (*attrs)->map_state != XCB_MAP_STATE_VIEWABLE ||
        (*attrs)->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
      continue;
    }
    const Rect r{(*geo)->x, (*geo)->y, (*geo)->x + (*geo)->width, (*geo)->y + (*geo)->height};
    if (!r.contains(p)) continue;
    if (!(*attrs)->override_redirect) {
      top = XCB_NONE;  // a managed window is on top there
      continue;
    }
    top = kids[first + i];
  }
  if (!top || *top == XCB_NONE) return std::nullopt;
  std::vector<TopWindow> one = describe(*x, {*top});
  if (one.empty()) return std::nullopt;
  return std::move(one[0]);
}

}  // namespace orvela::platform::x11::atspi
