// Every button press on the X server, with where it happened and the device it came from: a client
// of its own (its own connection and thread) that asks for XInput 2 raw button presses on the root
// window for all master devices. Raw events come whatever window or grab takes the press, and say
// which master and which slave device sent it; the position is read from that master's pointer
// right away (raw events carry none), which is where the press happened as long as the pointer did
// not move on between the press and the question (a test that wants certainty compares the
// positions with rectangles, not points).
//
// So a test tells the program's own presses (the core master's XTest device, "Virtual core XTEST
// pointer") from a person's on a second master (person.h).
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvela::desktop_test {

class PressLog {
 public:
  struct Press {
    std::chrono::steady_clock::time_point at;
    uint16_t master = 0;  // the master pointer whose press it was
    uint16_t source = 0;  // the slave device that sent it
    uint32_t button = 0;
    int x = 0, y = 0;     // the master's pointer on the screen right after the press
    bool placed = false;  // false when the pointer could not be read
    std::string master_name, source_name;
    // The title of the managed window under the pointer at the press (the window manager's client
    // whose frame holds the point); empty over the root window or a window nobody manages.
    std::string window;
  };

  PressLog() = default;
  PressLog(const PressLog&) = delete;
  PressLog& operator=(const PressLog&) = delete;
  ~PressLog() { stop(); }

  // Connects to DISPLAY, asks for the raw presses and starts the thread. False (with the reason in
  // error()) when any of it fails.
  bool start() {
    c_ = xcb_connect(nullptr, nullptr);
    if (!c_ || xcb_connection_has_error(c_)) return fail("cannot connect to the X display");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c_, &xcb_input_id);
    if (!xi || !xi->present) return fail("no XInput extension");
    xi_opcode_ = xi->major_opcode;
    // Raw events reach a client whatever grab is active only from XInput 2.1 on.
    xcb_input_xi_query_version_reply_t* v =
        xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr);
    const bool new_enough = v && (v->major_version > 2 || (v->major_version == 2 && v->minor_version >= 1));
    free(v);
    if (!new_enough) return fail("the server has no XInput 2.1");
    struct {
      xcb_input_event_mask_t head;
      uint32_t mask;
    } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    xcb_generic_error_t* e = xcb_request_check(c_, xcb_input_xi_select_events_checked(c_, root_, 1, &select.head));
    free(e);
    if (e) return fail("the raw presses cannot be selected");
    client_list_ = atom("_NET_CLIENT_LIST");
    net_wm_name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    read_devices();
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return fail("no eventfd");
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
    if (c_) xcb_disconnect(c_);
    c_ = nullptr;
  }

  const std::string& error() const { return error_; }

  // The presses so far, in the order the server sent them.
  std::vector<Press> presses() const {
    std::lock_guard lock(mutex_);
    return presses_;
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return presses_.size();
  }

  // The presses from the n-th on (n as count() answered earlier) of the master of that name.
  std::vector<Press> since(size_t n, std::string_view master_name) const {
    std::lock_guard lock(mutex_);
    std::vector<Press> out;
    for (size_t i = n; i < presses_.size(); ++i) {
      if (presses_[i].master_name == master_name) out.push_back(presses_[i]);
    }
    return out;
  }

  // Waits (real time, polling) until at least `n` presses were logged; false after the time-out.
  bool wait_count(size_t n, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  static std::string describe(const Press& p) {
    return "button " + std::to_string(p.button) + " at " +
           (p.placed ? "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")" : "an unknown place") +
           " on \"" + p.window + "\" from " + p.source_name + " (" + p.master_name + ")";
  }

 private:
  struct Device {
    std::string name;
    bool master = false;
    uint16_t attachment = 0;
  };

  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // The devices by id: names, and each slave's master. Read again when an unknown id comes (a
  // master added after the start).
  void read_devices() {
    xcb_input_xi_query_device_reply_t* r =
        xcb_input_xi_query_device_reply(c_, xcb_input_xi_query_device(c_, XCB_INPUT_DEVICE_ALL), nullptr);
    if (!r) return;
    devices_.clear();
    for (auto it = xcb_input_xi_query_device_infos_iterator(r); it.rem; xcb_input_xi_device_info_next(&it)) {
      Device d;
      d.name.assign(xcb_input_xi_device_info_name(it.data),
                    static_cast<size_t>(xcb_input_xi_device_info_name_length(it.data)));
      d.master = it.data->type == XCB_INPUT_DEVICE_TYPE_MASTER_POINTER ||
                 it.data->type == XCB_INPUT_DEVICE_TYPE_MASTER_KEYBOARD;
      d.attachment = it.data->attachment;
      devices_[it.data->deviceid] = std::move(d);
    }
    free(r);
  }

  const Device* device(uint16_t id) {
    if (!devices_.count(id)) read_devices();
    auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : &it->second;
  }

  void on_press(const xcb_input_raw_button_press_event_t* ev) {
    Press p;
    p.at = std::chrono::steady_clock::now();
    p.button = ev->detail;
    p.source = ev->sourceid;
    // Selected for the masters, the event names the master; should a server name the slave, its
    // master is the one it is attached to.
    const Device* d = device(ev->deviceid);
    p.master = d && !d->master ? d->attachment : ev->deviceid;
    if (xcb_input_xi_query_pointer_reply_t* q =
            xcb_input_xi_query_pointer_reply(c_, xcb_input_xi_query_pointer(c_, root_, p.master), nullptr)) {
      p.x = q->root_x >> 16;
      p.y = q->root_y >> 16;
      p.placed = true;
      p.window = title_of_top_level(q->child);
      free(q);
    }
    if (const Device* m = device(p.master)) p.master_name = m->name;
    if (const Device* s = device(p.source)) p.source_name = s->name;
    std::lock_guard lock(mutex_);
    presses_.push_back(std::move(p));
  }

  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::string_view(name).size()), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    free(r);
    return a;
  }

  // The window's child of the root: itself, or the frame the window manager put it in.
  xcb_window_t top_level_of(xcb_window_t w) {
    for (int depth = 0; depth < 16 && w != XCB_NONE; ++depth) {
      xcb_query_tree_reply_t* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
      if (!t) return XCB_NONE;
      const xcb_window_t parent = t->parent;
      free(t);
      if (parent == root_) return w;
      w = parent;
    }
    return XCB_NONE;
  }

  // The title of the managed window whose top level (frame) is `top`.
  std::string title_of_top_level(xcb_window_t top) {
    if (top == XCB_NONE) return {};
    std::string title;
    xcb_get_property_reply_t* list = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, client_list_, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (list && list->format == 32) {
      const auto* ws = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
      const int n = xcb_get_property_value_length(list) / 4;
      for (int i = 0; i < n; ++i) {
        if (top_level_of(ws[i]) != top) continue;
        xcb_get_property_reply_t* name =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, ws[i], net_wm_name_, utf8_, 0, 1024), nullptr);
        if (name) {
          title.assign(static_cast<const char*>(xcb_get_property_value(name)),
                       static_cast<size_t>(xcb_get_property_value_length(name)));
        }
        free(name);
        if (title.empty()) {
          name = xcb_get_property_reply(
              c_, xcb_get_property(c_, 0, ws[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1024), nullptr);
          if (name) {
            title.assign(static_cast<const char*>(xcb_get_property_value(name)),
                         static_cast<size_t>(xcb_get_property_value_length(name)));
          }
          free(name);
        }
        break;
      }
    }
    free(list);
    return title;
  }

  void run() {
    for (;;) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        if ((ev->response_type & 0x7f) == XCB_GE_GENERIC) {
          const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(ev);
          if (ge->extension == xi_opcode_ && ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
            on_press(reinterpret_cast<const xcb_input_raw_button_press_event_t*>(ev));
          }
        }
        free(ev);
      }
      if (xcb_connection_has_error(c_)) return;
      pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, 1000) < 0) continue;
      if (fds[1].revents & POLLIN) return;
    }
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  uint8_t xi_opcode_ = 0;
  xcb_atom_t client_list_ = XCB_NONE, net_wm_name_ = XCB_NONE, utf8_ = XCB_NONE;
  int wake_ = -1;
  std::thread thread_;
  std::map<uint16_t, Device> devices_;
  mutable std::mutex mutex_;
  std::vector<Press> presses_;
  std::string error_;
};

}  // namespace orvela::desktop_test
