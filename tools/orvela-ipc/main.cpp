// orvela-ipc: the headless driver of the native side.
//
// It runs the application on the simulated shell with the data folder under $HOME, reads one
// call per line on standard input,
//   {"cmd": NAME, "args": {...}, "page": LABEL}      (args and page optional; page "main")
// and writes, for each call, exactly one line on standard output:
//   {"ok":REPLY}     the reply's JSON text exactly as the page receives it
//   {"err":TEXT}     the rejection text as a JSON string
// An event sent while a call runs is written before that call's line as
//   {"event":NAME,"payload":PAYLOAD}
// It waits for each reply (async commands included) before it reads the next line, and ends at
// the end of its input (exit code 0, without the exit flush) or when the application exits; an
// input that ends after the application was asked to exit (quit_app) or after a console signal
// arrived lets that stop path, with its flush and clean-shutdown marker, run to its end. Every
// line is compact JSON. Anything else the program writes to standard output goes to standard error,
// so the protocol stays clean; log lines are on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "app/env.h"
#include "app/lib.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/rt.h"
#include "base/time.h"
#include "platform/linux/autostart.h"
#include "platform/linux/console_events.h"
#include "platform/linux/single_instance.h"
#include "platform/platform.h"
#include "platform/sim/sim_host.h"
#include "platform/sim/sim_shell.h"
#include "platform/sim/sim_system.h"
#include "store/data_dir.h"

extern char** environ;

namespace {

using namespace orvela;

// The protocol's output: whole lines, one write each, never mixed.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}

  void line(std::string text) {
    text += '\n';
    std::lock_guard<std::mutex> lock(mu_);
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      rest.remove_prefix(static_cast<size_t>(n));
    }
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

void read_calls(platform::sim::SimShell& shell, Output& out) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (blank(line)) continue;
    Result<ipc::Call> call = parse_call(line);
    if (!call.ok()) {
      out.reply(ipc::Reply::reject(call.error()));
      continue;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> replied = done->get_future();
    shell.invoke(std::move(call.value()), [&out, done](ipc::Reply r) {
      out.reply(r);
      done->set_value();
    });
    replied.wait();
  }
  // The application is already stopping: the end of its event loop, or the console handler, ends
  // the process once the flush has written its files.
  if (shell.exit_requested() || platform::linux_backend::SignalConsoleEvents::event_received()) {
    for (;;) ::pause();
  }
  app::end_process_now(0);
}

}  // namespace

int main(int argc, char** argv) {
  // The protocol keeps the real standard output; everything else written there lands on stderr.
  const int protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("orvela-ipc");
    return 1;
  }
  Output out(protocol_fd);

  std::optional<std::filesystem::path> home;
  if (const char* h = std::getenv("HOME"); h && *h) home = std::filesystem::path(h);

  // The simulated machine, with this process's environment.
  auto system = std::make_shared<platform::sim::SimSystem>(home);
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos && eq > 0) system->set_env(entry.substr(0, eq), entry.substr(eq + 1));
  }

  platform::sim::SimShellOptions shell_options;
  for (int i = 0; i < argc; ++i) shell_options.args.emplace_back(argv[i]);
  std::error_code ec;
  shell_options.cwd = std::filesystem::current_path(ec).string();
  const std::filesystem::path data_folder =
      (home ? *home : std::filesystem::path(".")) / store::kDataFolderName;
  shell_options.instance_lock =
      std::make_shared<platform::linux_backend::SocketInstanceLock>(data_folder.string());
  auto shell = std::make_shared<platform::sim::SimShell>(std::move(shell_options));
  shell->add_event_listener([&out](const platform::sim::EmittedEvent& e) { out.event(e); });

  platform::Platform p;
  p.system = system;
  p.clock = std::make_shared<SystemClock>();
  p.shell = shell;
  platform::install(std::move(p));

  // The calls are delivered on the event loop once it runs.
  rt::Thread("ipc-input", [shell, &out] { read_calls(*shell, out); }).detach();

  app::RunOptions options;
  options.autostart = std::make_shared<platform::sim::SimAutostart>(
      platform::linux_backend::XdgAutostart(system).current_exe());
  options.console = std::make_shared<platform::linux_backend::SignalConsoleEvents>();
  app::run(std::move(options));
}
