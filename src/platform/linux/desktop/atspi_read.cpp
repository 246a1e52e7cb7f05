// The accessibility facility over AT-SPI: reading elements, a level of them at once, and trees
// level by level.
#include "platform/linux/desktop/atspi.h"

namespace orvela::platform::x11::atspi {

namespace {

// A text without the white space around it.
std::string trimmed(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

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

uint32_t AtspiAccessibility::pid_of(GDBusConnection* conn, const std::string& bus, Clock::time_point deadline) {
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

// Reads the elements of one level at once (and their children's references when asked): for each
// element what `fields` says, a question for each property (never all of them at once), and its
// children, all the questions of the level sent together. Fails when an application does not answer
// in time; an element that is gone, or going (its states say defunct), is left empty. Positions are
// asked as `place` says; labels are read for the elements without a name when `labels` is set.
Status AtspiAccessibility::read_level(GDBusConnection* conn, std::vector<Raw>& raws, bool children,
                                      Clock::time_point deadline, const Placement& place, bool labels,
                                      Fields fields) {
  // Where each answer stands among an element's (none: not asked).
  constexpr size_t kNot = SIZE_MAX;
  size_t per = 0;
  const auto slot = [&](bool asked) { return asked ? per++ : kNot; };
  const size_t kName = slot(fields != Fields::kOutline);
  const size_t kId = slot(fields == Fields::kWhole);
  const size_t kAttributes = slot(fields == Fields::kWhole);
  const size_t kRole = slot(true);
  const size_t kStates = slot(true);
  const size_t kExtents = slot(true);
  const size_t kChildren = slot(children);
  std::vector<Call> calls;
  calls.reserve(raws.size() * per);
  for (const Raw& r : raws) {
    if (kName != kNot) calls.push_back(property_call(r.obj, "Name"));
    if (kId != kNot) {
      calls.push_back(property_call(r.obj, "AccessibleId"));
      calls.push_back({r.obj, kAccessible, "GetAttributes", nullptr, "(a{ss})"});
    }
    calls.push_back({r.obj, kAccessible, "GetRole", nullptr, "(u)"});
    calls.push_back({r.obj, kAccessible, "GetState", nullptr, "(au)"});
    calls.push_back({r.obj, kComponent, "GetExtents",
                     g_variant_new("(u)", place.window_relative ? 1u : 0u), "((iiii))"});
    if (children) calls.push_back({r.obj, kAccessible, "GetChildren", nullptr, "(a(so))"});
  }
  std::vector<Answer> a = ask_all(conn, calls, options_.call_timeout, deadline, stop_);
  for (size_t i = 0; i < raws.size(); ++i) {
    Raw& r = raws[i];
    Answer* an = &a[i * per];
    for (size_t k = 0; k < per; ++k) {
      if (an[k].timed_out) {
        return err("the application did not answer in time (" + an[k].error + ")");
      }
    }
    const bool named = kName != kNot && an[kName].ok();
    if (!named && !an[kRole].ok()) {
      if ((kName != kNot && an[kName].gone) || an[kRole].gone || an[kRole].unsupported) continue;  // gone
      return err("the element could not be read: " + an[kRole].error);
    }
    if (an[kStates].ok()) {
      GVariant* list = g_variant_get_child_value(an[kStates].value.get(), 0);
      gsize n = 0;
      const uint32_t* words =
          static_cast<const uint32_t*>(g_variant_get_fixed_array(list, &n, sizeof(uint32_t)));
      for (gsize k = 0; k < std::min<gsize>(n, 2); ++k) r.states[k] = words[k];
      g_variant_unref(list);
    }
    // Going away (its window closing): read no further, as if gone.
    if (has_state(r.states, state::kDefunct)) {
      r.states = {};
      continue;
    }
    Element& e = r.element;
    e.ref = refs_.id_of(r.obj);
    if (named) e.name = property_text(an[kName]);
    if (kId != kNot) e.automation_id = property_text(an[kId]);
    if (kAttributes != kNot && e.automation_id.empty() && an[kAttributes].ok()) {
      // A web page's element: its id among its attributes.
      GVariant* attrs = g_variant_get_child_value(an[kAttributes].value.get(), 0);
      const char* id = nullptr;
      if (g_variant_lookup(attrs, "id", "&s", &id)) e.automation_id = bounded(id);
      g_variant_unref(attrs);
    }
    if (an[kRole].ok()) g_variant_get(an[kRole].value.get(), "(u)", &r.role);
    if (an[kExtents].ok()) {
      int32_t x = 0, y = 0, w = 0, h = 0;
      g_variant_get(an[kExtents].value.get(), "((iiii))", &x, &y, &w, &h);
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
    } else if (!place.window_relative && an[kExtents].refused()) {
      r.screen_refused = true;
    }
    if (kChildren != kNot && an[kChildren].ok()) {
      r.children_read = true;
      GVariant* list = g_variant_get_child_value(an[kChildren].value.get(), 0);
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
    // A text of several lines (a text view, a text area) types its Tab.
    e.multiline = has_state(r.states, state::kMultiLine);
    e.process_id = pid_of(conn, r.obj.bus, deadline);
    const bool visible = showing(r, place) && has_state(r.states, state::kVisible);
    if (visible && e.rect.width() > 0 && e.rect.height() > 0) {
      e.clickable_point = Point{static_cast<int32_t>(e.rect.left + e.rect.width() / 2),
                                static_cast<int32_t>(e.rect.top + e.rect.height() / 2)};
    }
  }
  if (labels && kName != kNot) {
    if (Status s = read_labels(conn, raws, deadline); !s.ok()) return s;
  }
  if (Clock::now() > deadline) return err("reading the elements took too long");
  return {};
}

// The labels of the elements read without a name of their own (panes and windows aside): the
// name of the first element their labelled-by relation points to that has one. Two more rounds
// at most: the relations, then the names of their targets.
Status AtspiAccessibility::read_labels(GDBusConnection* conn, std::vector<Raw>& raws, Clock::time_point deadline) {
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
    names.push_back(property_call(t.obj, "Name"));
  }
  std::vector<Answer> n = ask_all(conn, names, options_.call_timeout, deadline, stop_);
  for (size_t k = 0; k < targets.size(); ++k) {
    if (n[k].timed_out) return err("the application did not answer in time (" + n[k].error + ")");
    Element& e = raws[targets[k].raw].element;
    if (!n[k].ok() || !e.label.empty()) continue;
    e.label = trimmed(property_text(n[k]));
  }
  return {};
}

// An element and the elements under it down to `max_depth` levels, read level by level; none once
// the element is gone, or its window (`root_window`, when given) has begun to close.
Found<ElementNode> AtspiAccessibility::read_tree(GDBusConnection* conn, const ObjRef& root, uint32_t max_depth,
                                                 Clock::time_point deadline, WindowHandle root_window,
                                                 const Placement& place) {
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
    // A window that has begun to close is read no further.
    if (root_window != 0 && !window_open(static_cast<xcb_window_t>(root_window))) return kNone;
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
const Element* AtspiAccessibility::first_match(const ElementNode& root, const ElementMatch& match) {
  std::vector<const ElementNode*> stack{&root};
  while (!stack.empty()) {
    const ElementNode* n = stack.back();
    stack.pop_back();
    if (match(n->element)) return &n->element;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(&*it);
  }
  return nullptr;
}

}  // namespace orvela::platform::x11::atspi
