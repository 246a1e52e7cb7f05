// The IPC dispatcher: every call of a page arrives at invoke_handler, which looks the command up
// in the command table (exact, byte-for-byte names), runs a sync command at once on the calling
// thread and hands an async one to the async runtime, and sends the command's one reply.
#pragma once

#include <memory>

#include "base/ipc/command.h"
#include "base/rt.h"
#include "patterns/commands.h"
#include "platform/shell.h"

namespace orvela::app {

class Dispatcher {
 public:
  // The async runtime gets the given number of worker threads.
  explicit Dispatcher(ipc::CommandTable table, size_t async_workers = 4);

  // Answers false, without replying, when the name is not a command (the shell then rejects the
  // call with "Command {} not found"); otherwise true, whatever then happens to the call. A sync
  // command has replied when this returns; an async one replies from the runtime when it ends.
  bool invoke_handler(ipc::Call call, ipc::Responder respond);

  const ipc::CommandTable& table() const { return table_; }

  // Waits until every async command handed over so far has replied.
  void wait_idle();

 private:
  ipc::CommandTable table_;
  std::unique_ptr<rt::TaskPool> runtime_;  // destroyed (joined) before the table
};

// Registers the commands that the dispatcher holds itself: quit_app, get_processing_status,
// set_app_icon, load_config, save_config, delete_pattern, delete_pattern_group,
// get_last_pattern_match, clear_last_pattern_match and (its hand-over to the async runtime)
// download_base_model. Commands that need the application state find it as the shell's managed
// AppState.
void register_commands(ipc::CommandTable& table, std::weak_ptr<platform::Shell> shell);

// The application's whole command table: the dispatcher's own commands and every subsystem's.
ipc::CommandTable build_command_table(std::weak_ptr<platform::Shell> shell,
                                      const patterns::Services& pattern_services);

}  // namespace orvela::app
