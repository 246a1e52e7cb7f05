#include "recording/tracker.h"

#include <algorithm>
#include <exception>

#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "desktop/foreground.h"
#include "desktop/accessibility_point.h"
#include "recording/focus_hold.h"
#include "recording/listener.h"
#include "store/data_dir.h"

namespace orvela::recording {

std::optional<std::string> url_of_title(std::string_view title) {
  if (!title.starts_with("http://") && !title.starts_with("https://")) return std::nullopt;
  const size_t cut = title.find(" - ");
  return std::string(title.substr(0, cut));
}

// ---- Title matcher -------------------------------------------------------------------------------

TitleMatcher::TitleMatcher(TitleChanged action, store::LastMatchSlot slot)
    : action_(std::move(action)), slot_(std::move(slot)) {
  Result<rt::Thread> t = rt::Thread::spawn("title-matcher", [this] { run(); });
  if (t.ok()) {
    thread_ = std::move(t.value());
    threaded_ = true;
  } else {
    log_line("Title matcher thread could not start (" + t.error() +
             "); titles are matched by the window tracker");
  }
}

TitleMatcher::~TitleMatcher() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    pending_.reset();
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void TitleMatcher::submit(std::string title) {
  if (!threaded_) {
    rt::WorkGauge::Token work(rt::background_work());
    match(title);
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return;
  pending_.reset();  // a title still waiting is out of date: its work ends here
  pending_.emplace(Pending{std::move(title), rt::WorkGauge::Token(rt::background_work())});
  cv_.notify_all();
}

void TitleMatcher::run() {
  for (;;) {
    std::optional<Pending> next;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return closed_ || pending_.has_value(); });
      if (closed_) return;
      next.emplace(std::move(*pending_));
      pending_.reset();
    }
    match(next->title);
    next.reset();  // the match has run: its work ends
  }
}

void TitleMatcher::match(const std::string& title) {
  if (!action_) return;
  // A match that fails must not take the tracker or the process down with it.
  try {
    action_(title, slot_);
  } catch (const std::exception& e) {
    log_line(std::string("Background pattern match failed: ") + e.what());
  } catch (...) {
    log_line("Background pattern match failed");
  }
}

// ---- Tracker -------------------------------------------------------------------------------------

namespace {

// A look while no recording runs: what target_window keeps in the desktop memory, without the
// title.
void idle_look(const platform::Platform& p, desktop::DesktopMemory& memory, IdleLook& idle) {
  platform::Windows* w = p.windows.get();
  if (!w) return;
  const Found<platform::WindowHandle> front = w->foreground_handle();
  if (!front.found() || *front == 0) {
    idle.settled = 0;
    return;
  }
  if (*front == idle.settled) return;
  idle.settled = 0;
  const Found<platform::WindowInfo> fg = w->foreground_window();
  if (!fg.found() || fg->handle != *front) return;
  if (fg->process_id == w->own_process_id()) {
    idle.settled = fg->handle;
  } else if (fg->visible && !fg->title.empty()) {
    memory.remember_target_window(fg->handle);
    idle.settled = fg->handle;
  }
}

}  // namespace

void window_tracker_poll(const platform::Platform& p, desktop::DesktopMemory& memory,
                         const SharedRecorderState& recorder_state, TitleMatcher& matcher, IdleLook& idle) {
  if (!recorder_state->with([](RecorderState& s) { return s.recording; })) {
    idle_look(p, memory, idle);
    return;
  }
  idle.settled = 0;
  std::optional<std::string> title = desktop::foreground_window_title(p, memory);
  if (!title || title->empty()) return;
  std::optional<std::string> url = url_of_title(*title);
  std::optional<std::string> app = desktop::foreground_window_program(p, memory);
  const bool changed = recorder_state->with([&](RecorderState& s) {
    if (!s.recording || (s.last_window_title == *title && s.last_window_app == app)) return false;
    write_event(s, RecordedWindowChange{*title, std::move(url), now_ms(), app});
    s.last_window_title = *title;
    s.last_window_app = app;
    return true;
  });
  if (changed) matcher.submit(std::move(*title));
}

void window_tracker_rest(const SharedRecorderState& recorder_state) {
  const std::shared_ptr<Clock> clock = orvela::clock();
  std::shared_ptr<WakeSignal> rest = recorder_state->with([](RecorderState& s) {
    s.tracker_rest = s.recording ? nullptr : std::make_shared<WakeSignal>();
    return s.tracker_rest;
  });
  if (!rest) {
    clock->sleep_for(kTrackerPoll);
    return;
  }
  const bool rested = clock->sleep_unless(kTrackerPoll * kIdleLookEvery, *rest);
  recorder_state->with([&](RecorderState& s) {
    if (s.tracker_rest == rest) s.tracker_rest = nullptr;
  });
  // A recording began: its first look comes one step after its start.
  if (!rested) clock->sleep_for(kTrackerPoll);
}

void window_tracker_loop(std::function<platform::Platform()> platform, std::shared_ptr<desktop::DesktopMemory> memory,
                         SharedRecorderState recorder_state, store::LastMatchSlot last_match, TitleChanged on_title) {
  if (!memory) memory = std::make_shared<desktop::DesktopMemory>();
  TitleMatcher matcher(std::move(on_title), std::move(last_match));
  IdleLook idle;
  for (;;) {
    window_tracker_rest(recorder_state);
    window_tracker_poll(platform ? platform() : platform::Platform{}, *memory, recorder_state, matcher, idle);
  }
}

// ---- Resolver ------------------------------------------------------------------------------------

std::optional<store::ControlIdentity> control_identity_of(const std::optional<platform::ElementIdentity>& found) {
  if (!found) return std::nullopt;
  const platform::Element& e = found->element;
  store::ControlIdentity id;
  id.role = std::string(platform::control_type_name(e.control_type));
  id.name = text::trim(e.name);
  id.label = id.name.empty() ? text::trim(e.label) : std::string();
  id.id = text::trim(e.automation_id);
  id.path = platform::path_text(found->path);
  return id;
}

std::optional<size_t> combo_opened_by_press(const platform::ElementIdentity& found,
                                            const std::optional<platform::ElementIdentity>& previous) {
  if (found.window == 0 || found.path.size() < 2) return std::nullopt;
  // The innermost combo box above the element.
  std::optional<size_t> combo;
  for (size_t k = found.path.size() - 1; k-- > 0;) {
    if (found.path[k].control_type == platform::control_type::kComboBox) {
      combo = k + 1;
      break;
    }
  }
  if (!combo) return std::nullopt;
  if (previous && previous->window == found.window && previous->path.size() >= *combo &&
      std::equal(found.path.begin(), found.path.begin() + static_cast<std::ptrdiff_t>(*combo),
                 previous->path.begin())) {
    return std::nullopt;  // the list was open already: the press chose its item
  }
  return combo;
}

namespace {

// How long the read of the window's tree down to a combo box may take.
constexpr std::chrono::milliseconds kComboReadLimit{3000};

// The combo box `levels` steps down the identity's path, as the window's tree shows it now: none
// when the tree gives no combo box there, or one whose extents do not hold the pressed point
// (the press was then on the list, over whatever lies below it).
std::optional<platform::ElementIdentity> combo_pressed(const platform::Platform& p,
                                                       desktop::AccessibilityWorkers& workers,
                                                       const platform::ElementIdentity& found, size_t levels,
                                                       double x, double y) {
  if (!p.accessibility) return std::nullopt;
  const platform::WindowHandle window = found.window;
  const auto depth = static_cast<uint32_t>(levels + 1);
  std::optional<Found<platform::ElementNode>> tree = workers.ask(
      [accessibility = p.accessibility, window, depth] { return accessibility->window_element(window, depth); },
      kComboReadLimit);
  if (!tree || !tree->found()) return std::nullopt;
  const platform::ElementNode* at = &tree->value();
  for (size_t k = 0; k < levels; ++k) {
    const platform::PathStep& step = found.path[k];
    if (step.index >= at->children.size()) return std::nullopt;
    if (step.siblings != 0 && step.siblings != at->children.size()) return std::nullopt;
    at = &at->children[step.index];
    const int32_t type = at->element.control_type;
    if (step.control_type != 0 && type != 0 && type != step.control_type) return std::nullopt;
  }
  const platform::Element& e = at->element;
  if (e.control_type != platform::control_type::kComboBox) return std::nullopt;
  if (e.rect.width() <= 0 || e.rect.height() <= 0 || !e.rect.contains(platform::to_pixel_point(x, y))) {
    return std::nullopt;
  }
  platform::ElementIdentity out;
  out.element = e;
  out.path.assign(found.path.begin(), found.path.begin() + static_cast<std::ptrdiff_t>(levels));
  out.window = window;
  return out;
}

}  // namespace

void resolve_click_labels(const std::function<platform::Platform()>& platform,
                          std::shared_ptr<desktop::DesktopMemory> memory,
                          std::shared_ptr<desktop::AccessibilityWorkers> workers, ClickPoints click_points,
                          ResolvedLabel resolved) {
  if (!memory) memory = std::make_shared<desktop::DesktopMemory>();
  if (!workers) workers = std::make_shared<desktop::AccessibilityWorkers>();
  // What the press before was found on: whether a combo box's list was open at this press.
  std::optional<platform::ElementIdentity> previous;
  while (std::optional<ClickPoint> point = click_points->recv()) {
    const platform::Platform now = platform ? platform() : platform::Platform{};
    desktop::PointIdentity found = desktop::accessibility_identity_at_point(now, *memory, *workers, point->x,
                                                                            point->y, desktop::kClickIdentityFactor);
    if (found.element) {
      if (const std::optional<size_t> levels = combo_opened_by_press(*found.element, previous)) {
        // The press opened the list over the combo box: it was the combo box's.
        if (std::optional<platform::ElementIdentity> combo =
                combo_pressed(now, *workers, *found.element, *levels, point->x, point->y)) {
          const platform::Element& e = combo->element;
          found.name = std::nullopt;
          for (const std::string* t : {&e.automation_id, &e.name, &e.label}) {
            std::string trimmed = text::trim(*t);
            if (trimmed.size() >= 2) {
              found.name = std::move(trimmed);
              break;
            }
          }
          found.element = std::move(combo);
        }
      }
    }
    previous = found.element;
    std::optional<store::ControlIdentity> target = control_identity_of(found.element);
    // The slot first: a release that comes now takes the answer from it; one that came before it
    // holds its line, which gets the answer here.
    resolved->set(ResolvedPress{point->press_ts, found.name, target});
    if (point->recorder) {
      point->recorder->with([&](RecorderState& s) { complete_press(s, point->press_ts, found.name, target); });
    }
    point.reset();  // the answer is stored: the lookup's work ends
  }
}

}  // namespace orvela::recording
