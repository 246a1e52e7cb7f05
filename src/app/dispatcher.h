// The IPC dispatcher: every call of a page arrives at invoke_handler, on the shell's UI thread. It
// looks the command up in the command table (exact, byte-for-byte names) and never runs a body on
// the UI thread. Commands run in one of three lanes:
// - the status lane (one thread): quit_app and the reads of in-memory state that the pages poll
//   (the commands registered as ipc::Run::Status), one after the other in call order; quit_app first lets the command
//   lane's commands end, waiting at most stop_wait (see the constructor);
// - the command lane (one thread): every other sync command, one after the other in call order, so
//   that a page's start_session, stop_session, blur_sensitive_areas... keep their order;
// - the async runtime (a pool): the async commands and the shell's built-in work off the UI thread.
// A long command (reading and blurring frames, an import, an export) therefore holds up only the
// commands behind it in its own lane: quit_app and the status calls never wait behind it, nor
// behind a pool full of long async work. A status call answers the state at the moment it runs;
// the pages poll them, so they need no order with the other lanes. When a body ends, its reply is
// handed to the UI thread (posted), where the responder receives it. The texts of the rejections
// made before a body runs (unknown name, bad arguments) are in base/ipc/rejections.h. The shell's
// built-in commands ("plugin:FACILITY|COMMAND") go to the page commands instead (page_commands.h),
// which check them against the capability of the packaged context.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/ipc/command.h"
#include "app/page_commands.h"
#include "base/rt.h"
#include "patterns/commands.h"
#include "platform/shell.h"
#include "recording/session.h"

namespace orvela::app {

// The names of the threads that run the sync commands: the command lane and the status lane.
inline constexpr const char* kCommandThreadName = "ipc-commands";
inline constexpr const char* kStatusThreadName = "ipc-status";

// How long quit_app waits for the commands of the command lane, and the destructor for every
// command handed over, before they are left to end on their own.
inline constexpr std::chrono::milliseconds kDispatcherStopWait{2000};

class Dispatcher {
 public:
  // Replies go to the shell's UI thread; with the shell gone they are dropped. The async runtime
  // gets the given number of worker threads. stop_wait bounds the waits of quit_app and of the
  // destructor.
  Dispatcher(ipc::CommandTable table, std::weak_ptr<platform::Shell> shell,
             size_t async_workers = 4, std::chrono::milliseconds stop_wait = kDispatcherStopWait);
  // Finishes the commands handed over so far and joins the lanes and the runtime, waiting at most
  // stop_wait: commands still running then are left to end on their own (their replies are
  // dropped once the shell is gone), and the rest of the clean-up follows them on a thread of its
  // own.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Answers false, without replying, when the name is not a command (the shell then rejects the
  // call with "Command {} not found"); otherwise true, whatever then happens to the call. Returns
  // at once; the reply comes later, on the UI thread.
  bool invoke_handler(ipc::Call call, ipc::Responder respond);

  const ipc::CommandTable& table() const;
  // The shell's built-in commands; configured from the packaged context before the application
  // is built. Their work off the UI thread runs on the async runtime.
  PageCommands& page_commands();

  // Waits until every command handed over so far has ended and posted its reply.
  void wait_idle();

 private:
  // Everything the lanes use; shared with a clean-up that outlives the dispatcher.
  struct Core;
  std::shared_ptr<Core> core_;
  std::chrono::milliseconds stop_wait_;
};

// Registers the commands that the dispatcher holds itself: quit_app, get_processing_status,
// set_app_icon, load_config, save_config, delete_pattern, delete_pattern_group,
// get_last_pattern_match, clear_last_pattern_match and (its hand-over to the async runtime)
// download_base_model. Commands that need the application state find it as the shell's managed
// AppState.
// delete_pattern, delete_pattern_group work with the given services of the patterns subsystem (its
// pattern store, running replays and listings' files).
void register_commands(ipc::CommandTable& table, std::weak_ptr<platform::Shell> shell,
                       const patterns::Services& patterns);

struct AppState;

// What the recording commands use of the application: the shared objects of the state, and for
// the analysis the brain rebuild of the patterns subsystem and the local vision model's frame
// descriptions (the model found once for the run, the descriptions asked of Ollama), both through
// the state's local model servers.
recording::Services recording_services(std::weak_ptr<platform::Shell> shell, const AppState& state);

// The application's whole command table: the dispatcher's own commands and every subsystem's,
// over the shared objects of the application state.
ipc::CommandTable build_command_table(std::weak_ptr<platform::Shell> shell, const AppState& state);

}  // namespace orvela::app
