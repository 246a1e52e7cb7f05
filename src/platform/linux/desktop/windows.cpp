// The windows of an X11 session. Handles are the applications' own top-level windows (the client
// windows a window manager frames, or the root's children when none runs), the windows the window
// manager's _NET_ACTIVE_WINDOW names. Every call asks the X server only (never another
// application), in a few round trips, so the input hook may call it.
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/linux/desktop/facilities.h"

namespace orvela::platform::x11 {
namespace {

// The longest title kept (bytes of UTF-8); a longer one is cut at a character boundary.
constexpr uint32_t kMaxTitleBytes = 16 * 1024;
// How deep a window tree is walked, and how many windows a search below a frame visits.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxFrameSearch = 256;
// ICCCM's WM_STATE values.
constexpr uint32_t kIconicState = 3;
// How many windows top_level_windows lists at most.
constexpr uint32_t kMaxListed = 1024;
// _NET_WM_DESKTOP of a window shown on every desktop.
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
// The longest WM_CLASS read (its two strings together).
constexpr uint32_t kMaxClassBytes = 512;
// The source indication of an activation request: a pager or task bar, acting for the person.
constexpr uint32_t kSourcePager = 2;
// How many types of a window's _NET_WM_WINDOW_TYPE are read (the first is the one it prefers).
constexpr uint32_t kMaxWindowTypes = 16;

// An answer of the X server about a window: the reply, none when the window is gone, or a failure.
template <class ReplyFn, class Cookie>
auto ask(const Connection& c, ReplyFn fn, Cookie cookie)
    -> Found<XPtr<std::remove_pointer_t<decltype(fn(nullptr, cookie, nullptr))>>> {
  using R = std::remove_pointer_t<decltype(fn(nullptr, cookie, nullptr))>;
  xcb_generic_error_t* e = nullptr;
  R* r = fn(c.get(), cookie, &e);
  if (r) return XPtr<R>(r);
  XPtr<xcb_generic_error_t> owned(e);
  if (e && (e->error_code == XCB_WINDOW || e->error_code == XCB_DRAWABLE)) return kNone;
  return err(c.error_text(e));
}

// Cuts a text to at most `max` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

// Replaces every byte that does not start or continue a well-formed UTF-8 sequence with U+FFFD.
std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    }
    if (ok && len == 2 && c < 0xC2) ok = false;  // overlong
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class X11Windows final : public Windows {
 public:
  explicit X11Windows(std::shared_ptr<Connection> conn) : c_(std::move(conn)) {
    xcb_connection_t* x = c_->get();
    wm_check_ = c_->atom("_NET_SUPPORTING_WM_CHECK");
    active_ = c_->atom("_NET_ACTIVE_WINDOW");
    wm_state_ = c_->atom("WM_STATE");
    net_wm_name_ = c_->atom("_NET_WM_NAME");
    utf8_string_ = c_->atom("UTF8_STRING");
    net_wm_pid_ = c_->atom("_NET_WM_PID");
    frame_extents_ = c_->atom("_NET_FRAME_EXTENTS");
    supported_ = c_->atom("_NET_SUPPORTED");
    client_list_ = c_->atom("_NET_CLIENT_LIST");
    client_list_stacking_ = c_->atom("_NET_CLIENT_LIST_STACKING");
    current_desktop_ = c_->atom("_NET_CURRENT_DESKTOP");
    wm_desktop_ = c_->atom("_NET_WM_DESKTOP");
    window_type_ = c_->atom("_NET_WM_WINDOW_TYPE");
    window_type_dialog_ = c_->atom("_NET_WM_WINDOW_TYPE_DIALOG");
    has_res_ = c_->has_extension(&xcb_res_id);
    if (has_res_) {
      // QueryClientIds came with version 1.2.
      auto v = reply(*c_, xcb_res_query_version_reply, xcb_res_query_version(x, 1, 2));
      has_res_ = v.ok() && (v.value()->server_major > 1 ||
                            (v.value()->server_major == 1 && v.value()->server_minor >= 2));
    }
    static std::atomic<bool> logged{false};
    if (!has_res_ && !logged.exchange(true)) {
      log_line("X11 windows: the X server has no X-Resource 1.2 extension; a window's process is "
               "taken from its _NET_WM_PID");
    }
  }

  Found<WindowHandle> foreground_handle() override {
    xcb_connection_t* x = c_->get();
    const xcb_window_t root = c_->root();
    auto check_cookie = xcb_get_property(x, 0, root, wm_check_, XCB_ATOM_WINDOW, 0, 1);
    auto active_cookie = xcb_get_property(x, 0, root, active_, XCB_ATOM_WINDOW, 0, 1);
    auto focus_cookie = xcb_get_input_focus(x);
    Found<XPtr<xcb_get_property_reply_t>> check = ask(*c_, xcb_get_property_reply, check_cookie);
    Found<XPtr<xcb_get_property_reply_t>> active = ask(*c_, xcb_get_property_reply, active_cookie);
    Result<XPtr<xcb_get_input_focus_reply_t>> focus =
        reply(*c_, xcb_get_input_focus_reply, focus_cookie);
    if (check.failed()) return err(check.error());
    if (active.failed()) return err(active.error());
    if (!focus.ok()) return err(focus.error());

    const std::optional<uint32_t> named = first32(check);
    const std::optional<uint32_t> active_window = first32(active);
    if (named && *named != 0 && active_window && wm_alive(*named)) {
      // The window manager keeps the active window.
      if (*active_window == 0 || *active_window == root) return kNone;
      return WindowHandle{*active_window};
    }
    const xcb_window_t f = focus.value()->focus;
    if (f == XCB_NONE || f == XCB_INPUT_FOCUS_POINTER_ROOT || f == root) return kNone;
    return root_window(f);
  }

  Found<WindowInfo> foreground_window() override {
    Found<WindowHandle> handle = foreground_handle();
    if (!handle.found()) return handle.failed() ? Found<WindowInfo>(err(handle.error())) : kNone;
    return foreground_info(static_cast<xcb_window_t>(*handle));
  }

  Found<WindowInfo> window(WindowHandle handle) override {
    if (!valid(handle)) return kNone;
    const auto w = static_cast<xcb_window_t>(handle);
    xcb_connection_t* x = c_->get();
    auto geo_cookie = xcb_get_geometry(x, w);
    auto pos_cookie = xcb_translate_coordinates(x, w, c_->root(), 0, 0);
    auto extents_cookie = xcb_get_property(x, 0, w, frame_extents_, XCB_ATOM_CARDINAL, 0, 4);
    auto owner_cookie = xcb_get_property(x, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
    auto pid_cookie = xcb_get_property(x, 0, w, net_wm_pid_, XCB_ATOM_CARDINAL, 0, 1);
    auto class_cookie = xcb_get_property(x, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kMaxClassBytes / 4);
    auto type_cookie = xcb_get_property(x, 0, w, window_type_, XCB_ATOM_ATOM, 0, kMaxWindowTypes);
    xcb_res_query_client_ids_cookie_t ids_cookie{};
    if (has_res_) {
      xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      ids_cookie = xcb_res_query_client_ids(x, 1, &spec);
    }
    auto geo = ask(*c_, xcb_get_geometry_reply, geo_cookie);
    auto pos = ask(*c_, xcb_translate_coordinates_reply, pos_cookie);
    auto extents = ask(*c_, xcb_get_property_reply, extents_cookie);
    auto owner = ask(*c_, xcb_get_property_reply, owner_cookie);
    auto pid_prop = ask(*c_, xcb_get_property_reply, pid_cookie);
    auto class_prop = ask(*c_, xcb_get_property_reply, class_cookie);
    auto type_prop = ask(*c_, xcb_get_property_reply, type_cookie);
    uint32_t pid = 0;
    if (has_res_) {
      xcb_generic_error_t* e = nullptr;
      XPtr<xcb_res_query_client_ids_reply_t> ids(xcb_res_query_client_ids_reply(x, ids_cookie, &e));
      XPtr<xcb_generic_error_t> owned(e);
      if (ids) {
        for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem;
             xcb_res_client_id_value_next(&it)) {
          if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
              xcb_res_client_id_value_value_length(it.data) >= 1) {
            pid = *xcb_res_client_id_value_value(it.data);
            break;
          }
        }
      }
    }
    if (geo.failed()) return err(geo.error());
    if (geo.none()) return kNone;
    if (pos.failed()) return err(pos.error());
    if (pos.none()) return kNone;

    WindowInfo info;
    info.handle = handle;
    Found<std::string> title = window_title(handle);
    if (title.failed()) return err(title.error());
    if (title.none()) return kNone;
    info.title = std::move(*title);

    if (pid == 0) pid = first32(pid_prop).value_or(0);
    info.process_id = pid;
    if (pid != 0) {
      info.exe_path = exe_of(pid);
      if (!info.exe_path.empty()) info.exe_name = std::filesystem::path(info.exe_path).filename();
    }
    if (class_prop.failed()) return err(class_prop.error());
    if (class_prop.found()) info.window_class = class_of(*class_prop.value());

    Found<bool> visible = window_visible(handle);
    if (visible.failed()) return err(visible.error());
    if (visible.none()) return kNone;
    info.visible = *visible;

    // The window's outer edge (its border included), grown by the frame the window manager
    // draws around it.
    const int64_t bw = geo.value()->border_width;
    int64_t left = int64_t{pos.value()->dst_x} - bw;
    int64_t top = int64_t{pos.value()->dst_y} - bw;
    int64_t right = int64_t{pos.value()->dst_x} + geo.value()->width + bw;
    int64_t bottom = int64_t{pos.value()->dst_y} + geo.value()->height + bw;
    if (extents.found() && extents.value()->format == 32 &&
        xcb_get_property_value_length(extents.value().get()) >= 16) {
      const auto* e = static_cast<const uint32_t*>(xcb_get_property_value(extents.value().get()));
      constexpr uint32_t kMaxExtent = 4096;
      left -= std::min(e[0], kMaxExtent);
      right += std::min(e[1], kMaxExtent);
      top -= std::min(e[2], kMaxExtent);
      bottom += std::min(e[3], kMaxExtent);
    }
    info.rect = Rect{clamp32(left), clamp32(top), clamp32(right), clamp32(bottom)};
    const uint32_t o = first32(owner).value_or(0);
    info.owner = o == c_->root() ? 0 : o;
    // A window of several types is a dialog when any of them says so.
    if (type_prop.found() && window_type_dialog_ != XCB_ATOM_NONE && type_prop.value()->type == XCB_ATOM_ATOM &&
        type_prop.value()->format == 32) {
      const auto* types = static_cast<const uint32_t*>(xcb_get_property_value(type_prop.value().get()));
      const int n = xcb_get_property_value_length(type_prop.value().get()) / 4;
      info.dialog_type = std::find(types, types + n, window_type_dialog_) != types + n;
    }
    return info;
  }

  Found<WindowHandle> window_at(Point p) override {
    xcb_connection_t* x = c_->get();
    const xcb_window_t root = c_->root();
    if (p.x < INT16_MIN || p.x > INT16_MAX || p.y < INT16_MIN || p.y > INT16_MAX) return kNone;
    xcb_window_t at = root;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      auto r = ask(*c_, xcb_translate_coordinates_reply,
                   xcb_translate_coordinates(x, root, at, static_cast<int16_t>(p.x),
                                             static_cast<int16_t>(p.y)));
      if (r.failed()) return err(r.error());
      // A window that went away meanwhile: the deepest one found so far.
      if (r.none() || r.value()->child == XCB_NONE) break;
      at = r.value()->child;
    }
    if (at == root) return kNone;
    return WindowHandle{at};
  }

  Found<WindowHandle> root_window(WindowHandle handle) override {
    if (!valid(handle)) return kNone;
    xcb_connection_t* x = c_->get();
    const xcb_window_t root = c_->root();
    // The window's ancestors up to the root's child, the window first.
    std::vector<xcb_window_t> chain{static_cast<xcb_window_t>(handle)};
    std::vector<xcb_window_t> top_children;
    for (int depth = 0;; ++depth) {
      if (depth >= kMaxDepth) return err("the window tree is too deep");
      auto tree = ask(*c_, xcb_query_tree_reply, xcb_query_tree(x, chain.back()));
      if (!tree.found()) {
        return tree.failed() ? Found<WindowHandle>(err(tree.error())) : kNone;
      }
      if (chain.back() == root) return kNone;  // the root is no top-level window
      if (tree.value()->parent == root || tree.value()->parent == XCB_NONE) {
        const xcb_window_t* kids = xcb_query_tree_children(tree.value().get());
        top_children.assign(kids, kids + xcb_query_tree_children_length(tree.value().get()));
        break;
      }
      chain.push_back(tree.value()->parent);
    }
    // The client window is the one the window manager marked with WM_STATE: on the way up (a
    // window inside the client), or below the top (the window manager's frame).
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(chain.size());
    for (const xcb_window_t w : chain) {
      cookies.push_back(xcb_get_property(x, 0, w, wm_state_, wm_state_, 0, 1));
    }
    std::optional<xcb_window_t> client;
    for (size_t i = 0; i < chain.size(); ++i) {
      auto r = ask(*c_, xcb_get_property_reply, cookies[i]);
      if (r.failed()) return err(r.error());
      if (r.found() && r.value()->type != XCB_NONE) client = chain[i];
    }
    if (client) return WindowHandle{*client};
    Found<xcb_window_t> below = client_below(top_children);
    if (below.failed()) return err(below.error());
    return WindowHandle{below.found() ? *below : chain.back()};
  }

  Found<WindowHandle> owner_window(WindowHandle handle) override {
    if (!valid(handle)) return kNone;
    const auto w = static_cast<xcb_window_t>(handle);
    auto r = ask(*c_, xcb_get_property_reply,
                 xcb_get_property(c_->get(), 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1));
    if (!r.found()) return r.failed() ? Found<WindowHandle>(err(r.error())) : kNone;
    const uint32_t owner = first32(r).value_or(0);
    if (owner == 0 || owner == c_->root()) return kNone;
    return WindowHandle{owner};
  }

  Found<std::string> window_title(WindowHandle handle) override {
    if (!valid(handle)) return kNone;
    const auto w = static_cast<xcb_window_t>(handle);
    xcb_connection_t* x = c_->get();
    // Bytes beyond the bound are not read; one more than it tells that the title was cut.
    const uint32_t longs = (kMaxTitleBytes + 4) / 4;
    auto net_cookie = xcb_get_property(x, 0, w, net_wm_name_, utf8_string_, 0, longs);
    auto icccm_cookie = xcb_get_property(x, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, longs);
    auto net = ask(*c_, xcb_get_property_reply, net_cookie);
    auto icccm = ask(*c_, xcb_get_property_reply, icccm_cookie);
    if (net.failed()) return err(net.error());
    if (icccm.failed()) return err(icccm.error());
    if (net.none() || icccm.none()) return kNone;
    if (net.value()->type == utf8_string_ && net.value()->format == 8) {
      return cut_utf8(valid_utf8(bytes_of(*net.value())), kMaxTitleBytes);
    }
    const xcb_get_property_reply_t& r = *icccm.value();
    if (r.type == XCB_NONE || r.format != 8) return std::string();
    if (r.type == utf8_string_) return cut_utf8(valid_utf8(bytes_of(r)), kMaxTitleBytes);
    // STRING is Latin-1; compound text is read as Latin-1 too (its ASCII part is the same).
    return cut_utf8(latin1_to_utf8(bytes_of(r)), kMaxTitleBytes);
  }

  Found<bool> window_visible(WindowHandle handle) override {
    if (!valid(handle)) return kNone;
    xcb_connection_t* x = c_->get();
    auto w = static_cast<xcb_window_t>(handle);
    // A window is visible when it and each window above it up to its top-level one are mapped,
    // a top-level one also while the window manager keeps it iconified (unmapped, WM_STATE
    // Iconic), as a minimised window is still visible.
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      auto attr_cookie = xcb_get_window_attributes(x, w);
      auto state_cookie = xcb_get_property(x, 0, w, wm_state_, wm_state_, 0, 1);
      auto tree_cookie = xcb_query_tree(x, w);
      auto attr = ask(*c_, xcb_get_window_attributes_reply, attr_cookie);
      auto state = ask(*c_, xcb_get_property_reply, state_cookie);
      auto tree = ask(*c_, xcb_query_tree_reply, tree_cookie);
      if (attr.failed()) return err(attr.error());
      if (state.failed()) return err(state.error());
      if (tree.failed()) return err(tree.error());
      if (attr.none() || state.none() || tree.none()) {
        // The handle itself gone is none; an ancestor gone meanwhile hides the window.
        if (w == handle) return kNone;
        return false;
      }
      const bool client = state.value()->type != XCB_NONE;
      const uint8_t map_state = attr.value()->map_state;
      if (map_state == XCB_MAP_STATE_VIEWABLE) return true;
      if (client) return map_state != XCB_MAP_STATE_UNMAPPED || first32(state) == kIconicState;
      if (map_state == XCB_MAP_STATE_UNMAPPED) return false;
      // Mapped below an unmapped window: visible as far as the window above it is.
      const xcb_window_t parent = tree.value()->parent;
      if (parent == XCB_NONE || parent == c_->root()) return false;
      w = parent;
    }
    return false;
  }

  uint32_t own_process_id() override { return static_cast<uint32_t>(::getpid()); }

  Result<std::vector<WindowInfo>> top_level_windows() override {
    const xcb_window_t root = c_->root();
    // The window manager's lists: the stacking one bottom to top, else the one in mapping order.
    std::vector<uint32_t> listed;
    if (wm_running()) {
      listed = c_->property32(root, client_list_stacking_, XCB_ATOM_WINDOW, kMaxListed);
      if (listed.empty()) listed = c_->property32(root, client_list_, XCB_ATOM_WINDOW, kMaxListed);
    }
    if (listed.empty()) {
      // No window manager that keeps them: the root's children, bottom to top, each taken to the
      // client window inside it.
      auto tree = reply(*c_, xcb_query_tree_reply, xcb_query_tree(c_->get(), root));
      if (!tree.ok()) return err(tree.error());
      const xcb_window_t* kids = xcb_query_tree_children(tree.value().get());
      const int n = std::min<int>(xcb_query_tree_children_length(tree.value().get()), kMaxListed);
      for (int i = 0; i < n; ++i) {
        Found<WindowHandle> client = root_window(kids[i]);
        if (client.failed()) return err(client.error());
        if (client.found()) listed.push_back(static_cast<uint32_t>(*client));
      }
    }
    std::vector<WindowInfo> out;
    std::vector<uint32_t> seen;
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
      if (*it == 0 || *it == root || std::find(seen.begin(), seen.end(), *it) != seen.end()) continue;
      seen.push_back(*it);
      Found<WindowInfo> info = window(*it);
      if (info.failed()) return err(info.error());
      if (info.found()) out.push_back(std::move(*info));  // gone meanwhile: left out
    }
    return out;
  }

  bool can_activate_windows() override {
    if (!wm_running()) return true;
    const std::vector<uint32_t> supported = wm_supported();
    return active_ != XCB_ATOM_NONE && std::find(supported.begin(), supported.end(), active_) != supported.end();
  }

  Status activate_window(WindowHandle handle) override {
    if (!valid(handle)) return err("the window is gone");
    const auto w = static_cast<xcb_window_t>(handle);
    Found<bool> visible = window_visible(handle);
    if (visible.failed()) return err(visible.error());
    if (visible.none()) return err("the window is gone");
    if (!*visible) return err("the window is hidden");
    xcb_connection_t* x = c_->get();
    const xcb_window_t root = c_->root();

    if (!wm_running()) {
      // Nothing arranges the windows: shown, raised and focused by this request alone.
      const uint32_t above = XCB_STACK_MODE_ABOVE;
      auto mapped = xcb_map_window_checked(x, w);
      auto raised = xcb_configure_window_checked(x, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      auto focused = xcb_set_input_focus_checked(x, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
      for (const xcb_void_cookie_t cookie : {mapped, raised, focused}) {
        if (Status s = check(*c_, cookie); !s.ok()) return s;
      }
      return {};
    }

    // A window manager that takes activation requests says so in its _NET_SUPPORTED.
    const std::vector<uint32_t> supported = wm_supported();
    const auto offers = [&](xcb_atom_t a) {
      return a != XCB_ATOM_NONE && std::find(supported.begin(), supported.end(), a) != supported.end();
    };
    if (!offers(active_)) return err(std::string(kActivationNotSupported));

    // On another desktop: that desktop becomes the current one first.
    const std::vector<uint32_t> desktop = c_->property32(w, wm_desktop_, XCB_ATOM_CARDINAL, 1);
    const std::vector<uint32_t> current = c_->property32(root, current_desktop_, XCB_ATOM_CARDINAL, 1);
    if (offers(current_desktop_) && !desktop.empty() && desktop[0] != kAllDesktops && !current.empty() &&
        desktop[0] != current[0]) {
      if (Status s = send_to_root(root, current_desktop_, {desktop[0], XCB_CURRENT_TIME, 0}); !s.ok()) return s;
    }
    const std::vector<uint32_t> active = c_->property32(root, active_, XCB_ATOM_WINDOW, 1);
    const uint32_t now_active = active.empty() ? 0 : active[0];
    return send_to_root(w, active_, {kSourcePager, XCB_CURRENT_TIME, now_active});
  }

 private:
  static bool valid(WindowHandle h) { return h != 0 && h <= UINT32_MAX; }

  static int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  }

  static std::string bytes_of(const xcb_get_property_reply_t& r) {
    const int n = xcb_get_property_value_length(&r);
    return std::string(static_cast<const char*>(xcb_get_property_value(&r)),
                       static_cast<size_t>(std::max(n, 0)));
  }

  // The class of a WM_CLASS property: its second string (after the instance name's NUL), read up to
  // its own NUL; empty for a property of another form.
  static std::string class_of(const xcb_get_property_reply_t& r) {
    if (r.type != XCB_ATOM_STRING || r.format != 8) return {};
    const std::string bytes = bytes_of(r);
    const size_t first_end = bytes.find('\0');
    if (first_end == std::string::npos) return {};
    const std::string rest = bytes.substr(first_end + 1);
    return latin1_to_utf8(rest.substr(0, rest.find('\0')));
  }

  static std::optional<uint32_t> first32(const Found<XPtr<xcb_get_property_reply_t>>& r) {
    if (!r.found() || r.value()->format != 32 || xcb_get_property_value_length(r.value().get()) < 4) {
      return std::nullopt;
    }
    return *static_cast<const uint32_t*>(xcb_get_property_value(r.value().get()));
  }

  // Whether the window that a _NET_SUPPORTING_WM_CHECK names is the live window manager's (it
  // names itself); a property left behind by one that has gone names a window that is gone.
  bool wm_alive(xcb_window_t named) {
    auto r = ask(*c_, xcb_get_property_reply,
                 xcb_get_property(c_->get(), 0, named, wm_check_, XCB_ATOM_WINDOW, 0, 1));
    return first32(r) == named;
  }

  // Whether a live window manager names itself on the root window.
  bool wm_running() {
    const std::vector<uint32_t> named = c_->property32(c_->root(), wm_check_, XCB_ATOM_WINDOW, 1);
    return !named.empty() && named[0] != 0 && wm_alive(named[0]);
  }

  // The hints the window manager names in _NET_SUPPORTED.
  std::vector<uint32_t> wm_supported() {
    return c_->property32(c_->root(), supported_, XCB_ATOM_ATOM, 4096);
  }

  // A client message about `about` to the window manager (sent to the root window, as EWMH asks).
  Status send_to_root(xcb_window_t about, xcb_atom_t type, std::initializer_list<uint32_t> data) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = about;
    ev.type = type;
    size_t i = 0;
    for (const uint32_t d : data) {
      if (i < 5) ev.data.data32[i++] = d;
    }
    auto cookie = xcb_send_event_checked(
        c_->get(), 0, c_->root(),
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&ev));
    return check(*c_, cookie);
  }

  // The foreground window's details; a window that went away meanwhile is no foreground window.
  Found<WindowInfo> foreground_info(xcb_window_t w) { return window(w); }

  // The client window below a window manager's frame: the first window with WM_STATE, breadth
  // first, within a bounded search.
  Found<xcb_window_t> client_below(std::vector<xcb_window_t> level) {
    xcb_connection_t* x = c_->get();
    size_t visited = 0;
    for (int depth = 0; depth < 8 && !level.empty() && visited < kMaxFrameSearch; ++depth) {
      if (level.size() > kMaxFrameSearch - visited) level.resize(kMaxFrameSearch - visited);
      visited += level.size();
      std::vector<xcb_get_property_cookie_t> states;
      std::vector<xcb_query_tree_cookie_t> trees;
      for (const xcb_window_t w : level) {
        states.push_back(xcb_get_property(x, 0, w, wm_state_, wm_state_, 0, 1));
        trees.push_back(xcb_query_tree(x, w));
      }
      std::optional<xcb_window_t> found;
      std::vector<xcb_window_t> next;
      std::optional<Error> failure;
      for (size_t i = 0; i < level.size(); ++i) {
        auto s = ask(*c_, xcb_get_property_reply, states[i]);
        auto t = ask(*c_, xcb_query_tree_reply, trees[i]);
        if (s.failed() && !failure) failure = err(s.error());
        if (t.failed() && !failure) failure = err(t.error());
        if (!found && s.found() && s.value()->type != XCB_NONE) found = level[i];
        if (t.found()) {
          const xcb_window_t* kids = xcb_query_tree_children(t.value().get());
          next.insert(next.end(), kids, kids + xcb_query_tree_children_length(t.value().get()));
        }
      }
      if (failure) return *failure;
      if (found) return *found;
      level = std::move(next);
    }
    return kNone;
  }

  // The executable of a process: the target of /proc/<pid>/exe, read as the link's own text.
  static std::string exe_of(uint32_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
    std::string path(buf, static_cast<size_t>(n));
    // An executable replaced on disk since the process started.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
      path.resize(path.size() - kDeleted.size());
    }
    return path.front() == '/' ? valid_utf8(path) : std::string();
  }

  std::shared_ptr<Connection> c_;
  xcb_atom_t wm_check_ = XCB_ATOM_NONE;
  xcb_atom_t active_ = XCB_ATOM_NONE;
  xcb_atom_t wm_state_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_name_ = XCB_ATOM_NONE;
  xcb_atom_t utf8_string_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_pid_ = XCB_ATOM_NONE;
  xcb_atom_t frame_extents_ = XCB_ATOM_NONE;
  xcb_atom_t supported_ = XCB_ATOM_NONE;
  xcb_atom_t client_list_ = XCB_ATOM_NONE;
  xcb_atom_t client_list_stacking_ = XCB_ATOM_NONE;
  xcb_atom_t current_desktop_ = XCB_ATOM_NONE;
  xcb_atom_t wm_desktop_ = XCB_ATOM_NONE;
  xcb_atom_t window_type_ = XCB_ATOM_NONE;
  xcb_atom_t window_type_dialog_ = XCB_ATOM_NONE;
  bool has_res_ = false;
};

}  // namespace

std::shared_ptr<Windows> make_windows(std::shared_ptr<Connection> conn) {
  if (!conn) return nullptr;
  return std::make_shared<X11Windows>(std::move(conn));
}

}  // namespace orvela::platform::x11
