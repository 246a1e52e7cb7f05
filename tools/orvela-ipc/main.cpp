// orvela-ipc: the headless driver of the native side.
//
// It runs the application on the simulated shell with the data folder under the account's home
// folder ($HOME, or the user database's home folder when HOME is unset or empty; without either it
// refuses to start), reads one call per line on standard input,
//   {"cmd": NAME, "args": {...}, "page": LABEL}      (args and page optional; page "main")
// and writes, for each line, exactly one line on standard output:
//   {"ok":REPLY}     the reply's JSON text exactly as the page receives it
//   {"err":TEXT}     the rejection text as a JSON string
// Blank lines are no calls and get no line. An event sent while a call runs is written before that
// call's line as
//   {"event":NAME,"payload":PAYLOAD}
// It waits for each reply (async commands included) before it takes the next line. A line longer
// than 16 MiB is refused without being held (the rest of it is skipped up to its line feed).
//
// It ends at the end of its input (exit code 0, without the exit flush) or when the application
// exits; an input that ends after the application was asked to exit (quit_app) or after a console
// signal arrived lets that stop path, with its flush and clean-shutdown marker, run to its end.
// When the application exits, the call still waiting for its reply and the lines already waiting
// on standard input are refused with "the application is exiting". When another instance already
// runs on the same data folder, this start is handed over to it and every line is refused with
// "Orvela is already running; this start was handed over to it" until the input ends. Exit code 1
// says that lines were refused for one of these two reasons, that the start was handed over, or
// that there is no home folder; otherwise the application's exit code (0).
//
// Every line is compact JSON. Anything else the program writes to standard output goes to standard
// error, so the protocol stays clean; log lines are on standard error.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "app/env.h"
#include "app/lib.h"
#include "base/fd.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/log.h"
#include "base/rt.h"
#include "base/time.h"
#include "platform/linux/autostart.h"
#include "platform/linux/console_events.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/single_instance.h"
#include "platform/platform.h"
#include "platform/sim/sim_host.h"
#include "platform/sim/sim_shell.h"
#include "platform/sim/sim_system.h"
#include "store/data_dir.h"

extern char** environ;

namespace {

using namespace orvela;

// The longest request line taken, without its line feed.
constexpr size_t kMaxLineBytes = 16 * 1024 * 1024;
// How much of standard input one read takes.
constexpr size_t kReadChunkBytes = 64 * 1024;
// The exit code of an end with refused lines, a handed-over start, or no home folder.
constexpr int kRefusedExitCode = 1;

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

  void reply(const ipc::Reply& r) {
    if (r.ok) {
      line("{\"ok\":" + r.body + "}");
    } else {
      std::string s = "{\"err\":";
      json::append_quoted(s, r.body);
      line(s + "}");
    }
  }

  void event(const platform::sim::EmittedEvent& e) {
    std::string s = "{\"event\":";
    json::append_quoted(s, e.name);
    s += ",\"payload\":";
    s += e.payload;
    line(s + "}");
  }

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

bool blank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The call of one input line, or the text of its rejection.
Result<ipc::Call> parse_call(const std::string& line) {
  Result<json::Value> v = json::parse(line);
  if (!v.ok()) return err("invalid request: " + v.error());
  if (!v->is_object()) return err("invalid request: expected a JSON object");
  ipc::Call call;
  const json::Value* cmd = v->find("cmd");
  if (!cmd || !cmd->is_string()) return err("invalid request: `cmd` must be a string");
  call.cmd = cmd->as_string();
  if (const json::Value* args = v->find("args"); args && !args->is_null()) call.args = *args;
  if (const json::Value* page = v->find("page"); page && !page->is_null()) {
    if (!page->is_string()) return err("invalid request: `page` must be a string");
    call.page = page->as_string();
  }
  return call;
}

[[noreturn]] void park_forever() {
  for (;;) ::pause();
}

// Takes the input lines to the application and answers each of them once, also when the
// application is not there to answer (handed over, or exiting).
class Driver {
 public:
  Driver(std::shared_ptr<platform::sim::SimShell> shell, Output& out)
      : shell_(std::move(shell)), out_(out) {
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
  // build): answers the call in flight and the lines already waiting, then ends the process.
  [[noreturn]] void finish(int code) {
    Mode mode;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (mode_ == Mode::kRunning) {
        mode_ = shell_->handed_over() ? Mode::kHandedOver : Mode::kExiting;
      }
      mode = mode_;
      if (pending_ && answer(*pending_, ipc::Reply::reject(refusal_text(mode)))) refused_ = true;
    }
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

  struct Pending {
    std::atomic<bool> answered{false};
    std::promise<void> done;
  };

  static const char* refusal_text(Mode mode) {
    return mode == Mode::kHandedOver ? kHandedOverText : kExitingText;
  }

  Mode mode() {
    std::lock_guard<std::mutex> lock(mu_);
    return mode_;
  }

  // Writes the call's one line, unless it has been answered already.
  bool answer(Pending& pending, const ipc::Reply& reply) {
    if (pending.answered.exchange(true)) return false;
    out_.reply(reply);
    pending.done.set_value();
    return true;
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

  // One input line: a call, answered once; a blank line is no call.
  void take(const std::string& line) {
    if (blank(line)) return;
    Result<ipc::Call> call = parse_call(line);
    if (!call.ok()) {
      out_.reply(ipc::Reply::reject(call.error()));
      return;
    }
    auto pending = std::make_shared<Pending>();
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (mode_ != Mode::kRunning) {
        refused_ = true;
        const char* text = refusal_text(mode_);
        lock.unlock();
        out_.reply(ipc::Reply::reject(text));
        return;
      }
      pending_ = pending;
    }
    std::future<void> answered = pending->done.get_future();
    shell_->invoke(std::move(call.value()),
                   [this, pending](ipc::Reply r) { (void)answer(*pending, r); });
    answered.wait();
    std::lock_guard<std::mutex> lock(mu_);
    pending_.reset();
  }

  std::shared_ptr<platform::sim::SimShell> shell_;
  Output& out_;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  Mode mode_ = Mode::kRunning;
  std::shared_ptr<Pending> pending_;  // the call waiting for its reply
  bool refused_ = false;
  bool input_done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // The protocol keeps the real standard output; everything else written there lands on stderr.
  const int protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("orvela-ipc");
    return 1;
  }
  Output out(protocol_fd);

  // Without a home folder the data folder would land in the working folder: refuse to start.
  const Result<std::filesystem::path> home = platform::linux_backend::account_home();
  if (!home.ok()) {
    log_line("orvela-ipc: " + home.error());
    return kRefusedExitCode;
  }

  // The simulated machine, with this process's environment.
  auto system = std::make_shared<platform::sim::SimSystem>(home.value());
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos && eq > 0) system->set_env(entry.substr(0, eq), entry.substr(eq + 1));
  }

  platform::sim::SimShellOptions shell_options;
  for (int i = 0; i < argc; ++i) shell_options.args.emplace_back(argv[i]);
  std::error_code ec;
  shell_options.cwd = std::filesystem::current_path(ec).string();
  const std::filesystem::path data_folder = home.value() / store::kDataFolderName;
  shell_options.instance_lock =
      std::make_shared<platform::linux_backend::SocketInstanceLock>(data_folder.string());
  auto shell = std::make_shared<platform::sim::SimShell>(std::move(shell_options));
  shell->add_delivery_listener([&out](const platform::sim::EmittedEvent& e) { out.event(e); });

  platform::Platform p;
  p.system = system;
  p.clock = std::make_shared<SystemClock>();
  p.shell = shell;
  platform::install(std::move(p));

  // main never returns: the driver lives until the process ends.
  static Driver* const driver = new Driver(shell, out);
  // The calls are delivered on the event loop once it runs.
  rt::Thread("ipc-input", [] { driver->read_calls(); }).detach();

  app::RunOptions options;
  options.autostart = std::make_shared<platform::sim::SimAutostart>(
      platform::linux_backend::XdgAutostart(system).current_exe());
  options.console = std::make_shared<platform::linux_backend::SignalConsoleEvents>();
  options.end_process = [](int code) { driver->finish(code); };
  app::run(std::move(options));
}
