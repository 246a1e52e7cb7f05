// The accessibility facility: the controls of other applications as the accessibility tree (UI
// Automation on Windows, AT-SPI on Linux) reports them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/found.h"
#include "base/result.h"
#include "platform/geometry.h"
#include "platform/windows.h"

namespace orvela::platform {

// UI Automation control type ids (UIA_ButtonControlTypeId and the rest): 50000 to 50040.
namespace control_type {
inline constexpr int32_t kButton = 50000;
inline constexpr int32_t kCheckBox = 50002;
inline constexpr int32_t kComboBox = 50003;
inline constexpr int32_t kEdit = 50004;
inline constexpr int32_t kHyperlink = 50005;
inline constexpr int32_t kListItem = 50007;
inline constexpr int32_t kMenuItem = 50011;
inline constexpr int32_t kRadioButton = 50013;
inline constexpr int32_t kTabItem = 50019;
inline constexpr int32_t kText = 50020;
inline constexpr int32_t kDocument = 50030;
inline constexpr int32_t kSplitButton = 50031;
inline constexpr int32_t kWindow = 50032;
inline constexpr int32_t kPane = 50033;
inline constexpr int32_t kAppBar = 50040;
}  // namespace control_type

// The short name of a control type id ("Button" for 50000, "Window" for 50032, ...); empty for an
// id outside 50000 to 50040.
std::string_view control_type_name(int32_t id);

// The control type id of a short name ("Button" gives 50000), matched exactly; none for any other
// text.
std::optional<int32_t> control_type_id(std::string_view name);


// An opaque reference to an element, for later calls about the same element (its tree, Invoke).
// It stays good while the element exists; a call with a reference to an element that is gone
// fails or finds nothing. 0 is never a reference.
using ElementRef = uint64_t;

// One element of the tree, as read at the moment of the call.
struct Element {
  // The element, for later calls; 0 from a backend that cannot name it again.
  ElementRef ref = 0;
  // CurrentAutomationId and CurrentName, untrimmed; empty when the element has none.
  std::string automation_id;
  std::string name;
  // CurrentControlType: a control_type id (0 when it could not be read).
  int32_t control_type = 0;
  // CurrentBoundingRectangle in screen pixels.
  Rect rect;
  // CurrentIsPassword.
  bool is_password = false;
  // CurrentNativeWindowHandle; 0 for an element without a window of its own.
  WindowHandle native_window = 0;
  // CurrentProcessId: the process that owns the element (0 when it cannot be read). On a desktop
  // whose elements have no window handle this is how an element of this program is told apart.
  uint32_t process_id = 0;
  // GetClickablePoint; none when the element offers none.
  std::optional<Point> clickable_point;
  // The name of the element that labels this one (the labelled-by relation; LabeledBy in UI
  // Automation), trimmed; read only for an element without a name of its own, empty otherwise.
  std::string label;
  // A text of several lines, where Tab is typed rather than moving the focus (false when the
  // backend cannot tell).
  bool multiline = false;
  friend bool operator==(const Element&, const Element&) = default;
};

// One level of an element's place in its window: its control type, its index among its parent's
// children (in tree order, counted from 0) and how many children the parent has (0: not known).
// The count tells a place apart when the tree around it changed: the first field of a form of two
// has another place than the only field of a form of one, whatever their indexes.
struct PathStep {
  int32_t control_type = 0;
  uint32_t index = 0;
  uint32_t siblings = 0;
  friend bool operator==(const PathStep&, const PathStep&) = default;
};

// What tells a control apart where it has no name: the element, its path from its top-level
// window's element down (that element itself not included; the element's own step last), and that
// window. A child at path[k].index of the node reached by path[0..k) in window_element's tree of
// `window` is the element path[0..k] names.
struct ElementIdentity {
  Element element;
  std::vector<PathStep> path;
  WindowHandle window = 0;
  friend bool operator==(const ElementIdentity&, const ElementIdentity&) = default;
};

// An element's path as text, one level after the other from the window down, each its control
// type's short name (nothing for an unknown type) and in brackets its index, with "/" and the count
// of children of its parent when known: "Pane[0/1]/Pane[2/3]/Edit[1/4]". The empty path is the
// empty text.
std::string path_text(const std::vector<PathStep>& path);

// The path a text of path_text names; none for a text that is not such a path or has more than
// kMaxPathDepth levels.
std::optional<std::vector<PathStep>> parse_path_text(std::string_view text);

// The deepest path that is kept and read.
inline constexpr size_t kMaxPathDepth = 64;

// An element with the elements under it in the Control view, children in tree order.
struct ElementNode {
  Element element;
  std::vector<ElementNode> children;
  friend bool operator==(const ElementNode&, const ElementNode&) = default;
};

// A test of one element during a search. It runs on the searching thread, inside the facility's
// call: it must not call the facility itself.
using ElementMatch = std::function<bool(const Element&)>;

// Depth limits: the levels below the starting element that a tree or search reads.
inline constexpr uint32_t kWholeTree = std::numeric_limits<uint32_t>::max();

// The calls are coarse on purpose: each one answers a whole tree or a whole search, so that a
// backend whose every question is a round trip to another process can read the properties in
// batches.
//
// Threads: every call may be made from any thread, several at once, and may wait for the
// application that owns the elements, which can hang. Callers that must not stall (the input
// hook, the recorder) ask from a worker thread and give up after their own limit.
class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Whether the element that has the keyboard focus is a password field. None when no element
  // has the focus.
  virtual Found<bool> focused_is_password() = 0;

  // How many times an element has been announced as gaining the keyboard focus: a count that only
  // grows, so a caller that read n knows of a newer focus once it is above n. 0 from a backend that
  // does not follow the focus.
  virtual uint64_t focus_changes() { return 0; }

  // Waits until focus_changes() is above `seen`, at most `limit` of real time. True when it is.
  virtual bool wait_focus_change(uint64_t seen, std::chrono::milliseconds limit) {
    (void)seen;
    (void)limit;
    return false;
  }

  // The element at a screen point (ElementFromPoint): the deepest element there. None when there
  // is no element there.
  virtual Found<Element> element_at(Point p) = 0;

  // The element at a screen point as element_at finds it, with its label (when it has no name of
  // its own), its path in its window and that window. None when there is no element there; an
  // element whose window cannot be told for certain has window 0 and an empty path.
  virtual Found<ElementIdentity> identity_at(Point p) {
    Found<Element> e = element_at(p);
    if (!e.found()) return e.failed() ? Found<ElementIdentity>(err(e.error())) : Found<ElementIdentity>(kNone);
    return ElementIdentity{std::move(e.value()), {}, 0};
  }

  // The element of a top-level window (ElementFromHandle) with the elements under it in the
  // Control view, down to `max_depth` levels below the window (0: the window alone). None when
  // the handle is no longer a window or has no element (and from a backend that offers no tree).
  virtual Found<ElementNode> window_element(WindowHandle window, uint32_t max_depth) {
    (void)window;
    (void)max_depth;
    return kNone;
  }

  // An element with the elements under it, as window_element reads them. None when the element
  // is gone (and from a backend that offers no tree).
  virtual Found<ElementNode> element_tree(ElementRef element, uint32_t max_depth) {
    (void)element;
    (void)max_depth;
    return kNone;
  }

  // The first element below the desktop's root, in the Control view's pre-order (an element
  // before its children, siblings in tree order, the topmost window first), down to `max_depth`
  // levels (1: the top-level windows alone), for which `match` is true. The root itself is not
  // tested. None when no element matches.
  virtual Found<Element> find_first(uint32_t max_depth, const ElementMatch& match) {
    (void)max_depth;
    (void)match;
    return kNone;
  }

  // The elements directly under the desktop's root element in the Control view, topmost window
  // first: one per visible top-level window (minimised ones included), named by its title, with
  // its handle; their children are not read. Empty when there are none (and from a backend that
  // offers no tree).
  virtual Result<std::vector<Element>> top_level_elements() { return std::vector<Element>{}; }

  // The element that has the keyboard focus (GetFocusedElement), with its rectangle and type.
  // None when no element has it.
  virtual Found<Element> focused_element() { return kNone; }

  // Whether the element itself says it has the keyboard focus (its own focused state), for a
  // toolkit that announces no focus change (GTK 4). None when the facility cannot ask.
  virtual Found<bool> has_focus(ElementRef element) {
    (void)element;
    return kNone;
  }

  // Invokes the element through its Invoke pattern: true once invoked, false when the element
  // has no Invoke pattern. Fails when the element is gone or the invocation fails. The pointer
  // does not move.
  virtual Result<bool> invoke(ElementRef element) {
    (void)element;
    return false;
  }
};

}  // namespace orvela::platform
