// What the recorder threads share: the recorder state of a running session, the press points that
// the input hook hands to the click-label resolver, the resolver's answer slot, the running
// session, and the values that the hook reads without the recorder state's lock.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/fs.h"
#include "base/guarded.h"
#include "base/image/image.h"
#include "base/log.h"
#include "base/result.h"
#include "base/rt.h"
#include "base/time.h"
#include "store/data_dir.h"
#include "store/pattern.h"

namespace orvela::recording {

// The open event log of a session (events.jsonl), opened for creating and appending. Each line is
// appended with one write, so lines from different threads never mix. Closed when destroyed.
class EventsFile {
 public:
  // Opens (creating with mode 0600 when missing) for appending; existing content stays.
  static Result<EventsFile> open(const std::filesystem::path& path) {
    fs::UniqueFd fd(fs::open_retry(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) return err(fs::os_error_text(errno));
    EventsFile f;
    f.fd_ = std::move(fd);
    f.path_ = path;
    return f;
  }

  bool is_open() const { return fd_.valid(); }
  const std::filesystem::path& path() const { return path_; }

  // Appends the text and a line feed with one write. A line that does not go in whole (a full
  // disk) is taken back, so the log never ends in a torn line; the first failure of a log is said
  // on standard error, later ones are not (one per event would flood it).
  void append_line(std::string_view text) {
    if (!fd_) return;
    std::string line(text);
    line += '\n';
    const off_t before = ::lseek(fd_.get(), 0, SEEK_END);
    const int rc = fs::write_all(fd_.get(), line);
    if (rc == 0) return;
    if (before >= 0) (void)!::ftruncate(fd_.get(), before);
    if (!failure_said_) {
      failure_said_ = true;
      log_line("Failed to write " + path_.filename().string() + ": " + fs::os_error_text(rc));
    }
  }

  void close() { fd_.reset(); }

 private:
  fs::UniqueFd fd_;
  std::filesystem::path path_;
  bool failure_said_ = false;
};

// Renders a click or drag line once the identity of the control pressed is known (none: not known).
using PressLine = std::function<std::string(std::optional<std::string> label,
                                            std::optional<store::ControlIdentity> target)>;

// Renders a key line with the control that had the focus at the key (none: not known).
using KeyLine = std::function<std::string(const std::optional<store::ControlIdentity>& focus)>;

// A line of the event log held back: a key press held until the focus it went to is known, a click
// released before the identity of the control pressed was in, or any other line that waits behind
// such a line so that the log keeps the order of the input.
struct HeldLine {
  std::string line;
  // For a held key: the focus wait it belongs to; 0 for a line written as it is.
  uint64_t focus_wait = 0;
  // For a click or drag waiting for its control's identity: its press time and how to render it
  // (`line` is empty until then); 0 for every other line.
  uint64_t press_ts = 0;
  PressLine render;
  // For a held key: it types a character (a key that types none, a named key or a shortcut, is
  // kept where the focus cannot be known).
  bool types_char = false;
  // For a held key: renders its line again with the control the focus was found in (none: not
  // found); without it the line stays as it is.
  KeyLine key_line;
};

// What opened a focus wait: a click (at its point), a focus-moving key, or a change of the window
// that has the keyboard focus (another window active, or the focus announced outside any wait).
enum class WaitCause { click, key, window };

// A click, a focus-moving key or a window change whose focus is not known yet: the keys pressed
// after it are held until the focus the input went to is known (see focus_hold.h). Times are
// monotonic times of the process clock.
struct FocusWait {
  uint64_t id = 0;
  uint64_t focus_seen = 0;  // the focus announcements counted at the open
  int64_t deadline_ns = 0;  // from here on the focused element is asked for
  int64_t final_ns = 0;     // here the wait ends whatever is known
  bool has_keys = false;
  WaitCause cause = WaitCause::key;
  double x = 0;  // a click's point
  double y = 0;
  uint32_t vk = 0;  // a key's virtual-key code
  // A window change: the element the focus was found in before (it does not count when asked),
  // and the window in front when the wait opened (0: none, or not known).
  uint64_t before = 0;
  uint64_t window = 0;
};

// Where the keyboard focus was last found: the window in front then (0: none) and its process,
// the application's name, the focus announcements counted then, and whether the focus was found
// in that window's application (false: it cannot be known there, for `why`).
struct FocusPlace {
  bool valid = false;
  uint64_t window = 0;
  uint32_t pid = 0;
  std::string app;
  uint64_t seen = 0;
  bool found = false;
  std::string why;
  uint64_t element = 0;
  // What the accessibility tree says of the focused control (its role, texts and place in its
  // window); none when it could not be told.
  std::optional<store::ControlIdentity> identity;
};

// The recorder state; a new value is the initial state: no events file, empty texts and path, no
// press, all numbers 0, both flags false, nothing held.
struct RecorderState {
  std::optional<EventsFile> events_file;
  std::string last_window_title;
  // The program of that window (desktop::window_program_of); none when unknown.
  std::optional<std::string> last_window_app;
  std::vector<std::array<double, 2>> drag_path;
  std::string press_button;
  std::optional<std::string> press_window;
  std::optional<std::string> press_app;
  double mouse_x = 0;
  double mouse_y = 0;
  double press_x = 0;
  double press_y = 0;
  uint64_t press_ts = 0;
  bool recording = false;
  bool button_down = false;
  // The focus waits, oldest first (each but the newest has held keys), and the held lines in the
  // order of the input (the first one, when there is one, is a key of the oldest wait).
  std::deque<FocusWait> focus_waits;
  std::deque<HeldLine> held;
  uint64_t next_focus_wait = 1;
  // Where the focus was last found (a new recording starts without).
  FocusPlace focus_place;
  // The applications whose typing was left out, in the order of their first left-out key: of the
  // running recording, and of the last one stopped.
  std::vector<std::string> typing_left_out;
  std::vector<std::string> last_typing_left_out;
  // The hook's values, kept across recordings (a new recording does not reset them): the time of
  // the latest key press that reached the password-field check, and that check's result: whether
  // key presses are held back (a password field has the focus, or the check could not tell) and
  // whether the check could not tell.
  uint64_t password_check_ms = 0;
  bool password_field_focused = false;
  bool password_check_unknown = false;
  // The window tracker's rest between recordings: a start ends it.
  std::shared_ptr<WakeSignal> tracker_rest;
};

// The recorder state of a run behind its lock, with the values beside it that are read and written
// without that lock: the input hook looks at them first on every event.
class RecorderStateCell : public Guarded<RecorderState> {
 public:
  // A recording runs; while false the input hook does nothing.
  std::atomic<bool> recording_active{false};
  // A pill keeper thread runs.
  std::atomic<bool> recorder_keeper_running{false};

  // Time of the last user activity (Unix milliseconds); now_ms at its first use.
  uint64_t last_activity_ms() {
    if (!last_activity_set_.load()) {
      uint64_t expected = 0;
      last_activity_.compare_exchange_strong(expected, now_ms());
      last_activity_set_.store(true);
    }
    return last_activity_.load();
  }

  void set_last_activity_ms(uint64_t ms) {
    last_activity_.store(ms);
    last_activity_set_.store(true);
  }

 private:
  std::atomic<uint64_t> last_activity_{0};
  std::atomic<bool> last_activity_set_{false};
};

// Shared by the application state, the commands and the recorder threads of one run.
using SharedRecorderState = std::shared_ptr<RecorderStateCell>;

// A fresh recorder state: the initial state, no recording, no keeper, no activity seen yet.
inline SharedRecorderState make_recorder_state() { return std::make_shared<RecorderStateCell>(); }

// A press point from the input hook to the resolver thread. `work` counts the lookup as background
// work from the send until the resolver has stored its answer (it lets go of the message then).
struct ClickPoint {
  double x = 0;
  double y = 0;
  uint64_t press_ts = 0;
  std::shared_ptr<rt::WorkGauge::Token> work;
  // The recorder whose log may hold the press's line until the answer comes (none: no such log).
  SharedRecorderState recorder;
};

// The unbounded channel of press points (the hook sends, the resolver receives).
using ClickPoints = std::shared_ptr<rt::Channel<ClickPoint>>;

// The resolver's answer for the latest press: its time stamp and the element name, if any.
struct ResolvedPress {
  uint64_t press_ts = 0;
  std::optional<std::string> name;
  std::optional<store::ControlIdentity> target;
};
using ResolvedLabel = Shared<std::optional<ResolvedPress>>;

// The running recording, kept in the application state while it runs.
struct ActiveSession {
  std::filesystem::path dir;           // the session folder
  std::optional<std::string> task_hint;  // as received by start_session
  uint64_t frame_count = 0;            // captures started so far
  uint64_t start_ts = 0;               // Unix milliseconds
  // The thread that scales the session's frames alongside their JPEG, started at the first frame
  // (none when no thread could be started: the frames are made on one thread).
  std::shared_ptr<image::ResizeWorker> frame_worker;
};

}  // namespace orvela::recording
