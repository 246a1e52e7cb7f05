// What the tests against real programs (programs nobody here wrote) use besides the driver: the
// program started with a private home, its X windows moved and resized through the window manager,
// a window that covers part of the screen and counts the presses it gets, and a watch that reads,
// over and over while a replay runs, the screen rectangles of the controls its clicks must hit, as
// the application itself reports them over AT-SPI (through the project's accessibility facility).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/accessibility.h"

extern char** environ;

namespace orvela::desktop_test {

using platform::Element;
using platform::ElementNode;
using platform::Rect;

inline std::string rect_text(const Rect& r) {
  return "[" + std::to_string(r.left) + ", " + std::to_string(r.top) + " .. " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

inline bool inside(const Rect& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

inline int centre_x(const Rect& r) { return static_cast<int>(r.left + (r.right - r.left) / 2); }
inline int centre_y(const Rect& r) { return static_cast<int>(r.top + (r.bottom - r.top) / 2); }

// A program of the system, started in the test's X session with a home of its own (HOME and the
// XDG folders below it, settings in memory), its output in a file. Stopped by its process id.
class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { stop(); }

  bool start(const std::vector<std::string>& argv, const std::filesystem::path& home,
             const std::filesystem::path& output) {
    std::error_code ec;
    for (const char* sub : {".config", ".local/share", ".cache", ".local/state"}) {
      std::filesystem::create_directories(home / sub, ec);
    }
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["XDG_DATA_HOME"] = (home / ".local/share").string();
    env["XDG_CACHE_HOME"] = (home / ".cache").string();
    env["XDG_STATE_HOME"] = (home / ".local/state").string();
    env["GSETTINGS_BACKEND"] = "memory";
    env["GDK_BACKEND"] = "x11";
    env["LANG"] = "C.UTF-8";
    env["LC_ALL"] = "C.UTF-8";
    env["LANGUAGE"] = "C";
    env.erase("NO_AT_BRIDGE");
    env.erase("GTK_MODULES");
    std::vector<std::string> entries;
    for (auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : entries) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&fa, home.c_str());
    const int rc = ::posix_spawnp(&pid_, cargv[0], &fa, nullptr, cargv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = 0;
    return rc == 0;
  }

  pid_t pid() const { return pid_; }

  // Waits for the program to end by itself; its exit code, or none after the time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_;
  }

  // Ends the program: asked to end, then killed after two seconds.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(2))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
  std::optional<int> exit_;
};

// Top-level windows through the window manager's standard properties, on a connection of its own.
class XWindows {
 public:
  XWindows() {
    c_ = xcb_connect(nullptr, nullptr);
    if (c_ && !xcb_connection_has_error(c_)) root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~XWindows() {
    if (c_) xcb_disconnect(c_);
  }
  XWindows(const XWindows&) = delete;
  XWindows& operator=(const XWindows&) = delete;

  bool ok() const { return root_ != XCB_NONE; }
  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return root_; }

  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    free(r);
    return a;
  }

  // The managed windows (the window manager's client list) of a process, by _NET_WM_PID.
  std::vector<xcb_window_t> windows_of(pid_t pid) {
    std::vector<xcb_window_t> out;
    for (xcb_window_t w : cardinals(root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
      const std::vector<uint32_t> p = cardinals(w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
      if (!p.empty() && static_cast<pid_t>(p[0]) == pid) out.push_back(w);
    }
    return out;
  }

  // Waits (real time) for a managed window of the process; none after the time-out.
  std::optional<xcb_window_t> wait_window_of(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::vector<xcb_window_t> ws = windows_of(pid);
      if (!ws.empty()) return ws.front();
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // A window's client area on the screen.
  std::optional<Rect> rect(xcb_window_t w) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    if (!g) return std::nullopt;
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr);
    std::optional<Rect> r;
    if (t) r = Rect{t->dst_x, t->dst_y, t->dst_x + g->width, t->dst_y + g->height};
    free(t);
    free(g);
    return r;
  }

  // Asks the window manager to move (and, with a size, resize) a window: _NET_MOVERESIZE_WINDOW,
  // as a pager would. Then waits until the client area has its new place (and size).
  bool move_resize(xcb_window_t w, int x, int y, std::optional<std::pair<int, int>> size = std::nullopt) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom("_NET_MOVERESIZE_WINDOW");
    // Gravity: static (the client area's corner is the point); x and y, and the size when given;
    // sent by a pager (source 2).
    ev.data.data32[0] = 10u | (1u << 8) | (1u << 9) | (size ? (1u << 10) | (1u << 11) : 0u) | (2u << 12);
    ev.data.data32[1] = static_cast<uint32_t>(x);
    ev.data.data32[2] = static_cast<uint32_t>(y);
    ev.data.data32[3] = size ? static_cast<uint32_t>(size->first) : 0;
    ev.data.data32[4] = size ? static_cast<uint32_t>(size->second) : 0;
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      const std::optional<Rect> r = rect(w);
      if (r && std::abs(r->left - x) <= 2 && std::abs(r->top - y) <= 2 &&
          (!size || (r->right - r->left == size->first && r->bottom - r->top == size->second))) {
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The open pop-up window (mapped, override-redirect: no window manager places it) of that size,
  // topmost first; none when there is none.
  std::optional<Rect> open_popup(int width, int height) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (!tree) return std::nullopt;
    std::optional<Rect> out;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && !out; --i) {
      xcb_get_window_attributes_reply_t* a =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
      const bool popup = a && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE;
      free(a);
      if (!popup) continue;
      const std::optional<Rect> r = rect(children[i]);
      if (r && r->right - r->left == width && r->bottom - r->top == height) out = r;
    }
    free(tree);
    return out;
  }

  // Asks the window manager to close a window (_NET_CLOSE_WINDOW, as a pager would): the program
  // is told as by its close button.
  void close(xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom("_NET_CLOSE_WINDOW");
    ev.data.data32[0] = XCB_CURRENT_TIME;
    ev.data.data32[1] = 2;
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }

  // Puts the core pointer somewhere (a warp: no press, nothing any window counts as a click).
  void warp_core_pointer(int x, int y) {
    xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, static_cast<int16_t>(x), static_cast<int16_t>(y));
    xcb_flush(c_);
  }

  // The mean colour of a rectangle of the screen as "r,g,b" (each 0-255), as the screen shows it
  // now; empty when it cannot be read.
  std::string mean_colour(const Rect& r) {
    const int w = static_cast<int>(r.right - r.left), h = static_cast<int>(r.bottom - r.top);
    if (w <= 0 || h <= 0) return {};
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(r.left),
                      static_cast<int16_t>(r.top), static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u),
        nullptr);
    if (!img) return {};
    const uint8_t* data = xcb_get_image_data(img);
    const int length = xcb_get_image_data_length(img);
    std::string out;
    if (img->depth == 24 && length >= w * h * 4) {
      // 32 bits a pixel, blue green red, rows without padding at this width.
      uint64_t sum[3] = {0, 0, 0};
      for (int i = 0; i < w * h; ++i) {
        for (int c = 0; c < 3; ++c) sum[c] += data[i * 4 + 2 - c];
      }
      const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
      out = std::to_string(sum[0] / n) + "," + std::to_string(sum[1] / n) + "," + std::to_string(sum[2] / n);
    }
    free(img);
    return out;
  }

  // The window's title (_NET_WM_NAME).
  std::string title(xcb_window_t w) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 1024), nullptr);
    std::string t;
    if (r)
      t.assign(static_cast<const char*>(xcb_get_property_value(r)),
               static_cast<size_t>(xcb_get_property_value_length(r)));
    free(r);
    return t;
  }

 private:
  std::vector<uint32_t> cardinals(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    std::vector<uint32_t> out;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, prop, type, 0, 4096), nullptr);
    if (r && r->format == 32) {
      const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    free(r);
    return out;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
};

// A plain managed window of another client ("Cover") at a given place on top of the others, which
// counts the button presses it receives: a press on it is a press that missed its application.
class CoverWindow {
 public:
  bool show(const Rect& where) {
    c_ = xcb_connect(nullptr, nullptr);
    if (!c_ || xcb_connection_has_error(c_)) return false;
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    w_ = xcb_generate_id(c_);
    const uint32_t values[] = {s->black_pixel, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w_, s->root, static_cast<int16_t>(where.left),
                      static_cast<int16_t>(where.top), static_cast<uint16_t>(where.right - where.left),
                      static_cast<uint16_t>(where.bottom - where.top), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const char title[] = "Cover";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1,
                        title);
    // Placed where the program says (USPosition and USSize), not where the window manager likes.
    uint32_t hints[18] = {};
    hints[0] = 1u | 2u;
    hints[1] = static_cast<uint32_t>(where.left);
    hints[2] = static_cast<uint32_t>(where.top);
    hints[3] = static_cast<uint32_t>(where.right - where.left);
    hints[4] = static_cast<uint32_t>(where.bottom - where.top);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    xcb_map_window(c_, w_);
    xcb_flush(c_);
    return true;
  }
  ~CoverWindow() {
    if (c_) xcb_disconnect(c_);
  }
  xcb_window_t window() const { return w_; }

  // The presses it got so far.
  int presses() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
      if ((ev->response_type & 0x7f) == XCB_BUTTON_PRESS) ++presses_;
      free(ev);
    }
    return presses_;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t w_ = XCB_NONE;
  int presses_ = 0;
};

// Elements of a tree.
inline void each_element(const ElementNode& n, const std::function<void(const ElementNode&, int)>& f,
                         int depth = 0) {
  f(n, depth);
  for (const ElementNode& c : n.children) each_element(c, f, depth + 1);
}

// The tree as text, one element a line, for messages.
inline std::string tree_text(const ElementNode& n) {
  std::string out;
  each_element(n, [&](const ElementNode& e, int depth) {
    out += std::string(static_cast<size_t>(depth) * 2, ' ') +
           std::string(platform::control_type_name(e.element.control_type)) + " \"" + e.element.name + "\"" +
           (e.element.label.empty() ? "" : " label \"" + e.element.label + "\"") + " " +
           rect_text(e.element.rect) + "\n";
  });
  return out;
}

// The elements of a type in tree order that have a size on the screen.
inline std::vector<Element> elements_of_type(const ElementNode& n, int32_t type) {
  std::vector<Element> out;
  each_element(n, [&](const ElementNode& e, int) {
    if (e.element.control_type == type && e.element.rect.right > e.element.rect.left &&
        e.element.rect.bottom > e.element.rect.top) {
      out.push_back(e.element);
    }
  });
  return out;
}

inline std::optional<Element> element_named(const ElementNode& n, int32_t type, const std::string& name) {
  std::optional<Element> found;
  each_element(n, [&](const ElementNode& e, int) {
    if (!found && e.element.control_type == type && e.element.name == name &&
        e.element.rect.right > e.element.rect.left) {
      found = e.element;
    }
  });
  return found;
}

// Moves every rectangle of a tree by (dx, dy).
inline void shift_tree(ElementNode& n, int dx, int dy) {
  n.element.rect = Rect{n.element.rect.left + dx, n.element.rect.top + dy, n.element.rect.right + dx,
                        n.element.rect.bottom + dy};
  for (ElementNode& c : n.children) shift_tree(c, dx, dy);
}

// The top-level windows of a process with their whole trees, as the accessibility facility reads
// them now. A toolkit that reports positions relative to its window (GTK 4) answers a window at
// (0, 0) wherever it is: when the facility passes such positions on, and the process has a window
// of that title elsewhere on the screen, the tree is moved by that window's place (once per
// window, with a note on standard output), so that the rectangles are the screen's.
inline std::vector<ElementNode> window_trees(platform::Accessibility& accessibility, pid_t pid,
                                             XWindows* x = nullptr) {
  std::vector<ElementNode> out;
  Result<std::vector<Element>> tops = accessibility.top_level_elements();
  if (!tops.ok()) return out;
  for (const Element& top : tops.value()) {
    if (top.process_id != static_cast<uint32_t>(pid)) continue;
    Found<ElementNode> tree = top.native_window != 0
                                  ? accessibility.window_element(top.native_window, platform::kWholeTree)
                                  : accessibility.element_tree(top.ref, platform::kWholeTree);
    if (!tree.found()) continue;
    ElementNode& t = tree.value();
    if (x && t.element.rect.left == 0 && t.element.rect.top == 0) {
      for (xcb_window_t w : x->windows_of(pid)) {
        const std::optional<Rect> at = x->rect(w);
        if (!at || x->title(w) != t.element.name || (at->left == 0 && at->top == 0)) continue;
        static std::mutex noted_mutex;
        static std::vector<std::string> noted;
        {
          std::lock_guard lock(noted_mutex);
          if (std::find(noted.begin(), noted.end(), t.element.name) == noted.end()) {
            noted.push_back(t.element.name);
            std::cout << "[note] the accessibility facility placed the window \"" << t.element.name
                      << "\" at (0, 0); its X window is at (" << at->left << ", " << at->top
                      << "): its positions are moved by that" << std::endl;
          }
        }
        shift_tree(t, static_cast<int>(at->left), static_cast<int>(at->top));
        break;
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Where a control is: its rectangle on the screen and the title of its window.
struct Spot {
  Rect rect;
  std::string window;
  friend bool operator==(const Spot&, const Spot&) = default;
};

// A window title as it is compared: without the mark of unsaved changes ("*Untitled 1").
inline std::string plain_title(std::string t) {
  if (!t.empty() && t.front() == '*') t.erase(0, 1);
  return t;
}

// Finds a control in the windows of the application; none when it is not there.
using Locate = std::function<std::optional<Spot>(const std::vector<ElementNode>& windows)>;

// One control a replay's click must hit, found by `locate` in the windows of the process.
struct Target {
  std::string what;
  Locate locate;
  // The control's name as the replay's log names it when it activates the control by its name
  // alone (no place in its log line); empty: such an activation is never this target.
  std::string name = {};
};

// Reads the rectangles of the targets again and again on a thread of its own while it lives, and
// keeps each rectangle with when it was seen.
class TargetWatch {
 public:
  struct Seen {
    std::chrono::steady_clock::time_point first, last;
    Spot spot;
  };

  TargetWatch(std::shared_ptr<platform::Accessibility> accessibility, std::function<pid_t()> pid,
              std::vector<Target> targets, std::chrono::milliseconds pause = std::chrono::milliseconds(30))
      : accessibility_(std::move(accessibility)),
        pid_(std::move(pid)),
        targets_(std::move(targets)),
        seen_(targets_.size()) {
    thread_ = std::thread([this, pause] {
      while (!stop_) {
        poll();
        std::this_thread::sleep_for(pause);
      }
    });
  }
  ~TargetWatch() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // One reading of every target, now (also what the thread does).
  void poll() {
    const std::vector<ElementNode> windows = window_trees(*accessibility_, pid_(), &x_);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    ++polls_;
    if (!windows.empty()) ++polls_with_windows_;
    last_windows_ = windows;
    for (size_t i = 0; i < targets_.size(); ++i) {
      const std::optional<Spot> r = targets_[i].locate(windows);
      if (!r) continue;
      std::vector<Seen>& s = seen_[i];
      if (!s.empty() && s.back().spot == *r) {
        s.back().last = now;
      } else {
        s.push_back(Seen{now, now, *r});
      }
    }
  }

  const std::vector<Target>& targets() const { return targets_; }

  // Where target i was as last seen at or before the moment (or, when it was seen only later, as
  // first seen within half a second after it).
  std::optional<Spot> spot_at(size_t i, std::chrono::steady_clock::time_point at) const {
    std::lock_guard lock(mutex_);
    std::optional<Spot> r;
    for (const Seen& s : seen_[i]) {
      if (s.first <= at) r = s.spot;
    }
    if (!r) {
      for (const Seen& s : seen_[i]) {
        if (s.first <= at + std::chrono::milliseconds(500)) return s.spot;
      }
    }
    return r;
  }

  // Every rectangle of target i that was seen, as text.
  std::string history(size_t i) const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const Seen& s : seen_[i])
      out += (out.empty() ? "" : ", ") + rect_text(s.spot.rect) + " in \"" + s.spot.window + "\"";
    return out.empty() ? "never seen" : out;
  }

  std::string last_trees() const {
    std::lock_guard lock(mutex_);
    std::string out = "(" + std::to_string(polls_with_windows_) + " of " + std::to_string(polls_) +
                      " readings found windows of the program)\n";
    for (const ElementNode& w : last_windows_) out += tree_text(w);
    return out;
  }

 private:
  std::shared_ptr<platform::Accessibility> accessibility_;
  std::function<pid_t()> pid_;
  XWindows x_;
  std::vector<Target> targets_;
  mutable std::mutex mutex_;
  std::vector<std::vector<Seen>> seen_;
  std::vector<ElementNode> last_windows_;
  int polls_ = 0, polls_with_windows_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orvela::desktop_test
