// The accessibility facility: the controls of other applications as the accessibility tree (UI
// Automation on Windows, AT-SPI on Linux) reports them.
//
// Threads: any thread, several at once. A call may wait for the application that owns the
// element, which can hang; callers that must not stall (the input hook, the recorder) ask from a
// worker thread and give up after their own time limit.
#pragma once

#include <cstdint>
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

// One element of the tree, as read at the moment of the call.
struct Element {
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
  friend bool operator==(const Element&, const Element&) = default;
};

// An element with the elements under it in the Control view, children in tree order.
struct ElementNode {
  Element element;
  std::vector<ElementNode> children;
  friend bool operator==(const ElementNode&, const ElementNode&) = default;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Whether the element that has the keyboard focus is a password field. None when no element
  // has the focus.
  virtual Found<bool> focused_is_password() = 0;

  // The element at a screen point (ElementFromPoint); none when there is no element there.
  virtual Found<Element> element_at(Point p) = 0;

  // The element of a top-level window (ElementFromHandle) with every element under it in the
  // Control view. None when the handle is no longer a window or has no element (and from a
  // backend that offers no tree).
  virtual Found<ElementNode> window_element(WindowHandle window) {
    (void)window;
    return kNone;
  }

  // The elements directly under the desktop's root element in the Control view, topmost window
  // first: one per visible top-level window (minimised ones included), named by its title, with
  // its handle; their children are not read. Empty when there are none (and from a backend that
  // offers no tree).
  virtual Result<std::vector<Element>> top_level_elements() { return std::vector<Element>{}; }
};

}  // namespace orvela::platform
