// The shell's built-in commands, which the pages call as "plugin:FACILITY|COMMAND": window
// operations, the application's identity, restart and exit, notifications, dialogs, events, the
// updater and the pure path operations (docs/page-bridge.md lists them with their arguments).
//
// A page may call one only when "FACILITY|COMMAND" stands in the capability of the packaged
// context; anything else is rejected with "Command plugin:FACILITY|COMMAND not allowed". A permitted
// command that this desktop does not provide is rejected with "Command plugin:FACILITY|COMMAND is
// not available".
//
// Threads. invoke runs on the shell's UI thread. Window, identity, notification, event and path
// commands act and reply there at once; restart and exit act right after their reply; dialogs
// reply when the user has answered (the shell calls back on the UI thread); the updater's network
// and file work runs off the UI thread and its reply is posted back to the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/updater.h"
#include "app/version.h"
#include "base/ipc/command.h"
#include "platform/shell.h"

namespace orvela::app {

inline constexpr const char* kPluginPrefix = "plugin:";

// The shell is built together with the program, so the shell's own version is the program's.
inline constexpr const char* kShellVersion = kVersion;

// How many offered updates the updater commands remember (the oldest is forgotten first); only
// the newest downloaded package is kept.
inline constexpr size_t kMaxKnownUpdates = 16;

// The update operations behind the updater commands; each may block (network, files).
struct UpdateService {
  std::function<Result<std::optional<UpdateInfo>>()> check;
  std::function<Result<DownloadedUpdate>(const UpdateInfo&)> download;
  std::function<Status(const DownloadedUpdate&)> install;
};

// The update service of an Updater with the context's endpoints and key, the program's version,
// and the running program's file as the install target.
UpdateService updater_service(const platform::UpdaterConfig& config, const std::string& version);
// The update service of an Updater with the given options.
UpdateService updater_service(UpdaterOptions options);

// The file of the running program (the target of /proc/self/exe); empty when it cannot be read.
std::filesystem::path running_program_file();

class PageCommands {
 public:
  // `background` runs a task off the UI thread (the dispatcher's async runtime).
  PageCommands(std::weak_ptr<platform::Shell> shell,
               std::function<void(std::function<void()>)> background);
  PageCommands(const PageCommands&) = delete;
  PageCommands& operator=(const PageCommands&) = delete;

  // Takes what the commands need of the packaged context (identity, windows, capability, updater
  // settings) and sets up the updater over it. Called once the context is built, before the
  // application is (before any call arrives).
  void configure(const platform::AppContext& context);
  // Replaces the update service (tests give a stand-in).
  void set_update_service(UpdateService service);

  // [ui] Handles one call whose name begins with "plugin:". Replies exactly once, on the UI
  // thread, unless the event loop ends first.
  void invoke(ipc::Call call, ipc::Responder respond);

 private:
  struct Known {
    UpdateInfo info;
    std::optional<DownloadedUpdate> downloaded;
  };
  using Handler = std::function<void(const ipc::Call& call, ipc::Responder respond)>;

  // Registers every command, one facility at a time.
  void register_all();
  void add_window_commands();
  void add_app_commands();  // the application's identity, restart and exit
  void add_notification_commands();
  void add_dialog_commands();
  void add_event_commands();
  void add_updater_commands();
  void add_path_commands();
  void add(const std::string& name, Handler handler);
  // A command whose body runs on the UI thread and replies at once.
  void add_now(const std::string& name, std::function<ipc::Reply(const ipc::Call&)> body);
  // Runs the body off the UI thread and posts its reply to the UI thread.
  void run_off_ui(ipc::Responder respond, std::function<ipc::Reply()> body);
  std::shared_ptr<platform::Shell> shell() const;
  // A null reply after which the program ends through `end` (marked as quitting first).
  ipc::Reply ending_reply(std::function<void(platform::Shell&)> end) const;

  // Updater registry.
  uint32_t remember(UpdateInfo info);
  std::optional<UpdateInfo> known_info(uint32_t rid);
  std::optional<DownloadedUpdate> known_download(uint32_t rid);
  std::shared_ptr<const UpdateService> update_service() const;  // none until configured
  void keep_download(uint32_t rid, DownloadedUpdate update);
  ipc::Reply download(uint32_t rid, bool then_install);

  std::weak_ptr<platform::Shell> shell_;
  std::function<void(std::function<void()>)> background_;
  std::map<std::string, Handler> handlers_;  // by "facility|command"

  mutable std::mutex mu_;
  platform::PackageInfo package_;
  std::vector<platform::WindowConfig> windows_;
  std::set<std::string> capability_;
  std::shared_ptr<const UpdateService> updates_;
  std::map<uint32_t, Known> known_;
  uint32_t next_rid_ = 1;
};

}  // namespace orvela::app
