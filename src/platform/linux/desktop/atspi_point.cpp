// The accessibility facility over AT-SPI: the element at a screen point, and its path from its
// window's frame down.
#include "platform/linux/desktop/atspi.h"

namespace orvela::platform::x11::atspi {

// An element's parent (its Parent property); none for one without a parent or gone.
Result<std::optional<ObjRef>> AtspiAccessibility::parent_of(GDBusConnection* conn, const ObjRef& obj,
                                                            Clock::time_point deadline) {
  std::vector<Call> calls{property_call(obj, "Parent")};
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
bool AtspiAccessibility::takes_its_own_clicks(int32_t type) {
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

namespace {

// The children a GetChildren answer names (at most kMaxChildren), each still to be read.
std::vector<Raw> children_named(GVariant* reply) {
  std::vector<Raw> kids;
  GVariant* list = g_variant_get_child_value(reply, 0);
  const gsize n = std::min<gsize>(g_variant_n_children(list), kMaxChildren);
  for (gsize k = 0; k < n; ++k) {
    GVariant* so = g_variant_get_child_value(list, k);
    if (std::optional<ObjRef> c = obj_from(so)) kids.push_back(Raw{std::move(*c)});
    g_variant_unref(so);
  }
  g_variant_unref(list);
  return kids;
}

}  // namespace

// The deepest element at a screen point: down from the frame of the window there (or from the
// menu or list a pop-up window there shows), each step
// the child the application names at the point, else the first child showing whose extents hold
// it (some toolkits name none where the point falls on a part of a control that is not an element
// of its own); the frame only when nothing below it holds the point.
Found<AtspiAccessibility::Located> AtspiAccessibility::locate(GDBusConnection* conn, Point p,
                                                              Clock::time_point deadline) {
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
  ObjRef at = hit.start.value_or(hit.obj);
  int32_t at_type = hit.start ? 0 : control_type::kWindow;  // 0 when not known
  // A window that has begun to close is read no further: whether it is still open is asked with
  // each round of questions, and looked at before the next.
  OpenQuestion open = ask_open(static_cast<xcb_window_t>(hit.window));
  const auto closed = [&] {
    const bool was_open = open.open();
    open = ask_open(static_cast<xcb_window_t>(hit.window));
    return !was_open;
  };
  std::optional<std::vector<PathStep>> descent(std::in_place);
  // The element stepped down from when the application named `at` at the point: a toolkit may
  // name a child whose extents do not hold the point (GTK 3 names a notebook's page at its tab),
  // and then the element is the one above it. Its extents are asked with the next level's
  // questions.
  std::optional<ObjRef> above;
  for (uint32_t step = 0; step < kMaxPointDepth; ++step) {
    std::vector<Call> calls{{at, kComponent, "GetAccessibleAtPoint",
                             g_variant_new("(iiu)", asked.x, asked.y, coords), "((so))"},
                            {at, kAccessible, "GetChildren", nullptr, "(a(so))"}};
    if (above) calls.push_back({at, kComponent, "GetExtents", g_variant_new("(u)", coords), "((iiii))"});
    std::vector<Answer> a = ask_all(conn, calls, options_.call_timeout, deadline, stop_);
    if (a[0].timed_out || a[1].timed_out || (above && a[2].timed_out)) {
      return err("the element at the point could not be read: no answer within the time-out");
    }
    if (closed()) return kNone;
    if (above && a[2].ok()) {
      int32_t x = 0, y = 0, w = 0, h = 0;
      g_variant_get(a[2].value.get(), "((iiii))", &x, &y, &w, &h);
      const bool holds = int64_t{asked.x} >= x && int64_t{asked.x} < int64_t{x} + w && int64_t{asked.y} >= y &&
                         int64_t{asked.y} < int64_t{y} + h;
      if (w > 0 && h > 0 && !holds) {
        at = std::move(*above);
        if (descent && !descent->empty()) descent->pop_back();
        break;
      }
    }
    above.reset();
    // The child and its control type (0: not known).
    std::optional<std::pair<ObjRef, int32_t>> child;
    // Without an answer (gone, no component, the question refused) the children's extents tell.
    if (a[0].ok()) {
      GVariant* inner = g_variant_get_child_value(a[0].value.get(), 0);
      if (std::optional<ObjRef> c = obj_from(inner)) child.emplace(std::move(*c), 0);
      g_variant_unref(inner);
    }
    if (child && child->first == at) child.reset();
    // A window's children drawn over its content (GTK 3 lists a pop-over, a menu drawn inside the
    // window, after the content, with no extents while it is hidden): the application names the
    // content at the point, while the person sees and clicks what lies over it. The last child
    // showing and visible whose extents hold the point is the one on top.
    if (at == hit.obj && !hit.start && child && a[1].ok()) {
      std::vector<Raw> kids = children_named(a[1].value.get());
      if (kids.size() > 1) {
        if (Status s = read_level(conn, kids, false, deadline, place, false, Fields::kOutline); !s.ok()) {
          return err(s.error());
        }
        if (closed()) return kNone;
        for (auto k = kids.rbegin(); k != kids.rend(); ++k) {
          if (k->obj == child->first) break;  // the named child is the one on top
          if (k->element.ref != 0 && showing(*k, place) && has_state(k->states, state::kVisible) &&
              k->element.rect.contains(p)) {
            child.emplace(k->obj, k->element.control_type);
            break;
          }
        }
      }
    }
    if (!child && a[1].ok() && !takes_its_own_clicks(at_type)) {
      // The first child showing and visible whose extents hold the point.
      std::vector<Raw> kids = children_named(a[1].value.get());
      if (!kids.empty()) {
        if (Status s = read_level(conn, kids, false, deadline, place, false, Fields::kOutline); !s.ok()) {
          return err(s.error());
        }
        if (closed()) return kNone;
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
    if (child->second == 0) above = at;  // named by the application: its extents are checked
    if (descent) {
      // The child's place among the children, as trees are read.
      std::optional<uint32_t> index;
      uint32_t siblings = 0;
      if (a[1].ok()) {
        GVariant* list = g_variant_get_child_value(a[1].value.get(), 0);
        const gsize n = std::min<gsize>(g_variant_n_children(list), kMaxChildren);
        siblings = static_cast<uint32_t>(n);
        for (gsize k = 0; k < n && !index; ++k) {
          GVariant* so = g_variant_get_child_value(list, k);
          if (obj_from(so) == child->first) index = static_cast<uint32_t>(k);
          g_variant_unref(so);
        }
        g_variant_unref(list);
      }
      if (index) {
        descent->push_back({child->second, *index, siblings});
      } else {
        descent.reset();
      }
    }
    at = child->first;
    at_type = child->second;
  }
  std::vector<Raw> raws{Raw{at}};
  if (Status s = read_level(conn, raws, false, deadline, place); !s.ok()) return err(s.error());
  if (raws[0].element.ref == 0 || closed()) return kNone;  // gone meanwhile
  if (at == hit.obj) raws[0].element.native_window = hit.window;
  // Text or a picture inside a button or a list's item (GTK 4 names a button's own label at its
  // points): the button or item.
  const int32_t type = raws[0].element.control_type;
  if (at != hit.obj && (type == control_type::kText || type == kImageType)) {
    Result<std::optional<ObjRef>> parent = parent_of(conn, at, deadline);
    if (!parent.ok()) return err(parent.error());
    if (closed()) return kNone;
    if (*parent && **parent != hit.obj) {
      std::vector<Raw> up{Raw{**parent}};
      if (Status s = read_level(conn, up, false, deadline, place); !s.ok()) return err(s.error());
      if (closed()) return kNone;
      if (up[0].element.ref != 0 && takes_its_own_clicks(up[0].element.control_type)) {
        if (descent && !descent->empty()) {
          descent->pop_back();
          if (!descent->empty()) descent->back().control_type = up[0].element.control_type;
        }
        return Located{std::move(up[0]), hit, std::move(descent)};
      }
    }
  }
  if (descent && !descent->empty()) descent->back().control_type = type;
  return Located{std::move(raws[0]), hit, std::move(descent)};
}

// The path of an element from a frame down, walked up by the Parent property, one round of
// questions per level: the element's parent, its GetIndexInParent and role, and the children of
// the element stepped up from, to check that index against the order GetChildren gives (the
// order trees are read in; where a toolkit's index disagrees, the place in GetChildren counts).
// None when the walk does not come to the frame within the depth bound.
Result<std::optional<std::vector<PathStep>>> AtspiAccessibility::path_in(GDBusConnection* conn, const ObjRef& element,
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
      calls.push_back(property_call(at, "Parent"));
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

}  // namespace orvela::platform::x11::atspi
