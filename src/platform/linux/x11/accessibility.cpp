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
// one level (properties, role, states, extents, children) are sent at once and their answers
// awaited together, on a main context private to the call. All of them are bounded by the call
// time-out and a whole call by the walk time-out; an application that does not answer makes the
// call fail, never hang.
//
// Windows: the top-level windows and their stacking order come from the window manager's lists on
// the X server; a window is matched to its application's frame by process and title. That gives
// the frames their native_window; the elements inside have none (0). AT-SPI offers no clickable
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
// of every application (registered with the registry) and keeps the focused element and whether it
// is a password field, so that focused_is_password answers from memory without a round trip (it is
// asked on every key press). It fails ("not known") until the first focus event or search has
// answered, while the role of a newly focused element is being asked, and for a moment after the
// focus left an element with no other announced yet. When an application appears the focus is
// looked for again (its first focus may come before it has heard of the registration). Each element
// announced as gaining the focus is counted once its role is known (or could not be), and the
// waiters for a newer focus are woken; an element announced again while it keeps the focus is not
// counted twice.
#include <gio/gio.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/log.h"
#include "platform/linux/x11/facilities.h"
#include "platform/linux/x11/gdbus.h"

namespace orvela::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";

// Bounds on what is kept from other processes.
constexpr size_t kMaxText = 4096;          // bytes of a name, id or title
constexpr size_t kMaxChildren = 2000;      // children read under one element
constexpr size_t kMaxElements = 20000;     // elements read by one call
constexpr size_t kMaxRefs = 50000;         // references kept before the oldest are dropped
constexpr size_t kMaxPidCache = 512;
constexpr uint32_t kMaxPointDepth = 64;    // steps down from a frame to the deepest element
constexpr uint32_t kMaxTreeDepth = 256;    // levels read below an element
constexpr size_t kMaxTopWindows = 1024;

// AT-SPI roles (AtspiRole) and states (AtspiStateType) used here.
namespace role {
constexpr uint32_t kCheckBox = 7, kCheckMenuItem = 8, kColumnHeader = 10, kComboBox = 11,
                   kDialog = 16, kFiller = 20, kFrame = 23, kImage = 27, kLabel = 29, kList = 31,
                   kListItem = 32, kMenu = 33, kMenuBar = 34, kMenuItem = 35, kPageTab = 37,
                   kPageTabList = 38, kPanel = 39, kPasswordText = 40, kPopupMenu = 41,
                   kProgressBar = 42, kPushButton = 43, kRadioButton = 44, kRadioMenuItem = 45,
                   kScrollBar = 48, kScrollPane = 49, kSeparator = 50, kSlider = 51,
                   kSpinButton = 52, kStatusBar = 54, kTable = 55, kTableCell = 56, kText = 61,
                   kToggleButton = 62, kToolBar = 63, kToolTip = 64, kTree = 65, kTreeTable = 66,
                   kWindow = 69, kHeader = 71, kParagraph = 73, kEntry = 79,
                   kDocumentFrame = 82, kHeading = 83, kSection = 85, kForm = 87, kLink = 88,
                   kTableRow = 90, kTreeItem = 91, kDocumentSpreadsheet = 92, kDocumentEmail = 96,
                   kListBox = 98, kGrouping = 99, kTitleBar = 104, kStatic = 116,
                   kPushButtonMenu = 129;
}  // namespace role
namespace state {
constexpr uint32_t kActive = 1, kFocused = 12, kShowing = 25, kVisible = 30;
}  // namespace state

int32_t control_type_of(uint32_t r) {
  switch (r) {
    case role::kPushButton:
    case role::kToggleButton: return 50000;
    case role::kCheckBox: return 50002;
    case role::kComboBox: return 50003;
    case role::kEntry:
    case role::kText:
    case role::kPasswordText:
    case role::kSpinButton: return 50004;
    case role::kLink: return 50005;
    case role::kImage: return 50006;
    case role::kListItem: return 50007;
    case role::kList:
    case role::kListBox: return 50008;
    case role::kMenu:
    case role::kPopupMenu: return 50009;
    case role::kMenuBar: return 50010;
    case role::kMenuItem:
    case role::kCheckMenuItem:
    case role::kRadioMenuItem: return 50011;
    case role::kProgressBar: return 50012;
    case role::kRadioButton: return 50013;
    case role::kScrollBar: return 50014;
    case role::kSlider: return 50015;
    case role::kStatusBar: return 50017;
    case role::kPageTabList: return 50018;
    case role::kPageTab: return 50019;
    case role::kLabel:
    case role::kStatic:
    case role::kParagraph:
    case role::kHeading: return 50020;
    case role::kToolBar: return 50021;
    case role::kToolTip: return 50022;
    case role::kTree: return 50023;
    case role::kTreeItem: return 50024;
    case role::kGrouping:
    case role::kForm:
    case role::kSection: return 50026;
    case role::kTable:
    case role::kTreeTable: return 50028;
    case role::kTableCell: return 50029;
    case role::kDocumentFrame:
    case role::kDocumentSpreadsheet:
    case 93: case 94: case 95:  // presentation, text, web documents
    case role::kDocumentEmail: return 50030;
    case role::kPushButtonMenu: return 50031;
    case role::kFrame:
    case role::kWindow:
    case role::kDialog: return 50032;
    case role::kPanel:
    case role::kFiller:
    case role::kScrollPane: return 50033;
    case role::kHeader:
    case role::kColumnHeader: return 50034;
    case role::kTableRow: return 50029;
    case role::kTitleBar: return 50037;
    case role::kSeparator: return 50038;
    default: return 0;
  }
}

std::string bounded(const char* s) {
  if (!s) return {};
  std::string out(s, ::strnlen(s, kMaxText));
  return out;
}

// A text without the white space around it.
std::string trimmed(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The error text of one GError, bounded.
std::string gerror_text(const GError* e) {
  return e ? bounded(e->message) : std::string("unknown error");
}

bool has_state(const std::array<uint32_t, 2>& states, uint32_t s) {
  return s < 64 && (states[s / 32] >> (s % 32)) & 1u;
}

// An object on the accessibility bus.
struct ObjRef {
  std::string bus;
  std::string path;
  bool null() const { return bus.empty() || path.empty() || path == kNullPath; }
  std::string key() const { return bus + '\n' + path; }
  friend bool operator==(const ObjRef&, const ObjRef&) = default;
};

std::optional<ObjRef> obj_from(GVariant* so) {
  if (!so || !g_variant_is_of_type(so, G_VARIANT_TYPE("(so)"))) return std::nullopt;
  const char* bus = nullptr;
  const char* path = nullptr;
  g_variant_get(so, "(&s&o)", &bus, &path);
  ObjRef r{bounded(bus), bounded(path)};
  if (r.null()) return std::nullopt;
  return r;
}

// Element references: (bus name, object path) <-> id, the oldest dropped past the bound.
class RefTable {
 public:
  ElementRef id_of(const ObjRef& obj) {
    std::lock_guard lock(mu_);
    const std::string key = obj.key();
    if (auto it = by_key_.find(key); it != by_key_.end()) return it->second;
    const ElementRef id = next_++;
    by_key_.emplace(key, id);
    by_id_.emplace(id, obj);
    order_.push_back(id);
    while (order_.size() > kMaxRefs) {
      const ElementRef old = order_.front();
      order_.pop_front();
      if (auto it = by_id_.find(old); it != by_id_.end()) {
        by_key_.erase(it->second.key());
        by_id_.erase(it);
      }
    }
    return id;
  }
  std::optional<ObjRef> obj_of(ElementRef id) {
    std::lock_guard lock(mu_);
    if (auto it = by_id_.find(id); it != by_id_.end()) return it->second;
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  ElementRef next_ = 1;
  std::unordered_map<std::string, ElementRef> by_key_;
  std::unordered_map<ElementRef, ObjRef> by_id_;
  std::deque<ElementRef> order_;
};

// A GObject reference held for a scope.
template <class T>
struct GRef {
  T* p = nullptr;
  GRef() = default;
  explicit GRef(T* o) : p(o) {}
  GRef(const GRef& o) : p(o.p) { if (p) g_object_ref(p); }
  GRef& operator=(GRef o) { std::swap(p, o.p); return *this; }
  ~GRef() { if (p) g_object_unref(p); }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};
using Conn = GRef<GDBusConnection>;

struct VariantPtr {
  GVariant* v = nullptr;
  VariantPtr() = default;
  explicit VariantPtr(GVariant* x) : v(x) {}
  VariantPtr(VariantPtr&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
  VariantPtr& operator=(VariantPtr&& o) noexcept { std::swap(v, o.v); return *this; }
  ~VariantPtr() { if (v) g_variant_unref(v); }
  GVariant* get() const { return v; }
  explicit operator bool() const { return v != nullptr; }
};

// One question of a batch and its answer.
struct Call {
  ObjRef obj;
  const char* iface;
  const char* method;
  GVariant* params;  // floating or null
  const char* reply_type;
  // Whether the bus may start the service that owns the name (the accessibility bus itself; the
  // registry is always started on demand).
  bool auto_start = false;
};
struct Answer {
  VariantPtr value;
  std::string error;
  // The object or its application is gone (as opposed to a time-out or another failure).
  bool gone = false;
  // The object does not offer the interface or method.
  bool unsupported = false;
  bool timed_out = false;
  // The D-Bus name of the error, when it has one.
  std::string error_name;
  bool ok() const { return static_cast<bool>(value); }
  // The object is there and has the method but would not answer the question as asked.
  bool refused() const {
    return !ok() && !gone && !timed_out && error_name != "org.freedesktop.DBus.Error.UnknownMethod" &&
           error_name != "org.freedesktop.DBus.Error.UnknownInterface";
  }
};

// The D-Bus name of an error ("org.freedesktop.DBus.Error.UnknownObject"), empty for a local one.
std::string error_name(const GError* e) {
  if (!e) return {};
  if (g_dbus_error_is_remote_error(e)) {
    g_autofree char* name = g_dbus_error_get_remote_error(e);
    return bounded(name);
  }
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN: return "org.freedesktop.DBus.Error.ServiceUnknown";
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER: return "org.freedesktop.DBus.Error.NameHasNoOwner";
      case G_DBUS_ERROR_UNKNOWN_OBJECT: return "org.freedesktop.DBus.Error.UnknownObject";
      case G_DBUS_ERROR_UNKNOWN_METHOD: return "org.freedesktop.DBus.Error.UnknownMethod";
      case G_DBUS_ERROR_UNKNOWN_INTERFACE: return "org.freedesktop.DBus.Error.UnknownInterface";
      default: break;
    }
  }
  return {};
}

// The object or its application is gone.
bool gone_error(const std::string& name) {
  return name == "org.freedesktop.DBus.Error.UnknownObject" ||
         name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         name == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

// The object does not offer the interface or method.
bool unsupported_error(const std::string& name) {
  return name == "org.freedesktop.DBus.Error.UnknownMethod" ||
         name == "org.freedesktop.DBus.Error.UnknownInterface" ||
         name == "org.freedesktop.DBus.Error.NotSupported";
}

struct Pending {
  Answer* answer;
  size_t* left;
};

void call_done(GObject* source, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* e = nullptr;
  GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
  if (v) {
    p->answer->value = VariantPtr(v);
  } else {
    p->answer->error = gerror_text(e);
    const std::string name = error_name(e);
    p->answer->error_name = name;
    p->answer->gone = gone_error(name);
    p->answer->unsupported = unsupported_error(name);
    p->answer->timed_out = g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                           g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (p->answer->timed_out) p->answer->error = "no answer within the time-out";
    if (e) g_error_free(e);
  }
  --*p->left;
  delete p;
}

// Sends the questions at once and waits for all the answers, all of them bounded by
// `call_timeout` and by `deadline`, on a main context of their own. `stop` (when given) gives
// them up at once.
std::vector<Answer> ask_all(GDBusConnection* conn, std::vector<Call>& calls,
                            std::chrono::milliseconds call_timeout, Clock::time_point deadline,
                            GCancellable* stop) {
  std::vector<Answer> answers(calls.size());
  if (calls.empty()) return answers;
  const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left_ms.count() <= 0) {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].params) g_variant_unref(g_variant_ref_sink(calls[i].params));
      calls[i].params = nullptr;
      answers[i].timed_out = true;
      answers[i].error = "no answer within the time-out";
    }
    return answers;
  }
  const int timeout = static_cast<int>(std::clamp<int64_t>(
      std::min<int64_t>(call_timeout.count(), left_ms.count()), 1, 600000));
  GMainContext* ctx = g_main_context_new();
  GCancellable* cancel = g_cancellable_new();
  std::optional<StopLink> link(std::in_place, stop, cancel);
  g_main_context_push_thread_default(ctx);
  size_t left = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    g_dbus_connection_call(conn, c.obj.bus.c_str(), c.obj.path.c_str(), c.iface, c.method,
                           c.params, c.reply_type ? G_VARIANT_TYPE(c.reply_type) : nullptr,
                           c.auto_start || c.obj.bus == kRegistry ? G_DBUS_CALL_FLAGS_NONE
                                                                  : G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           G_MAXINT, cancel, call_done,
                           new Pending{&answers[i], &left});
    calls[i].params = nullptr;
  }
  // One time-out for all of them (a time-out of each call's own would put one more source per
  // call on the context, which every iteration looks at).
  iterate_until(ctx, cancel, std::chrono::milliseconds(timeout), [&] { return left == 0; });
  g_main_context_pop_thread_default(ctx);
  link.reset();
  g_object_unref(cancel);
  g_main_context_unref(ctx);
  return answers;
}

// What one element read gives.
struct Raw {
  ObjRef obj;
  Element element;
  std::array<uint32_t, 2> states{};
  uint32_t role = 0;
  std::vector<ObjRef> children;
  bool children_read = false;
  // The toolkit would not give the element's extents in screen coordinates.
  bool screen_refused = false;
};

// A top-level window as the X server and the window manager tell it.
struct TopWindow {
  xcb_window_t window = 0;
  uint32_t pid = 0;
  std::string title;
  Rect rect;
  // The X window itself on the screen, without the window manager's frame.
  Rect client;
  // What the toolkit draws around its window inside the X window (shadows, resize borders:
  // _GTK_FRAME_EXTENTS left, right, top, bottom), when it says.
  std::optional<std::array<int32_t, 4>> toolkit_frame;
  bool viewable = false;
};

// Where an application's positions stand: on the screen, or relative to its window (GTK 4), whose
// origin on the screen is then `origin` (none when the window is not known for certain: its
// elements have no position).
struct Placement {
  bool window_relative = false;
  std::optional<Point> origin;
};

// Whether an element is showing. A toolkit that gives positions relative to its windows (GTK 4)
// tells it only of its windows; its elements count as showing.
bool showing(const Raw& r, const Placement& place) {
  return has_state(r.states, state::kShowing) || place.window_relative;
}

class AtspiAccessibility final : public Accessibility {
 public:
  explicit AtspiAccessibility(const AccessibilityOptions& options)
      : options_(options), stop_(g_cancellable_new()) {
    focus_thread_ = std::thread([this] { focus_loop(); });
  }

  ~AtspiAccessibility() override {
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

  Found<bool> focused_is_password() override {
    std::lock_guard lock(focus_mu_);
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

  uint64_t focus_changes() override {
    std::lock_guard lock(focus_mu_);
    return focus_changes_;
  }

  bool wait_focus_change(uint64_t seen, std::chrono::milliseconds limit) override {
    std::unique_lock lock(focus_mu_);
    focus_cv_.wait_for(lock, limit, [&] { return focus_changes_ > seen || stopping_; });
    return focus_changes_ > seen;
  }

  Found<Element> element_at(Point p) override {
    const Clock::time_point deadline = Clock::now() + options_.walk_timeout;
    Result<Conn> conn = connection();
    if (!conn.ok()) return err(conn.error());
    Found<Located> at = locate(conn.value().get(), p, deadline);
    if (!at.found()) return at.failed() ? Found<Element>(err(at.error())) : Found<Element>(kNone);
    return std::move(at->raw.element);
  }

  Found<ElementIdentity> identity_at(Point p) override {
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
    Result<std::optional<std::vector<PathStep>>> path =
        path_in(conn.value().get(), at->raw.obj, at->raw.role, at->frame.obj, deadline);
    if (!path.ok()) return err(path.error());
    if (!*path) return out;  // not under the window's frame (any more)
    out.path = std::move(**path);
    out.window = at->frame.window;
    return out;
  }

  Found<ElementNode> window_element(WindowHandle window, uint32_t max_depth) override {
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

  Found<ElementNode> element_tree(ElementRef element, uint32_t max_depth) override {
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

  Found<Element> find_first(uint32_t max_depth, const ElementMatch& match) override {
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

  Result<std::vector<Element>> top_level_elements() override {
    const Clock::time_point deadline = Clock::now() + options_.walk_timeout;
    Result<Conn> conn = connection();
    if (!conn.ok()) return err(conn.error());
    Result<std::vector<TopLevel>> tops = top_levels(conn.value().get(), deadline);
    if (!tops.ok()) return err(tops.error());
    std::vector<Element> out;
    for (TopLevel& t : *tops) out.push_back(std::move(t.element));
    return out;
  }

  Found<Element> focused_element() override {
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

  Result<bool> invoke(ElementRef element) override {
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

 private:
  struct TopLevel {
    Element element;
    std::optional<ObjRef> obj;
    Placement place;
  };

  // ---- the element at a point ----

  static constexpr int32_t kImageType = 50006;

  // An element's parent (its Parent property); none for one without a parent or gone.
  Result<std::optional<ObjRef>> parent_of(GDBusConnection* conn, const ObjRef& obj, Clock::time_point deadline) {
    std::vector<Call> calls{{obj, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", kAccessible, "Parent"), "(v)"}};
    std::vector<Answer> a = ask_all(conn, calls, options_.call_timeout, deadline, stop_);
    if (a[0].timed_out) return err("the application did not answer in time (" + a[0].error + ")");
    if (!a[0].ok()) return std::optional<ObjRef>();
    GVariant* v = nullptr;
    g_variant_get(a[0].value.get(), "(v)", &v);
    std::optional<ObjRef> out = obj_from(v);
    if (v) g_variant_unref(v);
    return out;
  }

  // A control that takes a click on any part of it: what lies inside it (a button's text) is no
  // element of its own to a person.
  static bool takes_its_own_clicks(int32_t type) {
    switch (type) {
      case control_type::kButton:
      case control_type::kCheckBox:
      case control_type::kEdit:
      case control_type::kHyperlink:
      case control_type::kListItem:
      case control_type::kMenuItem:
      case control_type::kRadioButton:
      case control_type::kTabItem:
      case control_type::kSplitButton:
        return true;
      default:
        return false;
    }
  }

  struct FrameHit {
    ObjRef obj;
    WindowHandle window = 0;
    // The frame is the only one of its process and title: `window` is its window for certain.
    bool certain = false;
    Placement place;
    Element element;
  };

  struct Located {
    Raw raw;
    FrameHit frame;
  };

  // The deepest element at a screen point: down from the frame of the window there, each step
  // the child the application names at the point, else the first child showing whose extents hold
  // it (some toolkits name none where the point falls on a part of a control that is not an element
  // of its own); the frame only when nothing below it holds the point.
  Found<Located> locate(GDBusConnection* conn, Point p, Clock::time_point deadline) {
    Result<std::optional<FrameHit>> frame = frame_at(conn, p, deadline);
    if (!frame.ok()) return err(frame.error());
    if (!*frame) return kNone;
    const FrameHit& hit = **frame;
    const Placement& place = hit.place;
    if (place.window_relative && !place.origin) {
      // Positions relative to a window that is not known: nothing below the frame can be found at
      // a screen point, and the frame has no position.
      std::vector<Raw> raws{Raw{hit.obj}};
      if (Status s = read_level(conn, raws, false, deadline, place); !s.ok()) return err(s.error());
      if (raws[0].element.ref == 0) return kNone;
      return Located{std::move(raws[0]), hit};
    }
    const Point asked = place.window_relative ? Point{p.x - place.origin->x, p.y - place.origin->y} : p;
    const uint32_t coords = place.window_relative ? 1u : 0u;
    ObjRef at = hit.obj;
    int32_t at_type = control_type::kWindow;  // 0 when not known
    for (uint32_t step = 0; step < kMaxPointDepth; ++step) {
      std::vector<Call> calls{{at, kComponent, "GetAccessibleAtPoint",
                               g_variant_new("(iiu)", asked.x, asked.y, coords), "((so))"},
                              {at, kAccessible, "GetChildren", nullptr, "(a(so))"}};
      std::vector<Answer> a = ask_all(conn, calls, options_.call_timeout, deadline, stop_);
      if (a[0].timed_out || a[1].timed_out) {
        return err("the element at the point could not be read: no answer within the time-out");
      }
      // The child and its control type (0: not known).
      std::optional<std::pair<ObjRef, int32_t>> child;
      // Without an answer (gone, no component, the question refused) the children's extents tell.
      if (a[0].ok()) {
        GVariant* inner = g_variant_get_child_value(a[0].value.get(), 0);
        if (std::optional<ObjRef> c = obj_from(inner)) child.emplace(std::move(*c), 0);
        g_variant_unref(inner);
      }
      if (child && child->first == at) child.reset();
      if (!child && a[1].ok() && !takes_its_own_clicks(at_type)) {
        // The first child showing and visible whose extents hold the point.
        std::vector<Raw> kids;
        GVariant* list = g_variant_get_child_value(a[1].value.get(), 0);
        const gsize n = std::min<gsize>(g_variant_n_children(list), kMaxChildren);
        for (gsize k = 0; k < n; ++k) {
          GVariant* so = g_variant_get_child_value(list, k);
          if (std::optional<ObjRef> c = obj_from(so)) kids.push_back(Raw{std::move(*c)});
          g_variant_unref(so);
        }
        g_variant_unref(list);
        if (!kids.empty()) {
          if (Status s = read_level(conn, kids, false, deadline, place, false); !s.ok()) return err(s.error());
          for (const Raw& k : kids) {
            if (k.element.ref != 0 && showing(k, place) && has_state(k.states, state::kVisible) &&
                k.element.rect.contains(p)) {
              child.emplace(k.obj, k.element.control_type);
              break;
            }
          }
        }
      }
      if (!child) break;
      at = child->first;
      at_type = child->second;
    }
    std::vector<Raw> raws{Raw{at}};
    if (Status s = read_level(conn, raws, false, deadline, place); !s.ok()) return err(s.error());
    if (raws[0].element.ref == 0) return kNone;  // gone meanwhile
    if (at == hit.obj) raws[0].element.native_window = hit.window;
    // Text or a picture inside a button or a list's item (GTK 4 names a button's own label at its
    // points): the button or item.
    const int32_t type = raws[0].element.control_type;
    if (at != hit.obj && (type == control_type::kText || type == kImageType)) {
      Result<std::optional<ObjRef>> parent = parent_of(conn, at, deadline);
      if (!parent.ok()) return err(parent.error());
      if (*parent && **parent != hit.obj) {
        std::vector<Raw> up{Raw{**parent}};
        if (Status s = read_level(conn, up, false, deadline, place); !s.ok()) return err(s.error());
        if (up[0].element.ref != 0 && takes_its_own_clicks(up[0].element.control_type)) {
          return Located{std::move(up[0]), hit};
        }
      }
    }
    return Located{std::move(raws[0]), hit};
  }

  // The path of an element from a frame down, walked up by the Parent property, one round of
  // questions per level: the element's parent, its GetIndexInParent and role, and the children of
  // the element stepped up from, to check that index against the order GetChildren gives (the
  // order trees are read in; where a toolkit's index disagrees, the place in GetChildren counts).
  // None when the walk does not come to the frame within the depth bound.
  Result<std::optional<std::vector<PathStep>>> path_in(GDBusConnection* conn, const ObjRef& element,
                                                       uint32_t element_role, const ObjRef& frame,
                                                       Clock::time_point deadline) {
    using Path = std::optional<std::vector<PathStep>>;
    std::vector<PathStep> up;  // the element's step first
    ObjRef at = element;
    std::optional<ObjRef> below;  // the element stepped up from, a child of `at`
    int32_t below_said = -1;      // its GetIndexInParent
    for (uint32_t depth = 0; depth <= kMaxPointDepth; ++depth) {
      const bool top = at == frame;
      std::vector<Call> calls;
      if (!top) {
        calls.push_back({at, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kAccessible, "Parent"), "(v)"});
        calls.push_back({at, kAccessible, "GetIndexInParent", nullptr, "(i)"});
        calls.push_back({at, kAccessible, "GetRole", nullptr, "(u)"});
      }
      if (below) calls.push_back({at, kAccessible, "GetChildren", nullptr, "(a(so))"});
      std::vector<Answer> a = ask_all(conn, calls, options_.call_timeout, deadline, stop_);
      for (const Answer& x : a) {
        if (x.timed_out) return err("the application did not answer in time (" + x.error + ")");
      }
      if (below) {
        const Answer& kids = a.back();
        if (!kids.ok()) return Path();
        std::optional<uint32_t> index;
        GVariant* list = g_variant_get_child_value(kids.value.get(), 0);
        const gsize n = std::min<gsize>(g_variant_n_children(list), kMaxChildren);
        const auto child_is = [&](gsize i) {
          GVariant* so = g_variant_get_child_value(list, i);
          const bool same = obj_from(so) == below;
          g_variant_unref(so);
          return same;
        };
        if (below_said >= 0 && static_cast<gsize>(below_said) < n && child_is(static_cast<gsize>(below_said))) {
          index = static_cast<uint32_t>(below_said);
        } else {
          for (gsize i = 0; i < n && !index; ++i) {
            if (child_is(i)) index = static_cast<uint32_t>(i);
          }
        }
        g_variant_unref(list);
        if (!index) return Path();
        up.back().index = *index;
        up.back().siblings = static_cast<uint32_t>(n);
      }
      if (top) {
        std::reverse(up.begin(), up.end());
        return Path(std::move(up));
      }
      if (depth == kMaxPointDepth || !a[0].ok()) break;
      std::optional<ObjRef> parent;
      {
        GVariant* v = nullptr;
        g_variant_get(a[0].value.get(), "(v)", &v);
        parent = obj_from(v);
        if (v) g_variant_unref(v);
      }
      if (!parent) break;
      uint32_t role = depth == 0 ? element_role : 0;
      if (a[2].ok()) g_variant_get(a[2].value.get(), "(u)", &role);
      below_said = -1;
      if (a[1].ok()) g_variant_get(a[1].value.get(), "(i)", &below_said);
      up.push_back({control_type_of(role), 0});
      below = std::move(at);
      at = std::move(*parent);
    }
    return Path();
  }

  // ---- the bus ----

  static void log_once(const std::string& text) {
    static std::atomic<bool> logged{false};
    log_line_once(logged, "Accessibility: " + text);
  }

  // The address of the accessibility bus: org.a11y.Bus on the session bus, else the root
  // window's AT_SPI_BUS property.
  Result<std::string> bus_address() {
    std::string why;
    GError* e = nullptr;
    g_autofree char* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (session) {
      Result<GDBusConnection*> opened = connect_bounded(session, options_.call_timeout, stop_);
      GDBusConnection* c = opened.ok() ? opened.value() : nullptr;
      if (!opened.ok()) why = "no session bus: " + opened.error();
      if (c) {
        // The session bus starts the accessibility bus on demand, which may take a moment.
        std::vector<Call> calls{{ObjRef{"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus",
                                 "GetAddress", nullptr, "(s)", true}};
        std::vector<Answer> a = ask_all(c, calls, options_.walk_timeout,
                                        Clock::now() + options_.walk_timeout, stop_);
        g_dbus_connection_close(c, nullptr, nullptr, nullptr);
        g_object_unref(c);
        if (a[0].ok()) {
          const char* addr = nullptr;
          g_variant_get(a[0].value.get(), "(&s)", &addr);
          std::string out = bounded(addr);
          if (!out.empty()) return out;
          why = "the session bus gave no accessibility bus address";
        } else {
          why = "no accessibility bus on the session bus: " + a[0].error;
        }
      }
    }
    if (e) {
      why = "no session bus: " + gerror_text(e);
      g_error_free(e);
    }
    if (std::shared_ptr<Connection> x = x_connection()) {
      std::string addr = x->property_bytes(x->root(), x->atom("AT_SPI_BUS"), XCB_ATOM_STRING, 4096);
      if (!addr.empty()) return addr;
    }
    return err(why.empty() ? "no accessibility bus" : why);
  }

  // The connection to the accessibility bus, made on first use and again once it has closed.
  Result<Conn> connection() {
    std::lock_guard lock(bus_mu_);
    if (bus_.get() && !g_dbus_connection_is_closed(bus_.get())) return bus_;
    const Clock::time_point now = Clock::now();
    if (!bus_error_text_.empty() && now - last_attempt_ < options_.reconnect_interval) {
      return err(bus_error_text_);
    }
    last_attempt_ = now;
    bus_ = Conn();
    Result<std::string> addr = bus_address();
    if (!addr.ok()) return fail_bus(addr.error());
    Result<GDBusConnection*> opened = connect_bounded(*addr, options_.call_timeout, stop_);
    if (!opened.ok()) return fail_bus("the accessibility bus cannot be reached: " + opened.error());
    GDBusConnection* c = opened.value();
    g_dbus_connection_set_exit_on_close(c, FALSE);
    bus_ = Conn(c);
    bus_error_text_.clear();
    ++bus_generation_;
    return bus_;
  }

  Error fail_bus(const std::string& why) {
    bus_error_text_ = "accessibility is not available: " + why;
    log_once(bus_error_text_);
    return err(bus_error_text_);
  }

  // ---- the X side: top-level windows, topmost first ----

  std::shared_ptr<Connection> x_connection() {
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
  std::vector<TopWindow> describe(Connection& x, const std::vector<uint32_t>& windows) {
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

  std::optional<TopWindow> x_window(xcb_window_t w) {
    std::shared_ptr<Connection> x = x_connection();
    if (!x || w == 0) return std::nullopt;
    std::vector<TopWindow> one = describe(*x, {w});
    if (one.empty()) return std::nullopt;
    return std::move(one[0]);
  }

  // The window of a top-level element: the topmost window of the same process and title; 0 when
  // none matches.
  WindowHandle window_of(const Element& e) {
    if (e.control_type != control_type::kWindow) return 0;
    for (const TopWindow& w : x_top_windows()) {
      if (w.pid == e.process_id && w.title == e.name) return w.window;
    }
    return 0;
  }

  // The session's top-level windows, topmost first (the window manager's stacking list; without
  // a window manager the root's mapped children).
  std::vector<TopWindow> x_top_windows() {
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

  // ---- reading elements ----

  uint32_t pid_of(GDBusConnection* conn, const std::string& bus, Clock::time_point deadline) {
    {
      std::lock_guard lock(pid_mu_);
      if (auto it = pids_.find(bus); it != pids_.end()) return it->second;
    }
    std::vector<Call> calls{{ObjRef{"org.freedesktop.DBus", "/org/freedesktop/DBus"},
                             "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                             g_variant_new("(s)", bus.c_str()), "(u)"}};
    std::vector<Answer> a = ask_all(conn, calls, options_.call_timeout, deadline, stop_);
    if (!a[0].ok()) return 0;
    uint32_t pid = 0;
    g_variant_get(a[0].value.get(), "(u)", &pid);
    std::lock_guard lock(pid_mu_);
    if (pids_.size() >= kMaxPidCache) pids_.clear();
    pids_[bus] = pid;
    return pid;
  }

  // Reads the elements of one level at once (and their children's references when asked).
  // Fails when an application does not answer in time; an element that is gone is left empty.
  // Positions are asked as `place` says; labels are read for the elements without a name when
  // `labels` is set.
  Status read_level(GDBusConnection* conn, std::vector<Raw>& raws, bool children,
                    Clock::time_point deadline, const Placement& place = {}, bool labels = true) {
    constexpr size_t kPer = 5;
    std::vector<Call> calls;
    calls.reserve(raws.size() * kPer);
    for (const Raw& r : raws) {
      calls.push_back({r.obj, "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", kAccessible), "(a{sv})"});
      calls.push_back({r.obj, kAccessible, "GetRole", nullptr, "(u)"});
      calls.push_back({r.obj, kAccessible, "GetState", nullptr, "(au)"});
      calls.push_back({r.obj, kComponent, "GetExtents",
                       g_variant_new("(u)", place.window_relative ? 1u : 0u), "((iiii))"});
      if (children) calls.push_back({r.obj, kAccessible, "GetChildren", nullptr, "(a(so))"});
    }
    std::vector<Answer> a = ask_all(conn, calls, options_.call_timeout, deadline, stop_);
    const size_t per = children ? kPer : kPer - 1;
    for (size_t i = 0; i < raws.size(); ++i) {
      Raw& r = raws[i];
      Answer* an = &a[i * per];
      for (size_t k = 0; k < per; ++k) {
        if (an[k].timed_out) {
          return err("the application did not answer in time (" + an[k].error + ")");
        }
      }
      if (!an[0].ok() && !an[1].ok()) {
        if (an[0].gone || an[1].gone || an[1].unsupported) continue;  // gone: left empty
        return err("the element could not be read: " + an[1].error);
      }
      Element& e = r.element;
      e.ref = refs_.id_of(r.obj);
      if (an[0].ok()) {
        GVariant* dict = g_variant_get_child_value(an[0].value.get(), 0);
        const char* s = nullptr;
        if (g_variant_lookup(dict, "Name", "&s", &s)) e.name = bounded(s);
        if (g_variant_lookup(dict, "AccessibleId", "&s", &s)) e.automation_id = bounded(s);
        if (e.automation_id.empty()) {
          if (GVariant* attrs = g_variant_lookup_value(dict, "Attributes", G_VARIANT_TYPE("a{ss}"))) {
            if (g_variant_lookup(attrs, "id", "&s", &s)) e.automation_id = bounded(s);
            g_variant_unref(attrs);
          }
        }
        g_variant_unref(dict);
      }
      if (an[1].ok()) g_variant_get(an[1].value.get(), "(u)", &r.role);
      if (an[2].ok()) {
        GVariant* list = g_variant_get_child_value(an[2].value.get(), 0);
        gsize n = 0;
        const uint32_t* words =
            static_cast<const uint32_t*>(g_variant_get_fixed_array(list, &n, sizeof(uint32_t)));
        for (gsize k = 0; k < std::min<gsize>(n, 2); ++k) r.states[k] = words[k];
        g_variant_unref(list);
      }
      if (an[3].ok()) {
        int32_t x = 0, y = 0, w = 0, h = 0;
        g_variant_get(an[3].value.get(), "((iiii))", &x, &y, &w, &h);
        if (place.window_relative) {
          // Moved by the window's place; no position at all when that place is not known.
          if (place.origin && w > 0 && h > 0) {
            x += place.origin->x;
            y += place.origin->y;
          } else {
            w = h = 0;
          }
        }
        if (w > 0 && h > 0) e.rect = Rect{x, y, x + w, y + h};
      } else if (!place.window_relative && an[3].refused()) {
        r.screen_refused = true;
      }
      if (children && an[4].ok()) {
        r.children_read = true;
        GVariant* list = g_variant_get_child_value(an[4].value.get(), 0);
        const gsize n = std::min<gsize>(g_variant_n_children(list), kMaxChildren);
        for (gsize k = 0; k < n; ++k) {
          GVariant* so = g_variant_get_child_value(list, k);
          if (std::optional<ObjRef> c = obj_from(so)) r.children.push_back(std::move(*c));
          g_variant_unref(so);
        }
        g_variant_unref(list);
      }
      e.control_type = control_type_of(r.role);
      e.is_password = r.role == role::kPasswordText;
      e.process_id = pid_of(conn, r.obj.bus, deadline);
      const bool visible = showing(r, place) && has_state(r.states, state::kVisible);
      if (visible && e.rect.width() > 0 && e.rect.height() > 0) {
        e.clickable_point = Point{static_cast<int32_t>(e.rect.left + e.rect.width() / 2),
                                  static_cast<int32_t>(e.rect.top + e.rect.height() / 2)};
      }
    }
    if (labels) {
      if (Status s = read_labels(conn, raws, deadline); !s.ok()) return s;
    }
    if (Clock::now() > deadline) return err("reading the elements took too long");
    return {};
  }

  // The labels of the elements read without a name of their own (panes and windows aside): the
  // name of the first element their labelled-by relation points to that has one. Two more rounds
  // at most: the relations, then the names of their targets.
  Status read_labels(GDBusConnection* conn, std::vector<Raw>& raws, Clock::time_point deadline) {
    constexpr uint32_t kLabelledBy = 2;
    constexpr size_t kMaxTargets = 4;
    std::vector<size_t> unnamed;
    std::vector<Call> calls;
    for (size_t i = 0; i < raws.size(); ++i) {
      const Element& e = raws[i].element;
      if (e.ref == 0 || !trimmed(e.name).empty() || e.control_type == control_type::kPane ||
          e.control_type == control_type::kWindow) {
        continue;
      }
      unnamed.push_back(i);
      calls.push_back({raws[i].obj, kAccessible, "GetRelationSet", nullptr, "(a(ua(so)))"});
    }
    if (calls.empty()) return {};
    std::vector<Answer> a = ask_all(conn, calls, options_.call_timeout, deadline, stop_);
    struct Target {
      size_t raw;
      ObjRef obj;
    };
    std::vector<Target> targets;
    for (size_t k = 0; k < unnamed.size(); ++k) {
      if (a[k].timed_out) return err("the application did not answer in time (" + a[k].error + ")");
      if (!a[k].ok()) continue;
      GVariant* set = g_variant_get_child_value(a[k].value.get(), 0);
      const gsize n = std::min<gsize>(g_variant_n_children(set), 64);
      size_t taken = 0;
      for (gsize j = 0; j < n && taken < kMaxTargets; ++j) {
        GVariant* rel = g_variant_get_child_value(set, j);
        uint32_t type = 0;
        GVariant* list = nullptr;
        g_variant_get(rel, "(u@a(so))", &type, &list);
        if (type == kLabelledBy) {
          const gsize m = std::min<gsize>(g_variant_n_children(list), kMaxTargets);
          for (gsize t = 0; t < m && taken < kMaxTargets; ++t) {
            GVariant* so = g_variant_get_child_value(list, t);
            if (std::optional<ObjRef> o = obj_from(so)) {
              targets.push_back({unnamed[k], std::move(*o)});
              ++taken;
            }
            g_variant_unref(so);
          }
        }
        g_variant_unref(list);
        g_variant_unref(rel);
      }
      g_variant_unref(set);
    }
    if (targets.empty()) return {};
    std::vector<Call> names;
    for (const Target& t : targets) {
      names.push_back({t.obj, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", kAccessible, "Name"), "(v)"});
    }
    std::vector<Answer> n = ask_all(conn, names, options_.call_timeout, deadline, stop_);
    for (size_t k = 0; k < targets.size(); ++k) {
      if (n[k].timed_out) return err("the application did not answer in time (" + n[k].error + ")");
      Element& e = raws[targets[k].raw].element;
      if (!n[k].ok() || !e.label.empty()) continue;
      GVariant* v = nullptr;
      g_variant_get(n[k].value.get(), "(v)", &v);
      if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
        e.label = trimmed(bounded(g_variant_get_string(v, nullptr)));
      }
      if (v) g_variant_unref(v);
    }
    return {};
  }

  // An element and the elements under it down to `max_depth` levels, read level by level.
  Found<ElementNode> read_tree(GDBusConnection* conn, const ObjRef& root, uint32_t max_depth,
                               Clock::time_point deadline, WindowHandle root_window,
                               const Placement& place = {}) {
    struct Slot {
      Raw raw;
      size_t parent;  // index in `all`, SIZE_MAX for the root
    };
    max_depth = std::min(max_depth, kMaxTreeDepth);
    std::vector<Slot> all;
    all.push_back({Raw{root}, SIZE_MAX});
    size_t level_begin = 0;
    for (uint32_t depth = 0;; ++depth) {
      const size_t level_end = all.size();
      if (level_begin == level_end) break;
      std::vector<Raw> raws;
      for (size_t i = level_begin; i < level_end; ++i) raws.push_back(std::move(all[i].raw));
      const bool children = depth < max_depth;
      if (Status s = read_level(conn, raws, children, deadline, place); !s.ok()) return err(s.error());
      for (size_t i = level_begin; i < level_end; ++i) all[i].raw = std::move(raws[i - level_begin]);
      if (all[0].raw.element.ref == 0) return kNone;  // the root is gone
      if (!children) break;
      for (size_t i = level_begin; i < level_end; ++i) {
        if (all[i].raw.element.ref == 0) continue;
        for (const ObjRef& c : all[i].raw.children) {
          if (all.size() >= kMaxElements) break;
          all.push_back({Raw{c}, i});
        }
      }
      level_begin = level_end;
    }
    all[0].raw.element.native_window = root_window;
    // The nodes from the last read up: an element's children all come after it, so each node is
    // whole when it is moved into its parent (its children gathered last-first, then turned).
    std::vector<ElementNode> nodes(all.size());
    for (size_t i = 0; i < all.size(); ++i) nodes[i].element = std::move(all[i].raw.element);
    for (size_t i = all.size(); i-- > 1;) {
      if (nodes[i].element.ref == 0) continue;  // gone meanwhile
      std::reverse(nodes[i].children.begin(), nodes[i].children.end());
      nodes[all[i].parent].children.push_back(std::move(nodes[i]));
    }
    std::reverse(nodes[0].children.begin(), nodes[0].children.end());
    return std::move(nodes[0]);
  }

  // The first element of the tree in pre-order for which `match` is true.
  static const Element* first_match(const ElementNode& root, const ElementMatch& match) {
    std::vector<const ElementNode*> stack{&root};
    while (!stack.empty()) {
      const ElementNode* n = stack.back();
      stack.pop_back();
      if (match(n->element)) return &n->element;
      for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(&*it);
    }
    return nullptr;
  }


  // The applications' top-level frames, read (without children), and the processes of the
  // applications that did not answer in time.
  struct Frames {
    std::vector<Raw> frames;
    std::vector<uint32_t> silent;
    std::string silent_error;
    // Fails when the process's application did not answer.
    Status check(uint32_t pid) const {
      if (pid != 0 && std::find(silent.begin(), silent.end(), pid) != silent.end()) {
        return err("the application did not answer in time (" + silent_error + ")");
      }
      return {};
    }
  };
  Result<Frames> frames(GDBusConnection* conn, Clock::time_point deadline) {
    Frames result;
    std::vector<Raw> apps{Raw{ObjRef{kRegistry, kRootPath}}};
    std::vector<Call> calls{{apps[0].obj, kAccessible, "GetChildren", nullptr, "(a(so))"}};
    std::vector<Answer> a = ask_all(conn, calls, options_.call_timeout, deadline, stop_);
    if (!a[0].ok()) return err("the applications could not be listed: " + a[0].error);
    std::vector<ObjRef> app_roots;
    {
      GVariant* list = g_variant_get_child_value(a[0].value.get(), 0);
      const gsize n = std::min<gsize>(g_variant_n_children(list), kMaxChildren);
      for (gsize k = 0; k < n; ++k) {
        GVariant* so = g_variant_get_child_value(list, k);
        if (std::optional<ObjRef> c = obj_from(so)) app_roots.push_back(std::move(*c));
        g_variant_unref(so);
      }
      g_variant_unref(list);
    }
    std::vector<Call> kids;
    for (const ObjRef& app : app_roots) {
      kids.push_back({app, kAccessible, "GetChildren", nullptr, "(a(so))"});
    }
    std::vector<Answer> ka = ask_all(conn, kids, options_.call_timeout, deadline, stop_);
    std::vector<Raw> out;
    for (size_t i = 0; i < ka.size(); ++i) {
      if (!ka[i].ok()) {
        // A hung or gone application is passed over (a hung one noted).
        if (ka[i].timed_out) {
          result.silent.push_back(pid_of(conn, app_roots[i].bus, deadline));
          result.silent_error = ka[i].error;
        }
        continue;
      }
      GVariant* list = g_variant_get_child_value(ka[i].value.get(), 0);
      const gsize n = std::min<gsize>(g_variant_n_children(list), kMaxChildren);
      for (gsize k = 0; k < n; ++k) {
        GVariant* so = g_variant_get_child_value(list, k);
        if (std::optional<ObjRef> c = obj_from(so)) out.push_back(Raw{std::move(*c)});
        g_variant_unref(so);
      }
      g_variant_unref(list);
    }
    // All frames at once; when an application does not answer, again application by application,
    // so that only the frames of the one that does not answer are left out.
    {
      std::vector<Raw> all = out;
      if (read_level(conn, all, false, deadline, {}, false).ok()) {
        for (Raw& r : all) {
          if (r.element.ref != 0) result.frames.push_back(std::move(r));
        }
        return result;
      }
    }
    std::map<std::string, std::vector<Raw>> by_bus;
    std::vector<std::string> order;
    for (Raw& r : out) {
      if (by_bus.find(r.obj.bus) == by_bus.end()) order.push_back(r.obj.bus);
      by_bus[r.obj.bus].push_back(std::move(r));
    }
    for (const std::string& bus : order) {
      std::vector<Raw>& raws = by_bus[bus];
      if (Status s = read_level(conn, raws, false, deadline, {}, false); !s.ok()) {
        result.silent.push_back(pid_of(conn, bus, deadline));
        result.silent_error = s.error();
        continue;
      }
      for (Raw& r : raws) {
        if (r.element.ref != 0) result.frames.push_back(std::move(r));
      }
    }
    return result;
  }

  // The top-level elements, topmost first: the windows of the session matched to their frames
  // (by process and title); without a window list, the frames that are showing.
  Result<std::vector<TopLevel>> top_levels(GDBusConnection* conn, Clock::time_point deadline) {
    Result<Frames> all = frames(conn, deadline);
    if (!all.ok()) return err(all.error());
    std::vector<Raw>* fr = &all->frames;
    std::vector<TopWindow> windows = x_top_windows();
    std::vector<TopLevel> out;
    std::vector<bool> used(fr->size(), false);
    if (windows.empty()) {
      for (Raw& r : *fr) {
        if (!has_state(r.states, state::kShowing)) continue;
        Result<Placement> place = placement_of(conn, r, nullptr, false, deadline);
        if (!place.ok()) return err(place.error());
        TopLevel t{r.element, r.obj, *place};
        placed(t.element, t.place);
        out.push_back(std::move(t));
      }
      return out;
    }
    for (const TopWindow& w : windows) {
      TopLevel t;
      size_t candidates = 0;
      for (const Raw& r : *fr) candidates += r.element.process_id == w.pid && r.element.name == w.title;
      for (size_t i = 0; i < fr->size(); ++i) {
        Raw& r = (*fr)[i];
        if (used[i] || r.element.process_id != w.pid || r.element.name != w.title) continue;
        used[i] = true;
        t.element = r.element;
        t.obj = r.obj;
        Result<Placement> place = placement_of(conn, r, &w, candidates == 1, deadline);
        if (!place.ok()) return err(place.error());
        t.place = *place;
        placed(t.element, t.place);
        break;
      }
      if (!t.obj) {
        // A window without an accessible frame still stands for itself.
        t.element.name = w.title;
        t.element.control_type = control_type::kWindow;
        t.element.rect = w.rect;
        t.element.process_id = w.pid;
      }
      t.element.native_window = w.window;
      out.push_back(std::move(t));
    }
    return out;
  }

  // The frame of a top-level window (same process, same title) and where its positions stand.
  Result<std::optional<std::pair<ObjRef, Placement>>> frame_of(GDBusConnection* conn, const TopWindow& w,
                                                               Clock::time_point deadline) {
    using Out = std::optional<std::pair<ObjRef, Placement>>;
    Result<Frames> fr = frames(conn, deadline);
    if (!fr.ok()) return err(fr.error());
    if (Status s = fr->check(w.pid); !s.ok()) return err(s.error());
    const Raw* best = nullptr;
    size_t candidates = 0;
    for (const Raw& r : fr->frames) {
      if (r.element.process_id != w.pid || r.element.name != w.title) continue;
      ++candidates;
      if (!best || has_state(r.states, state::kShowing)) best = &r;
    }
    if (!best) return Out();
    Result<Placement> place = placement_of(conn, *best, &w, candidates == 1, deadline);
    if (!place.ok()) return err(place.error());
    return Out(std::pair<ObjRef, Placement>(best->obj, *place));
  }

  // Where the positions of an element stand when its window is not known: none at all when its
  // application gives them relative to its windows (its windows looked at first when the
  // application has not been seen yet).
  Placement unplaced(GDBusConnection* conn, const ObjRef& obj, Clock::time_point deadline) {
    const auto known = [&]() -> std::optional<bool> {
      std::lock_guard lock(pid_mu_);
      if (auto it = relative_buses_.find(obj.bus); it != relative_buses_.end()) return it->second;
      return std::nullopt;
    };
    std::optional<bool> relative = known();
    if (!relative) {
      (void)top_levels(conn, deadline);
      relative = known();
    }
    Placement out;
    out.window_relative = relative.value_or(false);
    return out;
  }

  // A frame's element read in screen coordinates, placed as its positions stand.
  static void placed(Element& e, const Placement& place) {
    if (!place.window_relative) return;
    if (!place.origin || e.rect.width() <= 0 || e.rect.height() <= 0) {
      e.rect = Rect{};
      e.clickable_point.reset();
      return;
    }
    const Point o = *place.origin;
    e.rect = Rect{e.rect.left + o.x, e.rect.top + o.y, e.rect.right + o.x, e.rect.bottom + o.y};
    if (e.clickable_point) e.clickable_point = Point{e.clickable_point->x + o.x, e.clickable_point->y + o.y};
  }

  // The frame under a point: the topmost window there matched to its frame; without a window
  // list, the showing frame whose extents hold the point (the active one first).
  Result<std::optional<FrameHit>> frame_at(GDBusConnection* conn, Point p, Clock::time_point deadline) {
    const auto inside = [&](const Rect& r) {
      return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
    };
    std::vector<TopWindow> windows = x_top_windows();
    const TopWindow* hit = nullptr;
    for (const TopWindow& w : windows) {
      if (w.viewable && inside(w.rect)) {
        hit = &w;
        break;
      }
    }
    if (!windows.empty() && !hit) return std::optional<FrameHit>();
    Result<Frames> fr = frames(conn, deadline);
    if (!fr.ok()) return err(fr.error());
    if (hit) {
      if (Status s = fr->check(hit->pid); !s.ok()) return err(s.error());
    }
    const Raw* best = nullptr;
    size_t candidates = 0;
    for (const Raw& r : fr->frames) {
      if (hit) {
        if (r.element.process_id != hit->pid || r.element.name != hit->title) continue;
      } else if (r.screen_refused || !has_state(r.states, state::kShowing) || !inside(r.element.rect)) {
        continue;
      }
      ++candidates;
      // Of several, the one whose extents hold the point, then the active one.
      const auto rank = [&](const Raw& x) {
        return (inside(x.element.rect) ? 2 : 0) + (has_state(x.states, state::kActive) ? 1 : 0);
      };
      if (!best || rank(r) > rank(*best)) best = &r;
    }
    if (!best) return std::optional<FrameHit>();
    FrameHit out{best->obj, hit ? hit->window : 0, hit && candidates == 1, {}, best->element};
    Result<Placement> place = placement_of(conn, *best, hit, out.certain, deadline);
    if (!place.ok()) return err(place.error());
    out.place = *place;
    return std::optional<FrameHit>(std::move(out));
  }

  // Where the positions of a frame's elements stand. A frame that would not give its extents on
  // the screen, or gives them at the screen's corner while its X window is elsewhere, gives them
  // relative to its window: that window's origin is the X window's place on the screen moved by
  // what the toolkit draws around its window inside the X window (_GTK_FRAME_EXTENTS when set,
  // else the X window's margin around the frame, alike on each side). Without the X window (not
  // known for certain) the elements have no position.
  Result<Placement> placement_of(GDBusConnection* conn, const Raw& frame, const TopWindow* w,
                                 bool certain, Clock::time_point deadline) {
    Placement out;
    Rect r = frame.element.rect;
    const bool cornered = w && r.left == 0 && r.top == 0 && r.width() > 0 &&
                          (w->client.left != 0 || w->client.top != 0);
    {
      // Known of the application once its frame has been seen with a window of its (else as seen
      // before).
      std::lock_guard lock(pid_mu_);
      bool& seen = relative_buses_[frame.obj.bus];
      if (frame.screen_refused || cornered) seen = true;
      out.window_relative = seen;
      if (!w && !frame.screen_refused && !seen) relative_buses_.erase(frame.obj.bus);
      if (relative_buses_.size() > kMaxPidCache) relative_buses_.clear();
    }
    if (!out.window_relative || !w || !certain) return out;
    int64_t dx = 0, dy = 0;
    if (w->toolkit_frame) {
      dx = (*w->toolkit_frame)[0];
      dy = (*w->toolkit_frame)[2];
    } else {
      if (frame.screen_refused) {
        std::vector<Call> calls{{frame.obj, kComponent, "GetExtents", g_variant_new("(u)", 1u), "((iiii))"}};
        std::vector<Answer> a = ask_all(conn, calls, options_.call_timeout, deadline, stop_);
        if (a[0].timed_out) return err("the application did not answer in time (" + a[0].error + ")");
        if (a[0].ok()) {
          int32_t x = 0, y = 0, fw = 0, fh = 0;
          g_variant_get(a[0].value.get(), "((iiii))", &x, &y, &fw, &fh);
          r = Rect{0, 0, std::max(fw, 0), std::max(fh, 0)};
        }
      }
      if (r.width() > 0 && r.width() <= w->client.width()) dx = (w->client.width() - r.width()) / 2;
      if (r.height() > 0 && r.height() <= w->client.height()) dy = (w->client.height() - r.height()) / 2;
    }
    out.origin = Point{static_cast<int32_t>(w->client.left + dx), static_cast<int32_t>(w->client.top + dy)};
    return out;
  }

  // The focused element found by a search: the active frames' trees, the element with the
  // focused state.
  Result<std::optional<ObjRef>> search_focus(GDBusConnection* conn, Clock::time_point deadline) {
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

  Status find_focused(GDBusConnection* conn, const ObjRef& root, Clock::time_point deadline,
                      std::optional<ObjRef>& found) {
    std::vector<Raw> level{Raw{root}};
    size_t count = 0;
    for (uint32_t depth = 0; depth < 64 && !level.empty(); ++depth) {
      if (Status s = read_level(conn, level, true, deadline, {}, false); !s.ok()) return s;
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

  // ---- the focus thread ----

  static void on_event(GDBusConnection*, const gchar* sender, const gchar* path,
                       const gchar* iface, const gchar* member, GVariant* params, gpointer data) {
    auto* self = static_cast<AtspiAccessibility*>(data);
    if (!sender || !path || !g_variant_is_of_type(params, G_VARIANT_TYPE("(siiva{sv})"))) return;
    const char* detail = nullptr;
    gint32 d1 = 0, d2 = 0;
    g_variant_get(params, "(&siiv@a{sv})", &detail, &d1, &d2, nullptr, nullptr);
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

  void focus_changed(const ObjRef& obj, bool gained) {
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

  Conn current_bus() {
    std::lock_guard lock(bus_mu_);
    return bus_;
  }

  // Looks for the focused element and keeps it unless a focus event came meanwhile (newer).
  void search_and_keep(GDBusConnection* conn) {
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
  void search_soon() {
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
  void listen(Conn conn, std::vector<guint>& subscriptions) {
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

  void focus_loop() {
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
        listen(listening, subscriptions);
      }
      // Events until the next look at the connection.
      GSource* tick = g_timeout_source_new(static_cast<guint>(options_.reconnect_interval.count()));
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

  const AccessibilityOptions options_;
  // Cancelled when the facility ends: every question still waiting gives up at once.
  GCancellable* const stop_;
  RefTable refs_;

  std::mutex bus_mu_;
  Conn bus_;
  std::string bus_error_text_;
  Clock::time_point last_attempt_{};
  uint64_t bus_generation_ = 0;

  std::mutex x_mu_;
  std::shared_ptr<Connection> x_;
  bool x_tried_ = false;

  std::mutex pid_mu_;
  std::unordered_map<std::string, uint32_t> pids_;
  // The applications whose frames have been seen: whether they give positions relative to their
  // windows.
  std::unordered_map<std::string, bool> relative_buses_;

  std::mutex focus_mu_;
  GMainContext* focus_ctx_ = nullptr;
  bool stopping_ = false;
  bool focus_known_ = false;
  // The elements announced as gaining the focus, and the waiters for the next one.
  uint64_t focus_changes_ = 0;
  std::condition_variable focus_cv_;
  // Counts the focus events, so that a search's answer does not overwrite a newer event's.
  uint64_t focus_serial_ = 0;
  // When the focused element last lost the focus without another gaining it yet.
  std::optional<Clock::time_point> lost_at_;
  std::optional<ObjRef> focused_;
  bool focused_password_ = false;
  std::string bus_error_;
  std::thread focus_thread_;
};

}  // namespace

std::shared_ptr<Accessibility> make_accessibility(const AccessibilityOptions& options) {
  return std::make_shared<AtspiAccessibility>(options);
}

}  // namespace orvela::platform::x11
