#include "platform/linux/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "base/fd.h"
#include "base/fs.h"
#include "base/rt.h"

extern char** environ;

namespace orvela::platform::linux_backend {

namespace {

struct Entry {
  ProcessState state;
  size_t max_output_bytes = 0;
  // Set under the lock once the child has ended, before it is reaped: from then on its process
  // id is never signalled.
  bool ended = false;
  // Whether the piped output was read to its end (always true without a pipe).
  bool output_done = true;
};

constexpr size_t kThreadStack = 64 * 1024;

std::string not_started_here(ProcessId pid) {
  return "process " + std::to_string(pid) + " was not started here";
}

// The environment of the child: ours, with the requested variables added or replaced.
Result<std::vector<std::string>> child_environment(
    const std::vector<std::pair<std::string, std::string>>& added) {
  for (const auto& [name, value] : added) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos) {
      return err("invalid environment variable name: " + name);
    }
  }
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& a : added) replaced = replaced || a.first == name;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : added) out.push_back(name + "=" + value);
  return out;
}

// Frees the spawn attributes and file actions on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok = false;
  bool attr_ok = false;
  SpawnSetup() {
    actions_ok = posix_spawn_file_actions_init(&actions) == 0;
    attr_ok = posix_spawnattr_init(&attr) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

struct LinuxProcesses::Shared {
  std::mutex mu;
  std::condition_variable ended_cv;
  std::map<ProcessId, std::shared_ptr<Entry>> processes;
  std::deque<ProcessId> ended_order;  // oldest first

  // Called under the lock when a child has ended.
  void forget_oldest_ended() {
    while (ended_order.size() > kMaxEndedKept) {
      const ProcessId old = ended_order.front();
      ended_order.pop_front();
      auto it = processes.find(old);
      if (it != processes.end() && it->second->ended) processes.erase(it);
    }
  }
};

namespace {

// Waits for the child's end without reaping it, records the end under the lock, then reaps it.
// The state says "ended" once the output was read to its end too (or the drain limit passed, when
// a process of the child's own still holds the pipe open), so that a caller who sees the end
// also sees the whole output.
void wait_for_child(const std::shared_ptr<LinuxProcesses::Shared>& shared,
                    const std::shared_ptr<Entry>& entry, pid_t pid) {
  siginfo_t info{};
  int rc = 0;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  {
    std::unique_lock<std::mutex> lock(shared->mu);
    entry->ended = true;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    shared->ended_cv.wait_for(lock, LinuxProcesses::kOutputDrain, [&] { return entry->output_done; });
    entry->state.running = false;
    if (rc == 0 && info.si_code == CLD_EXITED) entry->state.exit_code = info.si_status;
    shared->ended_order.push_back(static_cast<ProcessId>(pid));
    shared->forget_oldest_ended();
  }
  shared->ended_cv.notify_all();
}

// Reads the child's standard output to its end, keeping up to the entry's limit.
void read_output(const std::shared_ptr<LinuxProcesses::Shared>& shared,
                 const std::shared_ptr<Entry>& entry, fs::UniqueFd pipe) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(pipe.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(shared->mu);
    std::string& out = entry->state.output;
    const size_t room = entry->max_output_bytes - std::min(entry->max_output_bytes, out.size());
    const size_t keep = std::min(room, static_cast<size_t>(n));
    out.append(buf, keep);
    if (keep < static_cast<size_t>(n)) entry->state.output_truncated = true;
  }
  {
    std::lock_guard<std::mutex> lock(shared->mu);
    entry->output_done = true;
  }
  shared->ended_cv.notify_all();
}

}  // namespace

LinuxProcesses::LinuxProcesses(std::chrono::milliseconds grace)
    : grace_(grace), shared_(std::make_shared<Shared>()) {}

LinuxProcesses::~LinuxProcesses() = default;

Result<ProcessId> LinuxProcesses::start(const ProcessSpec& spec) {
  const std::string program = spec.program.string();
  if (program.empty()) return err("no program to start");
  if (program.find('\0') != std::string::npos) return err("invalid program name");
  const bool bare = program.find('/') == std::string::npos;
  if (!bare && !spec.program.is_absolute()) {
    return err("the program must be an absolute path or a bare name: " + program);
  }
  for (const std::string& a : spec.args) {
    if (a.find('\0') != std::string::npos) return err("an argument holds a NUL character");
  }
  Result<std::vector<std::string>> env = child_environment(spec.env);
  if (!env.ok()) return err(env.error());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env.value()) envp.push_back(e.data());
  envp.push_back(nullptr);

  const bool piped = spec.output == ProcessSpec::Output::piped;
  fs::UniqueFd read_end;
  fs::UniqueFd write_end;
  if (piped) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      return err("cannot start " + program + ": " + fs::os_error_text(errno));
    }
    read_end = fs::UniqueFd(fds[0]);
    write_end = fs::UniqueFd(fds[1]);
  }

  SpawnSetup setup;
  if (!setup.actions_ok || !setup.attr_ok) return err("cannot start " + program + ": out of memory");
  posix_spawn_file_actions_t* fa = &setup.actions;
  int rc = posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = piped ? posix_spawn_file_actions_adddup2(fa, write_end.get(), 1)
               : posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
  // No descriptor of ours reaches the child, whether or not it was opened close-on-exec.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(fa, 3);

  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  if (rc != 0) return err("cannot start " + program + ": " + fs::os_error_text(rc));

  auto entry = std::make_shared<Entry>();
  entry->state.running = true;
  entry->max_output_bytes = spec.max_output_bytes;
  entry->output_done = !piped;

  pid_t pid = 0;
  {
    // Under the lock, so that no stop() or state() runs between the start and the record.
    std::lock_guard<std::mutex> lock(shared_->mu);
    rc = bare ? ::posix_spawnp(&pid, program.c_str(), fa, &setup.attr, argv.data(), envp.data())
              : ::posix_spawn(&pid, program.c_str(), fa, &setup.attr, argv.data(), envp.data());
    if (rc != 0) return err("cannot start " + program + ": " + fs::os_error_text(rc));
    // A process id can only come back once its earlier owner was reaped: that entry has ended.
    shared_->processes[static_cast<ProcessId>(pid)] = entry;
  }
  write_end = fs::UniqueFd();  // the child holds its own copy

  // Without the threads that read and reap it, the child is ended, reaped and forgotten here.
  auto abandon = [&](const std::string& why) -> Result<ProcessId> {
    (void)::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      entry->ended = true;
      entry->output_done = true;
      entry->state.running = false;
      shared_->processes.erase(static_cast<ProcessId>(pid));
    }
    shared_->ended_cv.notify_all();
    return err("cannot start " + program + ": " + why);
  };

  auto shared = shared_;
  if (piped) {
    auto fd = std::make_shared<fs::UniqueFd>(std::move(read_end));
    Result<rt::Thread> reader = rt::Thread::spawn(
        "proc-output", [shared, entry, fd] { read_output(shared, entry, std::move(*fd)); },
        kThreadStack);
    if (!reader.ok()) return abandon(reader.error());
    reader->detach();
  }
  Result<rt::Thread> waiter = rt::Thread::spawn(
      "proc-wait", [shared, entry, pid] { wait_for_child(shared, entry, pid); }, kThreadStack);
  if (!waiter.ok()) return abandon(waiter.error());
  waiter->detach();
  return static_cast<ProcessId>(pid);
}

Status LinuxProcesses::stop(ProcessId pid) {
  std::unique_lock<std::mutex> lock(shared_->mu);
  auto it = shared_->processes.find(pid);
  if (it == shared_->processes.end()) return err(not_started_here(pid));
  std::shared_ptr<Entry> entry = it->second;
  // Signals go while the lock is held and the child is known not to have been reaped: the
  // process id is still ours.
  auto signal = [&](int sig) {
    if (entry->ended) return;
    if (::kill(-static_cast<pid_t>(pid), sig) != 0) (void)::kill(static_cast<pid_t>(pid), sig);
  };
  auto over = [&] { return !entry->state.running; };
  if (over()) return {};
  signal(SIGTERM);
  if (shared_->ended_cv.wait_for(lock, grace_, over)) return {};
  signal(SIGKILL);
  if (shared_->ended_cv.wait_for(lock, kKillWait, over)) return {};
  return err("process " + std::to_string(pid) + " did not end");
}

Found<ProcessState> LinuxProcesses::state(ProcessId pid) {
  std::lock_guard<std::mutex> lock(shared_->mu);
  auto it = shared_->processes.find(pid);
  if (it == shared_->processes.end()) return kNone;
  return it->second->state;
}

}  // namespace orvela::platform::linux_backend

namespace orvela::platform::linux_backend {

Found<std::filesystem::path> LinuxProcesses::installed_program(const std::string& name) {
  std::optional<InstallPlaces> places;
  {
    std::lock_guard<std::mutex> lock(places_mu_);
    places = places_;
  }
  if (!places) {
    places = install_places([](const char* variable) -> std::optional<std::string> {
      const char* v = ::getenv(variable);
      if (!v) return std::nullopt;
      return std::string(v);
    });
  }
  return find_installed_program(name, *places);
}

void LinuxProcesses::set_install_places(std::optional<InstallPlaces> places) {
  std::lock_guard<std::mutex> lock(places_mu_);
  places_ = std::move(places);
}

}  // namespace orvela::platform::linux_backend
