// orvela-ipc: the headless driver of the native side.
//
// It runs the application on the simulated shell and a simulated desktop (one 1920x1080 display,
// no window at start) with the data folder under the account's home folder ($HOME, or the user
// database's home folder when HOME is unset or empty; without either it refuses to start), on a
// clock that runs in real time until a script switches it to virtual time. It reads one line at a
// time on standard input, either a call
//   {"cmd": NAME, "args": {...}, "page": LABEL}      (args and page optional; page "main")
// or an action on the simulated desktop or the clock
//   {"sim": ACTION, "args": {...}}                   (args optional; an object)
// and writes, for each line, exactly one line on standard output:
//   {"ok":REPLY}     the reply's JSON text exactly as the page receives it (for a call), or the
//                    action's reply value (for a sim line)
//   {"err":TEXT}     the rejection text as a JSON string
// Blank lines get no line. A line with both `cmd` and `sim`, or a `sim` that is not a text, is
// refused. An event sent while a line runs is written before that line's own line as
//   {"event":NAME,"payload":PAYLOAD}
// It finishes each line (async commands included) before it takes the next. A line longer than
// 16 MiB is refused without being held (the rest of it is skipped up to its line feed).
//
// The sim actions "clock", "wait", "settle" and "now" are the driver's own (sim_lines.h); every
// other action goes to the simulated desktop's script. A sim line runs once the application has
// started (the first one also waits for the start's background work), on the input thread, which
// drives the clock. On virtual time a call's line is written once the threads that the call
// started and that the clock counts have gone to sleep, so their events come before it; and the
// same lines give the same output lines, as far as the program's threads wait for time through
// the process clock and count their background work (docs/simulated-desktop.md, "Driver lines and time").
//
// It ends at the end of its input (exit code 0, without the exit flush) or when the application
// exits; an input that ends after the application was asked to exit (quit_app) or after a console
// signal arrived lets that stop path, with its flush and clean-shutdown marker, run to its end.
// When the application exits, the call still waiting for its reply and the lines already waiting
// on standard input are refused with "the application is exiting" (a sim line that already ran
// keeps its own answer; a real-time "wait" is cut short with "wait: the application is exiting").
// When another instance already runs on the same data folder, this start
// is handed over to it and every line is refused with
// "Orvela is already running; this start was handed over to it" until the input ends. Exit code 1
// says that lines were refused for one of these two reasons, that the start was handed over, or
// that there is no home folder; otherwise the application's exit code (0).
//
// With the switch --x11 it runs on the real desktop of the X11 session in
// DISPLAY instead: the same lines and replies, the desktop facilities of that session (windows,
// input, capture, accessibility, OCR, clipboard, screen lock) and this machine's processes, with
// the simulated shell; sim lines other than "wait" (in real time), "now" and "settle" are refused
// there. In a Wayland session or without a display the facilities are left out, and starting a
// recording or a replay is refused with the reason. There, as in the desktop program, the desktop's
// accessibility is held on from the start to each end (app/desktop_accessibility.h: the person's
// value is put back at every end that runs end_process_now, and after a kill at the next start's
// end). Those facilities live in a sibling program,
// orvela-ipc-x11 (this source, built with them), so that a start without the switch loads none of
// their libraries: orvela-ipc --x11 runs it in its own place, from its own folder, with the same
// arguments, and fails with the reason when it cannot.
//
// Every line is compact JSON. Anything else the program writes to standard output goes to standard
// error, so the protocol stays clean; log lines are on standard error.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/env.h"
#include "app/lib.h"
#include "base/fd.h"
#include "base/log.h"
#include "base/rt.h"
#include "base/time.h"
#include "lines.h"
#include "platform/linux/console_events.h"
#include "platform/sim/sim_shell.h"
#include "sim_lines.h"
#include "sim_native.h"
#ifdef ORVELA_IPC_X11
#include "platform/linux/desktop/x11_platform.h"
#endif

namespace {

using namespace orvela;

// The longest request line taken, without its line feed.
constexpr size_t kMaxLineBytes = 16 * 1024 * 1024;
// How much of standard input one read takes.
constexpr size_t kReadChunkBytes = 64 * 1024;
// The exit code of an end with refused lines, a handed-over start, or no home folder.
constexpr int kRefusedExitCode = 1;

// The switch that runs the same lines on the real desktop of the X11 session in DISPLAY.
constexpr const char* kX11Switch = "--x11";

constexpr const char* kHandedOverText =
    "Orvela is already running; this start was handed over to it";
constexpr const char* kExitingText = "the application is exiting";

std::string too_long_text() {
  return "invalid request: the line is longer than " + std::to_string(kMaxLineBytes) + " bytes";
}

// The protocol's output: whole lines, one write each, never mixed.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}

  void line(std::string text) {
    text += '\n';
    std::lock_guard<std::mutex> lock(mu_);
    (void)fs::write_all(fd_, text);
  }

  void reply(const ipc::Reply& r) { line(ipc_driver::reply_line(r)); }

  void event(const platform::sim::EmittedEvent& e) { line(ipc_driver::event_line(e)); }

 private:
  std::mutex mu_;
  int fd_;
};

// Standard input, line by line, read in bounded chunks. A line longer than the limit is never held:
// what has arrived of it is dropped, and the rest is skipped up to its line feed.
class LineReader {
 public:
  struct Item {
    enum Kind {
      kLine,        // a whole line (the last one may lack its line feed)
      kTooLong,     // a line over the limit, skipped to its end
      kEnd,         // the end of the input
      kWoken,       // the wake-up descriptor became readable (waiting reads only)
      kNothingYet,  // no whole line is available now (non-waiting reads only)
    };
    Kind kind;
    std::string text;
  };

  // The buffer's room is taken once: memory is used only as far as lines fill it.
  LineReader(int fd, int wake_fd, size_t max_line) : fd_(fd), wake_fd_(wake_fd), max_(max_line) {
    buf_.reserve(max_ + kReadChunkBytes);
  }

  // The next item. Waiting: blocks until a line, the end or a wake-up; otherwise takes only what
  // standard input already holds.
  Item next(bool wait) {
    for (;;) {
      if (const size_t nl = buf_.find('\n', scanned_); nl != std::string::npos) {
        const bool too_long = discarding_ || nl - pos_ > max_;
        Item item{too_long ? Item::kTooLong : Item::kLine,
                  too_long ? std::string() : buf_.substr(pos_, nl - pos_)};
        pos_ = nl + 1;
        scanned_ = pos_;
        discarding_ = false;
        return item;
      }
      scanned_ = buf_.size();
      if (buf_.size() - pos_ > max_) {  // over the limit before its end: let it go
        discarding_ = true;
        buf_.clear();
        pos_ = 0;
        scanned_ = 0;
      }
      if (eof_) {
        if (discarding_) {
          discarding_ = false;
          return Item{Item::kTooLong, {}};
        }
        if (pos_ < buf_.size()) {
          Item item{Item::kLine, buf_.substr(pos_)};
          pos_ = scanned_ = buf_.size();
          return item;
        }
        return Item{Item::kEnd, {}};
      }
      if (pos_ > 0) {
        buf_.erase(0, pos_);
        scanned_ -= pos_;
        pos_ = 0;
      }
      switch (read_chunk(wait)) {
        case Read::kData:
          break;
        case Read::kEnd:
          eof_ = true;
          break;
        case Read::kWoken:
          return Item{Item::kWoken, {}};
        case Read::kNothing:
          return Item{Item::kNothingYet, {}};
      }
    }
  }

 private:
  enum class Read { kData, kEnd, kWoken, kNothing };

  Read read_chunk(bool wait) {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int ready = ::poll(fds, wait ? 2 : 1, wait ? -1 : 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Read::kEnd;
      if (wait && (fds[1].revents & POLLIN)) {
        char drain[64];
        while (::read(wake_fd_, drain, sizeof drain) > 0) {
        }
        return Read::kWoken;
      }
      if (ready == 0) return Read::kNothing;
      const size_t old = buf_.size();
      buf_.resize(old + kReadChunkBytes);
      const ssize_t n = ::read(fd_, buf_.data() + old, kReadChunkBytes);
      buf_.resize(old + static_cast<size_t>(n > 0 ? n : 0));
      if (n > 0) return Read::kData;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return wait ? Read::kData : Read::kNothing;
      return Read::kEnd;
    }
  }

  int fd_;
  int wake_fd_;
  size_t max_;
  std::string buf_;
  size_t pos_ = 0;      // start of the line being read
  size_t scanned_ = 0;  // buf_ holds no line feed before this
  bool discarding_ = false;
  bool eof_ = false;
};

using ipc_driver::blank;
using ipc_driver::Line;
using ipc_driver::parse_line;
using ipc_driver::SimLine;

#if !defined(ORVELA_IPC_X11) && defined(ORVELA_IPC_X11_SIBLING)
// Runs the sibling program that holds the X11 desktop facilities in place of this process, with
// the same arguments and standard streams. Returns only when it cannot be run, with the reason.
std::string exec_x11_sibling(char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "cannot find this program's own folder: " + ec.message();
  const std::filesystem::path sibling = self.parent_path() / ORVELA_IPC_X11_SIBLING;
  ::execv(sibling.c_str(), argv);
  const int error = errno;
  return std::string(kX11Switch) + " needs the program " + sibling.string() + ": " +
         std::strerror(error);
}
#endif

[[noreturn]] void park_forever() {
  for (;;) ::pause();
}

// Takes the input lines to the application and answers each of them once, also when the
// application is not there to answer (handed over, or exiting).
class Driver {
 public:
  Driver(std::shared_ptr<platform::sim::SimShell> shell, Output& out,
         std::shared_ptr<ScriptClock> clock, ipc_driver::SimLines& sims)
      : shell_(std::move(shell)), out_(out), clock_(std::move(clock)), sims_(sims) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) rt::panic("orvela-ipc: no wake-up pipe");
  }

  // Body of the input thread.
  [[noreturn]] void read_calls() {
    LineReader reader(STDIN_FILENO, wake_[0], kMaxLineBytes);
    for (;;) {
      const bool exiting = mode() == Mode::kExiting;
      LineReader::Item item = reader.next(/*wait=*/!exiting);
      switch (item.kind) {
        case LineReader::Item::kLine:
          take(item.text);
          break;
        case LineReader::Item::kTooLong:
          out_.reply(ipc::Reply::reject(too_long_text()));
          break;
        case LineReader::Item::kWoken:
          break;
        case LineReader::Item::kNothingYet:
          input_done();
          park_forever();
        case LineReader::Item::kEnd:
          if (input_done() == Mode::kRunning) {
            // Decided on the UI thread, after whatever the last call started there (quit_app asks
            // for the exit right after its reply): an application that is already stopping ends
            // the process when its flush is done; otherwise the end of the input ends it now.
            shell_->post([] {
              if (!platform::linux_backend::SignalConsoleEvents::event_received()) {
                app::end_process_now(0);
              }
            });
          }
          park_forever();
      }
    }
  }

  // The application's end (the end of its event loop, the console handler, or a hand-over at
  // build): answers the line in flight and the lines already waiting, then ends the process.
  [[noreturn]] void finish(int code) {
    Mode mode;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (mode_ == Mode::kRunning) {
        mode_ = shell_->handed_over() ? Mode::kHandedOver : Mode::kExiting;
      }
      mode = mode_;
      if (pending_ && !pending_->answered) {
        // A line whose answer is known keeps it (a sim line that ran, a call that was answered);
        // anything else is refused.
        const bool refusal = !pending_->if_ended;
        answer_locked(*pending_,
                      refusal ? ipc::Reply::reject(refusal_text(mode)) : *pending_->if_ended,
                      /*by_end=*/true);
        if (refusal) refused_ = true;
      }
    }
    cv_.notify_all();
    sims_.interrupt();
    (void)!::write(wake_[1], "x", 1);
    bool refused = false;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return input_done_; });
      refused = refused_;
    }
    app::end_process_now(mode == Mode::kHandedOver || refused ? kRefusedExitCode : code);
  }

 private:
  enum class Mode { kRunning, kHandedOver, kExiting };

  // A line waiting for the event loop. It is answered once: by the loop, or by finish when the
  // application ends first. Guarded by mu_.
  struct Pending {
    bool answered = false;
    bool by_end = false;  // finish answered it
    // What finish writes for it; none: the refusal.
    std::optional<ipc::Reply> if_ended;
    // A call's reply kept back until the threads it started have settled (virtual time).
    std::optional<ipc::Reply> held;
  };

  static const char* refusal_text(Mode mode) {
    return mode == Mode::kHandedOver ? kHandedOverText : kExitingText;
  }

  Mode mode() {
    std::lock_guard<std::mutex> lock(mu_);
    return mode_;
  }

  // Writes the line's one output line (none for a gate, see take_sim) unless it was answered
  // already. Called with mu_ held; the caller notifies cv_.
  bool answer_locked(Pending& pending, const std::optional<ipc::Reply>& reply, bool by_end) {
    if (pending.answered) return false;
    if (reply) out_.reply(*reply);
    pending.answered = true;
    pending.by_end = by_end;
    return true;
  }

  void answer(Pending& pending, const std::optional<ipc::Reply>& reply) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      (void)answer_locked(pending, reply, /*by_end=*/false);
    }
    cv_.notify_all();
  }

  // Keeps a call's reply back for the input thread (see take_call).
  void keep(Pending& pending, ipc::Reply reply) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (pending.answered) return;
      pending.if_ended = reply;
      pending.held = std::move(reply);
    }
    cv_.notify_all();
  }

  // Notes that the reader will answer no more lines; answers the mode at that moment.
  Mode input_done() {
    Mode mode;
    {
      std::lock_guard<std::mutex> lock(mu_);
      input_done_ = true;
      mode = mode_;
    }
    cv_.notify_all();
    return mode;
  }

  // Makes the line the one waiting for the loop; when the application is not running, refuses the
  // line instead and answers false.
  bool begin_pending(const std::shared_ptr<Pending>& pending) {
    std::unique_lock<std::mutex> lock(mu_);
    if (mode_ != Mode::kRunning) {
      refused_ = true;
      const char* text = refusal_text(mode_);
      lock.unlock();
      out_.reply(ipc::Reply::reject(text));
      return false;
    }
    pending_ = pending;
    return true;
  }

  // Posts the line's answer to the event loop, so that it follows every event sent before, and
  // waits until the line is answered (by that task, or by finish).
  void answer_on_loop(const std::shared_ptr<Pending>& pending, std::optional<ipc::Reply> reply) {
    shell_->post([this, pending, reply = std::move(reply)] { answer(*pending, reply); });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return pending->answered; });
  }

  void end_pending() {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.reset();
  }

  // One input line: a call or a sim line, answered once; a blank line gets no answer.
  void take(const std::string& line) {
    if (blank(line)) return;
    Result<Line> parsed = parse_line(line);
    if (!parsed.ok()) {
      out_.reply(ipc::Reply::reject(parsed.error()));
      return;
    }
    if (auto* sim = std::get_if<SimLine>(&parsed.value())) {
      take_sim(*sim);
    } else {
      take_call(std::move(std::get<ipc::Call>(parsed.value())));
    }
  }

  // A call goes to the event loop. On virtual time its reply is kept back until the threads that
  // the call started (those the clock counts) have gone to sleep, so that the events they sent
  // on the way come before the call's line in every run.
  void take_call(ipc::Call call) {
    auto pending = std::make_shared<Pending>();
    if (!begin_pending(pending)) return;
    const bool hold = clock_->is_virtual();
    shell_->invoke(std::move(call), [this, pending, hold](ipc::Reply r) {
      if (hold) {
        keep(*pending, std::move(r));
      } else {
        answer(*pending, std::move(r));
      }
    });
    std::optional<ipc::Reply> held;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return pending->answered || pending->held; });
      if (!pending->answered) held = pending->held;
    }
    if (held) {
      if (Status s = clock_->wait_threads(); !s.ok()) {
        log_line("orvela-ipc: the call's threads did not settle: " + s.error());
      }
      answer_on_loop(pending, std::move(held));
    }
    end_pending();
  }

  // A sim line runs on this thread once the event loop runs (then the set-up is done); its answer
  // is written from the loop, after every event sent before it.
  void take_sim(const SimLine& sim) {
    auto gate = std::make_shared<Pending>();
    if (!begin_pending(gate)) return;
    answer_on_loop(gate, std::nullopt);
    end_pending();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (gate->by_end) return;  // refused: the application ended first
    }

    if (!started_) {
      // What the set-up started (the recorder threads' own set-up) finishes before the first
      // action, so that the first input finds the program ready.
      started_ = true;
      if (Status s = sims_.settle(); !s.ok()) {
        log_line("orvela-ipc: the start did not settle: " + s.error());
      }
    }

    Result<json::Value> result = sims_.run(sim.action, sim.args);
    if (!result.ok() && sims_.interrupted()) {
      // Cut short by the application's end: counted like a refused line.
      std::lock_guard<std::mutex> lock(mu_);
      refused_ = true;
    }
    const ipc::Reply reply =
        result.ok() ? ipc::reply_value(*result) : ipc::Reply::reject(result.error());
    auto done = std::make_shared<Pending>();
    done->if_ended = reply;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (mode_ != Mode::kRunning) {
        // The application is ending: the action ran, so its own answer is written here.
        lock.unlock();
        out_.reply(reply);
        return;
      }
      pending_ = done;
    }
    answer_on_loop(done, reply);
    end_pending();
  }

  std::shared_ptr<platform::sim::SimShell> shell_;
  Output& out_;
  std::shared_ptr<ScriptClock> clock_;
  ipc_driver::SimLines& sims_;
  bool started_ = false;  // the first sim line has waited for the start (input thread only)
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  Mode mode_ = Mode::kRunning;
  std::shared_ptr<Pending> pending_;  // the line waiting for the event loop
  bool refused_ = false;
  bool input_done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  bool real_desktop = false;
  // Other arguments are only handed over to a running instance, as before.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == kX11Switch) real_desktop = true;
  }
#if !defined(ORVELA_IPC_X11) && defined(ORVELA_IPC_X11_SIBLING)
  // Before anything is set up: the sibling starts from the same state.
  if (real_desktop) {
    log_line("orvela-ipc: " + exec_x11_sibling(argv));
    return kRefusedExitCode;
  }
#endif

  // The protocol keeps the real standard output; everything else written there lands on stderr.
  const int protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("orvela-ipc");
    return 1;
  }
  Output out(protocol_fd);

  // Without a home folder the data folder would land in the working folder: refuse to start.
  Result<ipc_driver::SimNative> native = err("");
  if (real_desktop) {
#ifdef ORVELA_IPC_X11
    native = ipc_driver::install_native(argc, argv, [](platform::Platform& p) {
      platform::x11::add_desktop_facilities(p);
    });
#else
    log_line(std::string("orvela-ipc: ") + kX11Switch +
             " needs the desktop facilities of an X11 session, which this build leaves out");
    return kRefusedExitCode;
#endif
  } else {
    native = ipc_driver::install_sim_native(argc, argv);
  }
  if (!native.ok()) {
    log_line("orvela-ipc: " + native.error());
    return kRefusedExitCode;
  }
  std::shared_ptr<platform::sim::SimShell> shell = native->shell;
  std::shared_ptr<ScriptClock> clock = native->clock;
  shell->add_delivery_listener([&out](const platform::sim::EmittedEvent& e) { out.event(e); });

  // main never returns: the driver lives until the process ends.
  static auto* const sims =
      new ipc_driver::SimLines(clock, native->desktop, native->processes, native->system, native->shell);
  static Driver* const driver = new Driver(shell, out, clock, *sims);
  // The calls are delivered on the event loop once it runs.
  rt::Thread("ipc-input", [] { driver->read_calls(); }).detach();

  app::RunOptions options = ipc_driver::sim_run_options(*native);
  options.end_process = [](int code) { driver->finish(code); };
  app::run(std::move(options));
}
