// A program that owns the clipboard (CLIPBOARD) with a text, as the program a person copied from,
// for the desktop tests: an X client of its own, on a thread of its own, that answers every
// SelectionRequest for the text (UTF8_STRING, STRING, TEXT) or its TARGETS and notes the process
// that asked (the requestor window's client, by the X-Resource extension; 0 when it cannot be told).
// It answers until it ends.
#pragma once

#include <poll.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvela::desktop_test {

class ClipboardOwner {
 public:
  ClipboardOwner() = default;
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;
  ~ClipboardOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (c_) xcb_disconnect(c_);
  }

  // Takes the clipboard with the text; false when the display or the ownership cannot be had.
  bool start(const std::string& text) {
    text_ = text;
    c_ = xcb_connect(nullptr, nullptr);
    if (!c_ || xcb_connection_has_error(c_)) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    clipboard_ = atom("CLIPBOARD");
    utf8_ = atom("UTF8_STRING");
    targets_ = atom("TARGETS");
    text_atom_ = atom("TEXT");
    xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr);
    const bool owned = owner && owner->owner == window_;
    free(owner);
    if (!owned) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  // The processes that asked for the clipboard's content or targets, in the order asked.
  std::vector<uint32_t> askers() {
    std::lock_guard<std::mutex> lock(mu_);
    return askers_;
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return a;
  }

  // The process of the client that made the window (0 when not known).
  uint32_t pid_of(xcb_window_t w) {
    xcb_res_client_id_spec_t client{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t* r =
        xcb_res_query_client_ids_reply(c_, xcb_res_query_client_ids(c_, 1, &client), nullptr);
    uint32_t pid = 0;
    if (r) {
      for (xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(r); it.rem;
           xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && xcb_res_client_id_value_value_length(it.data) >= 1) {
          pid = *xcb_res_client_id_value_value(it.data);
        }
      }
      free(r);
    }
    return pid;
  }

  void run() {
    while (!stop_) {
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      (void)::poll(&fd, 1, 20);
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        if ((e->response_type & 0x7F) == XCB_SELECTION_REQUEST) answer(reinterpret_cast<xcb_selection_request_event_t*>(e));
        free(e);
      }
      if (xcb_connection_has_error(c_)) return;
    }
  }

  void answer(const xcb_selection_request_event_t* r) {
    {
      const uint32_t pid = pid_of(r->requestor);
      std::lock_guard<std::mutex> lock(mu_);
      askers_.push_back(pid);
    }
    xcb_atom_t property = r->property == XCB_ATOM_NONE ? r->target : r->property;
    if (r->target == targets_) {
      const xcb_atom_t list[] = {targets_, utf8_, XCB_ATOM_STRING, text_atom_};
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r->requestor, property, XCB_ATOM_ATOM, 32, 4, list);
    } else if (r->target == utf8_ || r->target == XCB_ATOM_STRING || r->target == text_atom_) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r->requestor, property, r->target == text_atom_ ? utf8_ : r->target,
                          8, static_cast<uint32_t>(text_.size()), text_.data());
    } else {
      property = XCB_ATOM_NONE;
    }
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r->time;
    n.requestor = r->requestor;
    n.selection = r->selection;
    n.target = r->target;
    n.property = property;
    xcb_send_event(c_, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    xcb_flush(c_);
  }

  std::string text_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t utf8_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t text_atom_ = XCB_ATOM_NONE;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<uint32_t> askers_;
  std::thread thread_;
};

}  // namespace orvela::desktop_test
