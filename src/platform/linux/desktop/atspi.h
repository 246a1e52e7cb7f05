// The accessibility facility of an X11 session over AT-SPI (accessibility.cpp tells how it works):
// what its files share. The protocol's names and the bounds kept from other processes, element
// references, the questions sent in batches, and the facility's class, whose parts are in
// atspi_*.cpp. Private to those files.
#pragma once

#include <gio/gio.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/linux/desktop/facilities.h"
#include "platform/linux/desktop/gdbus.h"

namespace orvela::platform::x11::atspi {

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
constexpr uint32_t kActive = 1, kDefunct = 6, kFocused = 12, kMultiLine = 17, kShowing = 25, kVisible = 30;
}  // namespace state

// The control type that stands for an AT-SPI role (0: none).
int32_t control_type_of(uint32_t r);

inline std::string bounded(const char* s) {
  if (!s) return {};
  std::string out(s, ::strnlen(s, kMaxText));
  return out;
}

inline bool has_state(const std::array<uint32_t, 2>& states, uint32_t s) {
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

inline std::optional<ObjRef> obj_from(GVariant* so) {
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

using Conn = GRef<GDBusConnection>;

// One question of a batch and its answer.
//
// The questions are the ones the standard client library asks, with exactly the arguments each
// method takes: one property per question (Properties.Get), never all of an interface's properties
// at once (Properties.GetAll), which Qt 5's bridge does not take (it ends the program).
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

// The question for one property of an object's Accessible interface, answered as "(v)".
inline Call property_call(const ObjRef& obj, const char* name) {
  return Call{obj, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kAccessible, name), "(v)"};
}

// The text of a property's answer ("(v)" holding a string); empty when it holds none.
inline std::string property_text(const Answer& a) {
  if (!a.ok()) return {};
  GVariant* v = nullptr;
  g_variant_get(a.value.get(), "(v)", &v);
  std::string out;
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) out = bounded(g_variant_get_string(v, nullptr));
  if (v) g_variant_unref(v);
  return out;
}

// Sends the questions at once and waits for all the answers, all of them bounded by
// `call_timeout` and by `deadline`, on a main context of their own. `stop` (when given) gives
// them up at once.
std::vector<Answer> ask_all(GDBusConnection* conn, std::vector<Call>& calls,
                            std::chrono::milliseconds call_timeout, Clock::time_point deadline,
                            GCancellable* stop);

// What a read asks of each element (the fewer questions, the sooner an application has answered
// them all).
enum class Fields {
  kWhole,    // its name, ids (AccessibleId, else the "id" attribute), role, states and extents
  kNamed,    // its name, role, states and extents
  kOutline,  // its role, states and extents
};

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
  // A window the window manager does not manage: a pop-up (a menu, a combo box's list).
  bool override_redirect = false;
};

// Whether a frame's extents are a window's: its place with the window manager's frame, or the X
// window's own, or (a toolkit that gives positions relative to its window) its size at the
// window's corner, a pixel or two apart.
inline bool frame_fits(const Rect& frame, const TopWindow& w) {
  if (frame.width() <= 0 || frame.height() <= 0) return false;
  const auto near = [](const Rect& a, const Rect& b) {
    constexpr int32_t kSlack = 2;
    return std::abs(a.left - b.left) <= kSlack && std::abs(a.top - b.top) <= kSlack &&
           std::abs(a.right - b.right) <= kSlack && std::abs(a.bottom - b.bottom) <= kSlack;
  };
  if (near(frame, w.rect) || near(frame, w.client)) return true;
  if (frame.left != 0 || frame.top != 0) return false;
  Rect inner{0, 0, static_cast<int32_t>(w.client.width()), static_cast<int32_t>(w.client.height())};
  if (w.toolkit_frame) {
    inner.right -= (*w.toolkit_frame)[0] + (*w.toolkit_frame)[1];
    inner.bottom -= (*w.toolkit_frame)[2] + (*w.toolkit_frame)[3];
  }
  return near(frame, inner) || near(frame, Rect{0, 0, static_cast<int32_t>(w.client.width()),
                                                static_cast<int32_t>(w.client.height())});
}

// Where an application's positions stand: on the screen, or relative to its window (GTK 4), whose
// origin on the screen is then `origin` (none when the window is not known for certain: its
// elements have no position).
struct Placement {
  bool window_relative = false;
  std::optional<Point> origin;
};

// Whether an element is showing. A toolkit that gives positions relative to its windows (GTK 4)
// tells it only of its windows; its elements count as showing.
inline bool showing(const Raw& r, const Placement& place) {
  return has_state(r.states, state::kShowing) || place.window_relative;
}

// The facility: its public calls, and the parts they are made of, each group in a file of its own.
class AtspiAccessibility final : public Accessibility {
 public:
  // ---- the facility (accessibility.cpp) ----
  explicit AtspiAccessibility(const AccessibilityOptions& options);
  ~AtspiAccessibility() override;
  Found<bool> focused_is_password() override;
  uint64_t focus_changes() override;
  bool wait_focus_change(uint64_t seen, std::chrono::milliseconds limit) override;
  Found<Element> element_at(Point p) override;
  Found<ElementIdentity> identity_at(Point p) override;
  Found<ElementNode> window_element(WindowHandle window, uint32_t max_depth) override;
  Found<ElementNode> element_tree(ElementRef element, uint32_t max_depth) override;
  Found<Element> find_first(uint32_t max_depth, const ElementMatch& match) override;
  Result<std::vector<Element>> top_level_elements() override;
  Found<Element> focused_element() override;
  Found<bool> has_focus(ElementRef element) override;
  Result<bool> invoke(ElementRef element) override;

 private:
  struct TopLevel {
    Element element;
    std::optional<ObjRef> obj;
    Placement place;
  };

  // ---- the element at a point and its path (atspi_point.cpp) ----

  static constexpr int32_t kImageType = 50006;

  Result<std::optional<ObjRef>> parent_of(GDBusConnection* conn, const ObjRef& obj, Clock::time_point deadline);
  static bool takes_its_own_clicks(int32_t type);

  struct FrameHit {
    ObjRef obj;
    // Where the search for the element at the point begins: the frame, or the pop-up (a menu
    // shown in a window of its own) that lies inside it.
    std::optional<ObjRef> start;
    // The path of `start` from the frame down, as its children were read.
    std::vector<PathStep> start_path;
    WindowHandle window = 0;
    // The frame is the only one of its process and title: `window` is its window for certain.
    bool certain = false;
    Placement place;
    Element element;
  };

  struct Located {
    Raw raw;
    FrameHit frame;
    // The steps down from where the search began to the element, each child's place among its
    // parent's children (none when a child was not among them).
    std::optional<std::vector<PathStep>> descent;
  };

  Found<Located> locate(GDBusConnection* conn, Point p, Clock::time_point deadline);
  Result<std::optional<std::vector<PathStep>>> path_in(GDBusConnection* conn, const ObjRef& element,
                                                       uint32_t element_role, const ObjRef& frame,
                                                       Clock::time_point deadline);

  // ---- the bus (atspi_bus.cpp) ----

  static void log_once(const std::string& text);
  Result<std::string> bus_address();
  Result<Conn> connection();
  Error fail_bus(const std::string& why);

  // ---- the X side: top-level windows, topmost first (atspi_windows.cpp) ----

  std::shared_ptr<Connection> x_connection();
  std::vector<TopWindow> describe(Connection& x, const std::vector<uint32_t>& windows);
  std::optional<TopWindow> x_window(xcb_window_t w);
  // Whether a window is still open (false once it has begun to close: gone, or unmapped without
  // being iconified).
  bool window_open(xcb_window_t w);
  // The same question sent now and its answer read later, so that it is answered while other
  // questions are (a question never answered is given up with it).
  class OpenQuestion {
   public:
    OpenQuestion() = default;
    OpenQuestion(std::shared_ptr<Connection> x, xcb_window_t w);
    OpenQuestion(OpenQuestion&& o) noexcept { *this = std::move(o); }
    OpenQuestion& operator=(OpenQuestion&& o) noexcept;
    ~OpenQuestion() { give_up(); }
    // The answer (true without a window to ask about).
    bool open();

   private:
    void give_up();
    std::shared_ptr<Connection> x_;
    xcb_get_window_attributes_cookie_t attrs_{};
    xcb_get_property_cookie_t state_{};
  };
  OpenQuestion ask_open(xcb_window_t w);
  WindowHandle window_of(const Element& e);
  std::vector<TopWindow> x_top_windows();
  // The topmost pop-up window (override-redirect, mapped) that holds the point and lies above
  // every managed window there; none when a managed window or nothing is on top there.
  std::optional<TopWindow> x_popup_at(Point p);

  // ---- reading elements (atspi_read.cpp) ----

  uint32_t pid_of(GDBusConnection* conn, const std::string& bus, Clock::time_point deadline);
  Status read_level(GDBusConnection* conn, std::vector<Raw>& raws, bool children,
                    Clock::time_point deadline, const Placement& place = {}, bool labels = true,
                    Fields fields = Fields::kWhole);
  Status read_labels(GDBusConnection* conn, std::vector<Raw>& raws, Clock::time_point deadline);
  Found<ElementNode> read_tree(GDBusConnection* conn, const ObjRef& root, uint32_t max_depth,
                               Clock::time_point deadline, WindowHandle root_window,
                               const Placement& place = {});
  static const Element* first_match(const ElementNode& root, const ElementMatch& match);

  // ---- the applications' frames and where their positions stand (atspi_frames.cpp) ----

  // The applications' top-level frames, read (without children) as `fields` says, and the
  // processes of the applications that did not answer in time.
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
  Result<Frames> frames(GDBusConnection* conn, Clock::time_point deadline, Fields fields = Fields::kNamed);
  Result<std::vector<TopLevel>> top_levels(GDBusConnection* conn, Clock::time_point deadline);
  Result<std::optional<std::pair<ObjRef, Placement>>> frame_of(GDBusConnection* conn, const TopWindow& w,
                                                               Clock::time_point deadline);
  Placement unplaced(GDBusConnection* conn, const ObjRef& obj, Clock::time_point deadline);
  static void placed(Element& e, const Placement& place);
  Result<std::optional<FrameHit>> frame_at(GDBusConnection* conn, Point p, Clock::time_point deadline);
  // The frames of a window: its process's frames named as its title; when none is, those of its
  // process whose extents are the window's (a frame without a name, or named otherwise).
  static std::vector<size_t> frames_of_window(const std::vector<Raw>& frames, const TopWindow& w);
  Result<std::optional<FrameHit>> popup_at(GDBusConnection* conn, const TopWindow& popup, Point p,
                                           const std::vector<TopWindow>& windows, const Frames& fr,
                                           Clock::time_point deadline);
  Result<Placement> placement_of(GDBusConnection* conn, const Raw& frame, const TopWindow* w,
                                 bool certain, Clock::time_point deadline);

  // ---- the focus thread, and the focus found by a search (atspi_focus.cpp) ----

  Result<std::optional<ObjRef>> search_focus(GDBusConnection* conn, Clock::time_point deadline);
  Status find_focused(GDBusConnection* conn, const ObjRef& root, Clock::time_point deadline,
                      std::optional<ObjRef>& found);
  static void on_event(GDBusConnection*, const gchar* sender, const gchar* path,
                       const gchar* iface, const gchar* member, GVariant* params, gpointer data);
  void focus_changed(const ObjRef& obj, bool gained);
  Conn current_bus();
  void search_and_keep(GDBusConnection* conn);
  void search_soon();
  void listen(Conn conn, std::vector<guint>& subscriptions);
  void focus_loop();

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
  // The connection whose focus events are listened to; none while none is.
  Conn focus_conn_;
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

}  // namespace orvela::platform::x11::atspi
