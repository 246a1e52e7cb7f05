// The control a click step was recorded on, found again by what the accessibility tree said of it
// (its role, automation id, name or label, and its place in its window), and only in a window of
// the step's application. Words near a point never stand in for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "replay/accessibility_search.h"
#include "store/app_name.h"
#include "store/pattern.h"

namespace orvela::replay {

// Whether a recorded identity names a control that a replay may look for: it has a role, and that
// role is not a window's (a press on a window's own area, a title bar or blank space names no
// control).
bool names_a_control(const store::ControlIdentity& id);

// The element of a window's tree that the identity names, or null. With an automation id, a name
// or a label, the elements of the recorded role that carry the same one (trimmed, letter case
// ignored); of several, the one at the recorded path, else the first in tree order. Without any of
// them, the element at the recorded path when its role is the recorded one. A path leads only
// through levels of the recorded roles whose parents have the recorded count of children (where
// it was recorded): a form with a field more or less is another place. A window element never
// matches; nor does an element that is no target (shown_as_target).
const platform::ElementNode* match_identity(const platform::ElementNode& window, const store::ControlIdentity& id);

// Whether the focused control (with its place in its window, when known) is the one a typing
// step's keys went to: the recorded role, and the same automation id, else name, else label
// (trimmed, letter case ignored); an identity known by none of them by its place alone, which must
// then be the recorded path. A window recorded as the focus (a program that showed no focused
// control) is satisfied by a window's own element.
bool focus_fits(const platform::ElementIdentity& focused, const store::ControlIdentity& id);

// Whether an element may be clicked or invoked: its toolkit shows it (the facility gives a point
// to click only for an element that is visible and showing), its extents are neither empty nor
// off the screen, and that point lies within the extents of its window (`window`; an empty one is
// not known), unless the element is shown in a pop-up (`in_popup`: it lies under a menu, a menu
// item or a combo box, whose items a toolkit shows outside the window that opens them). A hidden
// menu item is opened through the control that shows it, never clicked or invoked where it hides.
bool shown_as_target(const platform::Element& e, const platform::Rect& window, bool in_popup);

// Whether the elements under one of this type are shown in a pop-up (a menu, a menu item or a
// combo box).
bool opens_popup(int32_t control_type);

// The control found, with the top-level window it lies in.
struct FoundControl {
  platform::Element element;
  platform::WindowHandle window = 0;
};

// Looks for the identity in the top-level windows that belong to the application (gate.h's
// belongs_to_app), topmost first, never in one of this program's. A window titled as the step's
// window (`window_title`; an empty one is not known), or untitled (a pop-up), is searched as
// match_identity searches; in
// another window of the application (a main window whose toolbar has a button named as the save
// dialog's) only the element at the recorded place counts. None when no window of the application
// shows it, or the tree cannot be read.
std::optional<FoundControl> find_recorded_control(const platform::Platform& p, AccessibilitySearch& search,
                                                  const store::ControlIdentity& id, const store::AppName& app,
                                                  std::string_view window_title = {});

// match_identity's element only when it is the one at the identity's recorded place.
const platform::ElementNode* match_identity_at_place(const platform::ElementNode& window,
                                                     const store::ControlIdentity& id);

// How the identity reads in the log: "Edit 'Name'" or "Edit at Pane[0]/Edit[1]".
std::string describe_identity(const store::ControlIdentity& id);
// How it reads for the person, by its role and its name (or the words that label it), never by its
// automation id or its place in the tree: "Button 'Save'", "Edit labelled 'Name'", "Tab".
std::string describe_for_person(const store::ControlIdentity& id);

}  // namespace orvela::replay
