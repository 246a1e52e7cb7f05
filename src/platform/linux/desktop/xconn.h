// One connection to the X server of the session, over XCB, for the desktop facilities.
//
// XCB is safe to use from several threads at once and reports a failed request to the caller that
// made it (Xlib's process-wide error handler, which GTK installs for itself, is never involved).
// Each facility that reads events (the input hook, the clipboard) opens a connection of its own;
// facilities that only ask may share one.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace orvela::platform::x11 {

// A reply or an error of XCB, freed with free().
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XPtr = std::unique_ptr<T, FreeDeleter>;

class Connection {
 public:
  // Opens a connection to the display (the DISPLAY variable when empty). Failed with a text that
  // names the display when the server cannot be reached.
  static Result<std::shared_ptr<Connection>> open(const std::string& display = {});

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return conn_; }
  const xcb_screen_t& screen() const { return *screen_; }
  xcb_window_t root() const { return screen_->root; }
  // The display's name as opened (":0").
  const std::string& display_name() const { return display_; }

  // Whether the connection still works (false once the server has gone or closed it).
  bool alive() const { return xcb_connection_has_error(conn_) == 0; }

  // The atom of a name, interned once and cached; XCB_ATOM_NONE when the server cannot be asked.
  xcb_atom_t atom(std::string_view name);

  // Whether the server offers the extension (its presence, not its version).
  bool has_extension(xcb_extension_t* ext);

  // The text of a request's error ("BadWindow (error 3) in request 20"); of a lost connection
  // when `e` is null.
  std::string error_text(const xcb_generic_error_t* e) const;

  // A window property as raw 32-bit values or bytes; empty when the window has none, it is gone,
  // or the property has another format. At most `max_items` items are read.
  std::vector<uint32_t> property32(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                   uint32_t max_items = 1024);
  std::string property_bytes(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                             uint32_t max_bytes = 64 * 1024);

 private:
  Connection(xcb_connection_t* conn, const xcb_screen_t* screen, std::string display)
      : conn_(conn), screen_(screen), display_(std::move(display)) {}

  xcb_connection_t* conn_;
  const xcb_screen_t* screen_;
  std::string display_;
  std::mutex mu_;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

// A reply of XCB: the request's reply, or the request's error text. Usage:
//   auto geo = x11::reply(c, xcb_get_geometry_reply, xcb_get_geometry(c.get(), w));
template <class ReplyFn, class Cookie>
auto reply(const Connection& c, ReplyFn fn, Cookie cookie)
    -> Result<XPtr<std::remove_pointer_t<decltype(fn(nullptr, cookie, nullptr))>>> {
  using R = std::remove_pointer_t<decltype(fn(nullptr, cookie, nullptr))>;
  xcb_generic_error_t* e = nullptr;
  R* r = fn(c.get(), cookie, &e);
  if (!r) {
    XPtr<xcb_generic_error_t> owned(e);
    return err(c.error_text(e));
  }
  return XPtr<R>(r);
}

// The checked result of a request without a reply (made with its _checked form).
Status check(const Connection& c, xcb_void_cookie_t cookie);

// Whether this process runs in a Wayland session, where an X11 connection (through Xwayland)
// can neither see nor move other programs' windows.
bool wayland_session();

}  // namespace orvela::platform::x11
