// The accessibility facility over AT-SPI: the applications' frames matched to the session's
// windows, and where the positions of their elements stand.
#include "platform/linux/desktop/atspi.h"

#include <map>

namespace orvela::platform::x11::atspi {

Result<AtspiAccessibility::Frames> AtspiAccessibility::frames(GDBusConnection* conn, Clock::time_point deadline,
                                                             Fields fields) {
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
    if (read_level(conn, all, false, deadline, {}, false, fields).ok()) {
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
    if (Status s = read_level(conn, raws, false, deadline, {}, false, fields); !s.ok()) {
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
Result<std::vector<AtspiAccessibility::TopLevel>> AtspiAccessibility::top_levels(GDBusConnection* conn,
                                                                                 Clock::time_point deadline) {
  Result<Frames> all = frames(conn, deadline, Fields::kWhole);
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
    const std::vector<size_t> mine = frames_of_window(*fr, w);
    const size_t candidates = mine.size();
    for (const size_t i : mine) {
      Raw& r = (*fr)[i];
      if (used[i]) continue;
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
Result<std::optional<std::pair<ObjRef, Placement>>> AtspiAccessibility::frame_of(GDBusConnection* conn,
                                                                                 const TopWindow& w,
                                                                                 Clock::time_point deadline) {
  using Out = std::optional<std::pair<ObjRef, Placement>>;
  Result<Frames> fr = frames(conn, deadline);
  if (!fr.ok()) return err(fr.error());
  if (Status s = fr->check(w.pid); !s.ok()) return err(s.error());
  const Raw* best = nullptr;
  const std::vector<size_t> mine = frames_of_window(fr->frames, w);
  for (const size_t i : mine) {
    const Raw& r = fr->frames[i];
    if (!best || has_state(r.states, state::kShowing)) best = &r;
  }
  if (!best) return Out();
  Result<Placement> place = placement_of(conn, *best, &w, mine.size() == 1, deadline);
  if (!place.ok()) return err(place.error());
  return Out(std::pair<ObjRef, Placement>(best->obj, *place));
}

// Where the positions of an element stand when its window is not known: none at all when its
// application gives them relative to its windows (its windows looked at first when the
// application has not been seen yet).
Placement AtspiAccessibility::unplaced(GDBusConnection* conn, const ObjRef& obj, Clock::time_point deadline) {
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
void AtspiAccessibility::placed(Element& e, const Placement& place) {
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
Result<std::optional<AtspiAccessibility::FrameHit>> AtspiAccessibility::frame_at(GDBusConnection* conn, Point p,
                                                                                 Clock::time_point deadline) {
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
  // A pop-up over the windows there (a menu, a combo box's list) is what the point is on.
  std::optional<TopWindow> popup = x_popup_at(p);
  if (!windows.empty() && !hit && !popup) return std::optional<FrameHit>();
  Result<Frames> fr = frames(conn, deadline);
  if (!fr.ok()) return err(fr.error());
  if (popup && popup->pid != 0) {
    if (Status s = fr->check(popup->pid); !s.ok()) return err(s.error());
    Result<std::optional<FrameHit>> in_popup = popup_at(conn, *popup, p, windows, *fr, deadline);
    if (!in_popup.ok() || *in_popup) return in_popup;
  }
  // A pop-up of no application's known: the window under it.
  if (!windows.empty() && !hit) return std::optional<FrameHit>();
  if (hit) {
    if (Status s = fr->check(hit->pid); !s.ok()) return err(s.error());
  }
  const Raw* best = nullptr;
  size_t candidates = 0;
  const std::vector<size_t> mine = hit ? frames_of_window(fr->frames, *hit) : std::vector<size_t>{};
  for (size_t i = 0; i < fr->frames.size(); ++i) {
    const Raw& r = fr->frames[i];
    if (hit) {
      if (std::find(mine.begin(), mine.end(), i) == mine.end()) continue;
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
  FrameHit out{best->obj, std::nullopt, {}, hit ? hit->window : 0, hit && candidates == 1, {}, best->element};
  Result<Placement> place = placement_of(conn, *best, hit, out.certain, deadline);
  if (!place.ok()) return err(place.error());
  out.place = *place;
  return std::optional<FrameHit>(std::move(out));
}

std::vector<size_t> AtspiAccessibility::frames_of_window(const std::vector<Raw>& frames, const TopWindow& w) {
  std::vector<size_t> out;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].element.process_id == w.pid && frames[i].element.name == w.title) out.push_back(i);
  }
  if (!out.empty() || w.pid == 0) return out;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Raw& r = frames[i];
    if (r.element.process_id == w.pid && r.element.name != w.title && frame_fits(r.element.rect, w)) {
      out.push_back(i);
    }
  }
  return out;
}

// The frame of a pop-up window at a point, and the element its search begins at: the menu or
// list shown in the pop-up inside one of the process's showing frames (a menu bar's menu, a combo
// box's list), looked for level by level down the elements that are showing; else a frame of the
// pop-up's process whose extents are the pop-up's (a menu popped up on its own). None when the
// process shows no such element.
Result<std::optional<AtspiAccessibility::FrameHit>> AtspiAccessibility::popup_at(
    GDBusConnection* conn, const TopWindow& popup, Point p, const std::vector<TopWindow>& windows,
    const Frames& fr, Clock::time_point deadline) {
  using Out = std::optional<FrameHit>;
  // Bounds of the search through a process's showing elements.
  constexpr size_t kMaxPopupElements = 4000;
  constexpr uint32_t kMaxPopupDepth = 40;
  const auto in_popup = [&](const Rect& r) {
    constexpr int32_t kSlack = 2;
    return r.width() > 0 && r.height() > 0 && r.contains(p) && r.left >= popup.rect.left - kSlack &&
           r.top >= popup.rect.top - kSlack && r.right <= popup.rect.right + kSlack &&
           r.bottom <= popup.rect.bottom + kSlack;
  };
  const auto pops_up = [](uint32_t r) {
    return r == role::kMenu || r == role::kPopupMenu || r == role::kWindow || r == role::kList ||
           r == role::kListBox || r == role::kTree || r == role::kTable || r == role::kTreeTable;
  };
  // A frame of the pop-up's own (a menu popped up on its own, or the window a toolkit lists for
  // a menu it shows for a control).
  const auto own_frame = [&](const Raw& r) {
    return r.element.process_id == popup.pid && !r.screen_refused && frame_fits(r.element.rect, popup) &&
           has_state(r.states, state::kShowing);
  };
  // The process's frames that are showing, each searched down its showing elements for the
  // first that lies in the pop-up at the point and is a menu or list there, or lies outside its
  // parent there (a menu's items lie outside the menu bar's item that shows them). Its path from
  // the frame is kept: a pop-up's elements do not always lead back to the frame by their parents.
  struct Entry {
    Raw raw;
    std::vector<PathStep> path;
    std::optional<Rect> parent;
  };
  for (const Raw& frame : fr.frames) {
    if (frame.element.process_id != popup.pid || frame.screen_refused ||
        !has_state(frame.states, state::kShowing) || own_frame(frame)) {
      continue;
    }
    std::vector<Entry> level;
    level.push_back({Raw{frame.obj}, {}, std::nullopt});
    size_t count = 0;
    std::optional<Entry> found;
    for (uint32_t depth = 0; depth < kMaxPopupDepth && !level.empty() && !found; ++depth) {
      std::vector<Raw> raws;
      raws.reserve(level.size());
      for (Entry& e : level) raws.push_back(std::move(e.raw));
      if (Status s = read_level(conn, raws, true, deadline, {}, false, Fields::kOutline); !s.ok()) {
        return err(s.error());
      }
      std::vector<Entry> next;
      for (size_t k = 0; k < raws.size() && !found; ++k) {
        Raw& r = raws[k];
        if (r.element.ref == 0 || (depth > 0 && !has_state(r.states, state::kShowing))) continue;
        if (!level[k].path.empty()) level[k].path.back().control_type = r.element.control_type;
        if (depth > 0 && in_popup(r.element.rect) &&
            (pops_up(r.role) || (level[k].parent && !level[k].parent->contains(p)))) {
          found = Entry{std::move(r), std::move(level[k].path), level[k].parent};
          break;
        }
        // The cells of tables and trees hold no pop-up and may be many.
        if (r.role == role::kTable || r.role == role::kTreeTable || r.role == role::kTree) continue;
        const uint32_t siblings = static_cast<uint32_t>(r.children.size());
        for (uint32_t i = 0; i < siblings; ++i) {
          if (++count > kMaxPopupElements) break;
          std::vector<PathStep> path = level[k].path;
          path.push_back({0, i, siblings});
          next.push_back({Raw{std::move(r.children[i])}, std::move(path), r.element.rect});
        }
      }
      level = std::move(next);
    }
    if (!found) continue;
    // The frame's own window, when it is known for certain, gives the pop-up's elements their
    // path and window.
    const TopWindow* own = nullptr;
    size_t candidates = 0;
    for (const TopWindow& w : windows) {
      if (w.pid != popup.pid) continue;
      const std::vector<size_t> mine = frames_of_window(fr.frames, w);
      for (const size_t i : mine) {
        if (fr.frames[i].obj == frame.obj) {
          own = &w;
          candidates = mine.size();
        }
      }
      if (own) break;
    }
    FrameHit out{frame.obj, found->raw.obj, {}, own ? own->window : 0, own && candidates == 1, {}, frame.element};
    out.start_path = std::move(found->path);
    Result<Placement> place = placement_of(conn, frame, own, out.certain, deadline);
    if (!place.ok()) return err(place.error());
    out.place = *place;
    return Out(std::move(out));
  }
  for (const Raw& r : fr.frames) {
    if (own_frame(r)) return Out(FrameHit{r.obj, std::nullopt, {}, popup.window, true, {}, r.element});
  }
  return Out();
}

// Where the positions of a frame's elements stand. A frame that would not give its extents on
// the screen, or gives them at the screen's corner while its X window is elsewhere, gives them
// relative to its window: that window's origin is the X window's place on the screen moved by
// what the toolkit draws around its window inside the X window (_GTK_FRAME_EXTENTS when set,
// else the X window's margin around the frame, alike on each side). Without the X window (not
// known for certain) the elements have no position.
Result<Placement> AtspiAccessibility::placement_of(GDBusConnection* conn, const Raw& frame, const TopWindow* w,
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

}  // namespace orvela::platform::x11::atspi
