#include "platform/linux/desktop/xconn.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace orvela::platform::x11 {

namespace {

const char* error_name(uint8_t code) {
  static const char* const kNames[] = {"Success",   "BadRequest",        "BadValue",  "BadWindow",
                                       "BadPixmap", "BadAtom",           "BadCursor", "BadFont",
                                       "BadMatch",  "BadDrawable",       "BadAccess", "BadAlloc",
                                       "BadColor",  "BadGC",             "BadIDChoice",
                                       "BadName",   "BadLength",         "BadImplementation"};
  return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "extension error";
}

}  // namespace

Result<std::shared_ptr<Connection>> Connection::open(const std::string& display) {
  const char* env = std::getenv("DISPLAY");
  const std::string name = !display.empty() ? display : (env ? env : "");
  if (name.empty()) return err("no X display: DISPLAY is not set");
  int screen_number = 0;
  xcb_connection_t* c = nullptr;
  {
    // Connecting reads the authority file through libXau, whose file name is a static buffer:
    // one connection is opened at a time.
    static std::mutex connect_mu;
    std::lock_guard<std::mutex> lock(connect_mu);
    c = xcb_connect(name.c_str(), &screen_number);
  }
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return err("cannot connect to the X display " + name);
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem && i < screen_number; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return err("the X display " + name + " has no screen " + std::to_string(screen_number));
  }
  return std::shared_ptr<Connection>(new Connection(c, it.data, name));
}

Connection::~Connection() { xcb_disconnect(conn_); }

xcb_atom_t Connection::atom(std::string_view name) {
  std::string key(name);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = atoms_.find(key); it != atoms_.end()) return it->second;
  }
  auto r = reply(*this, xcb_intern_atom_reply,
                 xcb_intern_atom(conn_, 0, static_cast<uint16_t>(key.size()), key.data()));
  if (!r.ok()) return XCB_ATOM_NONE;
  const xcb_atom_t a = r.value()->atom;
  std::lock_guard<std::mutex> lock(mu_);
  atoms_.emplace(std::move(key), a);
  return a;
}

bool Connection::has_extension(xcb_extension_t* ext) {
  const xcb_query_extension_reply_t* r = xcb_get_extension_data(conn_, ext);
  return r && r->present;
}

std::string Connection::error_text(const xcb_generic_error_t* e) const {
  if (!e) {
    return alive() ? "no reply from the X server" : "the connection to the X server was lost";
  }
  return std::string(error_name(e->error_code)) + " (error " + std::to_string(e->error_code) +
         ") in request " + std::to_string(e->major_code) + "." + std::to_string(e->minor_code);
}

std::vector<uint32_t> Connection::property32(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                             uint32_t max_items) {
  auto r = reply(*this, xcb_get_property_reply,
                 xcb_get_property(conn_, 0, w, prop, type, 0, max_items));
  if (!r.ok() || r.value()->format != 32) return {};
  const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(r.value().get()));
  const int n = xcb_get_property_value_length(r.value().get()) / 4;
  return std::vector<uint32_t>(data, data + std::max(n, 0));
}

std::string Connection::property_bytes(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                       uint32_t max_bytes) {
  auto r = reply(*this, xcb_get_property_reply,
                 xcb_get_property(conn_, 0, w, prop, type, 0, (max_bytes + 3) / 4));
  if (!r.ok() || r.value()->format != 8) return {};
  const auto* data = static_cast<const char*>(xcb_get_property_value(r.value().get()));
  const int n = xcb_get_property_value_length(r.value().get());
  return std::string(data, static_cast<size_t>(std::min<int64_t>(std::max(n, 0), max_bytes)));
}

Status check(const Connection& c, xcb_void_cookie_t cookie) {
  XPtr<xcb_generic_error_t> e(xcb_request_check(c.get(), cookie));
  if (e) return err(c.error_text(e.get()));
  if (!c.alive()) return err(c.error_text(nullptr));
  return {};
}

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type && std::string_view(type) == "wayland") return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland;
}

}  // namespace orvela::platform::x11
