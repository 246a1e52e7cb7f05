// The IPC dispatcher: every call of a page arrives at invoke_handler, on the shell's UI thread. It
// looks the command up in the command table (exact, byte-for-byte names) and never runs a body on
// the UI thread: a sync command goes to the one command thread, which runs sync commands one after
// the other in call order; an async one goes to the async runtime. When a body ends, its reply is
// handed to the UI thread (posted), where the responder receives it. The texts of the rejections
// made before a body runs (unknown name, bad arguments) are in base/ipc/rejections.h. The shell's
// built-in commands ("plugin:FACILITY|COMMAND") go to the page commands instead (page_commands.h),
// which check them against the capability of the packaged context.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/ipc/command.h"
#include "app/page_commands.h"
#include "base/rt.h"
#include "patterns/commands.h"
#include "platform/shell.h"
#include "recording/session.h"

namespace orvela::app {

// The name of the thread that runs the sync commands.
inline constexpr const char* kCommandThreadName = "ipc-commands";

class Dispatcher {
 public:
  // Replies go to the shell's UI thread; with the shell gone they are dropped. The async runtime
  // gets the given number of worker threads.
  Dispatcher(ipc::CommandTable table, std::weak_ptr<platform::Shell> shell,
             size_t async_workers = 4);
  // Finishes the commands handed over so far and joins the command thread and the runtime.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Answers false, without replying, when the name is not a command (the shell then rejects the
  // call with "Command {} not found"); otherwise true, whatever then happens to the call. Returns
  // at once; the reply comes later, on the UI thread.
  bool invoke_handler(ipc::Call call, ipc::Responder respond);

  const ipc::CommandTable& table() const { return table_; }
  // The shell's built-in commands; configured from the packaged context before the application
  // is built. Their work off the UI thread runs on the async runtime.
  PageCommands& page_commands() { return *page_commands_; }

  // Waits until every command handed over so far has ended and posted its reply.
  void wait_idle();

 private:
  struct Job {
    const ipc::Command* command;
    ipc::Call call;
    ipc::Responder respond;
  };

  void run_job(Job& job);
  void command_thread();

  ipc::CommandTable table_;
  std::weak_ptr<platform::Shell> shell_;
  rt::Channel<Job> sync_jobs_;
  std::mutex mu_;
  std::condition_variable idle_cv_;
  size_t sync_unfinished_ = 0;  // sync jobs sent and not yet replied
  rt::Thread command_thread_;
  std::unique_ptr<rt::TaskPool> runtime_;
  std::unique_ptr<PageCommands> page_commands_;
};

// Registers the commands that the dispatcher holds itself: quit_app, get_processing_status,
// set_app_icon, load_config, save_config, delete_pattern, delete_pattern_group,
// get_last_pattern_match, clear_last_pattern_match and (its hand-over to the async runtime)
// download_base_model. Commands that need the application state find it as the shell's managed
// AppState.
void register_commands(ipc::CommandTable& table, std::weak_ptr<platform::Shell> shell);

struct AppState;

// What the recording commands use of the application: the shared objects of the state, and for
// the analysis the brain rebuild of the patterns subsystem and the local vision model's frame
// descriptions (the model found once per process, the descriptions asked of Ollama).
recording::Services recording_services(std::weak_ptr<platform::Shell> shell, const AppState& state);

// The application's whole command table: the dispatcher's own commands and every subsystem's,
// over the shared objects of the application state.
ipc::CommandTable build_command_table(std::weak_ptr<platform::Shell> shell, const AppState& state);

}  // namespace orvela::app
