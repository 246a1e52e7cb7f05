// The two background threads beside the input hook: the window tracker, which logs every change
// of the foreground window's title while a recording runs and has the title matched against the
// learned patterns, and the click-label resolver, which names the control under each recorded
// press off the hook's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/rt.h"
#include "desktop/accessibility_worker.h"
#include "desktop/desktop_memory.h"
#include "platform/accessibility.h"
#include "platform/platform.h"
#include "recording/recorder_state.h"
#include "store/last_match.h"

namespace orvela::recording {

// The tracker's pause between two looks at the foreground window.
inline constexpr std::chrono::milliseconds kTrackerPoll{500};

// What a change of the foreground title starts: the background pattern match of the title, which
// keeps its best match in the slot. The patterns subsystem provides it; the application wires it.
using TitleChanged = std::function<void(const std::string& title, const store::LastMatchSlot& slot)>;

// The page address of a title: for a title that begins with "http://" or "https://", the part
// before the first " - " (the whole title without one); otherwise nothing.
std::optional<std::string> url_of_title(std::string_view title);

// Matches titles one at a time on one lasting thread of its own. A title handed over while another
// waits replaces the waiting one (only the newest is worth matching); a title handed over while a
// match runs waits for it. A failing match is logged and the thread goes on. Each handed-over title
// counts as background work until it has been matched or replaced. When no thread can be started,
// the titles are matched on the caller's thread.
class TitleMatcher {
 public:
  TitleMatcher(TitleChanged action, store::LastMatchSlot slot);
  // Drops a waiting title and waits for a running match to end.
  ~TitleMatcher();
  TitleMatcher(const TitleMatcher&) = delete;
  TitleMatcher& operator=(const TitleMatcher&) = delete;

  void submit(std::string title);

 private:
  struct Pending {
    std::string title;
    rt::WorkGauge::Token work;
  };

  void run();
  void match(const std::string& title);

  TitleChanged action_;
  store::LastMatchSlot slot_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Pending> pending_;
  bool closed_ = false;
  rt::Thread thread_;
  bool threaded_ = false;
};

// Between recordings the tracker looks every 5 s (ten of its steps) only; a recording that begins
// ends that rest, and its first look comes one step (500 ms) after the start.
inline constexpr unsigned kIdleLookEvery = 10;

// What the tracker's looks between recordings keep: the window that was in front at the last look
// when that look settled it (an application window the desktop memory took, or one of ours); 0 for
// none.
struct IdleLook {
  platform::WindowHandle settled = 0;
};

// The tracker's pause before its next look, on the process clock: kTrackerPoll while a recording
// runs; between recordings kIdleLookEvery steps of it, unless a recording begins meanwhile (see
// RecorderState::tracker_rest), when the pause ends one step after the start.
void window_tracker_rest(const SharedRecorderState& recorder_state);

// One look of the tracker: when a recording runs and the foreground title (see
// foreground_window_title) differs from the last one logged, logs a "WindowChange" event, keeps
// the title as the last one and hands it to the matcher (after letting go of the recorder lock).
// No title, or an empty one, changes nothing. The title is read through the platform bundle and
// the desktop memory.
// While no recording runs, a look only keeps the application window in front in the desktop
// memory (with one of ours in front, the last one stays): the title is not read, and when the
// window in front is the one `idle` settled, nothing more than its handle is asked.
void window_tracker_poll(const platform::Platform& p, desktop::DesktopMemory& memory,
                         const SharedRecorderState& recorder_state, TitleMatcher& matcher, IdleLook& idle);

// Body of the "window-tracker" thread: after each window_tracker_rest one look, on the bundle
// that `platform` gives at that moment (none: a bundle without facilities) and the given desktop
// memory (none: one of its own); never returns.
[[noreturn]] void window_tracker_loop(std::function<platform::Platform()> platform,
                                      std::shared_ptr<desktop::DesktopMemory> memory,
                                      SharedRecorderState recorder_state, store::LastMatchSlot last_match,
                                      TitleChanged on_title);

// A toolkit may open a combo box's list at the press itself (GTK 3 does), before the control at
// the pressed point is looked up: the lookup then finds the list's item that came to lie under the
// pointer, not the combo box that was pressed. The number of path steps of that combo box when
// `found` is an element inside a combo box's list while the press before it (`previous`, none when
// there was none or it found nothing) was neither on that combo box nor in its list, the list
// being opened by this press; none otherwise.
std::optional<size_t> combo_opened_by_press(const platform::ElementIdentity& found,
                                            const std::optional<platform::ElementIdentity>& previous);

// The identity kept of a pressed control: what the tree told of the element (its control type's
// name, own name, label, automation id and path in its window); none for no element.
std::optional<store::ControlIdentity> control_identity_of(const std::optional<platform::ElementIdentity>& found);

// Body of the "uia-resolver" thread: for each press point in the order sent, asks the name of the
// control there (desktop::uia_name_at_point; a failed or late answer is no name) and leaves the
// press's time stamp with the name in the slot, replacing what it held. Returns when the channel
// is closed and empty.
// Each question is asked on the bundle that `platform` gives at that moment (none: a bundle without
// facilities), through the given accessibility workers, the screen's size kept in the given desktop
// memory (none: one of its own).
void resolve_click_labels(const std::function<platform::Platform()>& platform,
                          std::shared_ptr<desktop::DesktopMemory> memory,
                          std::shared_ptr<desktop::AccessibilityWorkers> workers, ClickPoints click_points,
                          ResolvedLabel resolved);

}  // namespace orvela::recording
