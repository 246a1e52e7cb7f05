#include "app/dispatcher.h"

#include <exception>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/context.h"
#include "app/crash_report.h"
#include "local_ai/commands.h"
#include "local_ai/commands_setup.h"
#include "local_ai/vision.h"
#include "patterns/brain_vision.h"
#include "recording/commands.h"
#include "store/config.h"

namespace orvela::app {

namespace {

// A command body that throws has broken an invariant: the process ends through the panic path.
ipc::Reply run_body(const ipc::Command& command, const ipc::Call& call) {
  try {
    return command.handler(call);
  } catch (const std::exception& e) {
    rt::panic(std::string("command `") + call.cmd + "` failed: " + e.what());
  } catch (...) {
    rt::panic("command `" + call.cmd + "` failed");
  }
}

std::shared_ptr<platform::Shell> shell_of(const std::weak_ptr<platform::Shell>& weak) {
  std::shared_ptr<platform::Shell> shell = weak.lock();
  rt::check(shell != nullptr, "the application shell is gone");
  return shell;
}

std::shared_ptr<AppState> state_of(const platform::Shell& shell) {
  std::shared_ptr<AppState> state = shell.state<AppState>();
  rt::check(state != nullptr, "state not managed for field `state` of a command");
  return state;
}

}  // namespace

Dispatcher::Dispatcher(ipc::CommandTable table, std::weak_ptr<platform::Shell> shell,
                       size_t async_workers)
    : table_(std::move(table)),
      shell_(std::move(shell)),
      command_thread_(kCommandThreadName, [this] { command_thread(); }),
      runtime_(std::make_unique<rt::TaskPool>(async_workers, "async-runtime")),
      page_commands_(std::make_unique<PageCommands>(
          shell_, [this](std::function<void()> task) { runtime_->post(std::move(task)); })) {}

Dispatcher::~Dispatcher() {
  sync_jobs_.close();
  command_thread_.join();
  runtime_.reset();
  page_commands_.reset();
}

void Dispatcher::run_job(Job& job) {
  ipc::Reply reply = run_body(*job.command, job.call);
  std::shared_ptr<platform::Shell> shell = shell_.lock();
  if (!shell) return;
  shell->post([respond = std::move(job.respond), reply = std::move(reply)]() mutable {
    std::function<void()> after = std::move(reply.after_reply);
    reply.after_reply = nullptr;
    respond(std::move(reply));
    if (after) after();
  });
}

void Dispatcher::command_thread() {
  while (std::optional<Job> job = sync_jobs_.recv()) {
    run_job(*job);
    job.reset();  // the call's captured state goes before the job counts as done
    {
      std::lock_guard<std::mutex> lock(mu_);
      --sync_unfinished_;
    }
    idle_cv_.notify_all();
  }
}

bool Dispatcher::invoke_handler(ipc::Call call, ipc::Responder respond) {
  if (call.cmd.rfind(kPluginPrefix, 0) == 0) {
    page_commands_->invoke(std::move(call), std::move(respond));
    return true;
  }
  const ipc::Command* command = table_.find(call.cmd);
  if (!command) return false;
  if (command->run == ipc::Run::Sync) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++sync_unfinished_;
    }
    const bool sent = sync_jobs_.send(Job{command, std::move(call), std::move(respond)});
    rt::check(sent, "a call arrived at a dispatcher that is being destroyed");
    return true;
  }
  runtime_->post([this, job = Job{command, std::move(call), std::move(respond)}]() mutable {
    run_job(job);
  });
  return true;
}

void Dispatcher::wait_idle() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    idle_cv_.wait(lock, [&] { return sync_unfinished_ == 0; });
  }
  runtime_->wait_idle();
}

void register_commands(ipc::CommandTable& table, std::weak_ptr<platform::Shell> shell) {
  using ipc::Args;
  using ipc::Call;
  using ipc::Reply;
  using ipc::Run;

  // The exit follows the reply: once the event loop ends, a reply still queued is dropped.
  table.add("quit_app", Run::Sync, [shell](const Call&) {
    Reply reply = ipc::reply_null();
    reply.after_reply = [shell] { quit_app(*shell_of(shell)); };
    return reply;
  });

  table.add("get_processing_status", Run::Sync, [shell](const Call&) {
    const bool processing = state_of(*shell_of(shell))->processing->get() > 0;
    return ipc::reply_value(json::Value(processing));
  });

  table.add("set_app_icon", Run::Sync, [shell](const Call& call) {
    bool dark = false;
    Args args(call);
    if (!args.take("dark", dark).ok()) return args.rejection();
    return ipc::reply_status(set_app_icon(*shell_of(shell), dark));
  });

  table.add("load_config", Run::Sync, [](const Call&) {
    const std::optional<store::Config> config = store::read_config();
    return config ? ipc::reply_record(*config) : ipc::reply_null();
  });

  table.add("save_config", Run::Sync, [](const Call& call) {
    std::string worker_url;
    std::string worker_secret;
    std::optional<bool> analytics_enabled;
    Args args(call);
    args.take("workerUrl", worker_url)
        .take("workerSecret", worker_secret)
        .take("analyticsEnabled", analytics_enabled);
    if (!args.ok()) return args.rejection();
    return ipc::reply_status(save_config(worker_url, worker_secret, analytics_enabled));
  });

  table.add("delete_pattern", Run::Sync, [](const Call& call) {
    std::string id;
    Args args(call);
    if (!args.take("id", id).ok()) return args.rejection();
    return ipc::reply_status(delete_pattern(id));
  });

  table.add("delete_pattern_group", Run::Sync, [](const Call& call) {
    std::string task_type;
    std::string dominant_app;
    Args args(call);
    args.take("taskType", task_type).take("dominantApp", dominant_app);
    if (!args.ok()) return args.rejection();
    delete_pattern_group(task_type, dominant_app);
    return ipc::reply_null();
  });

  table.add("get_last_pattern_match", Run::Sync, [shell](const Call&) {
    return ipc::reply_value(last_pattern_match(state_of(*shell_of(shell))->last_match));
  });

  table.add("clear_last_pattern_match", Run::Sync, [shell](const Call&) {
    state_of(*shell_of(shell))->last_match->set(std::nullopt);
    return ipc::reply_null();
  });

  table.add("download_base_model", Run::Async, [shell](const Call&) {
    local_ai::download_base_model(*shell_of(shell));
    return ipc::reply_null();
  });
}

recording::Services recording_services(std::weak_ptr<platform::Shell> shell, const AppState& state) {
  recording::Services services;
  services.shell = std::move(shell);
  services.recorder_state = state.recorder_state;
  services.active_session = state.active_session;
  services.processing = state.processing;
  services.analysis.rebuild_brain_rules = [] { (void)patterns::rebuild_brain_rules(); };
  services.analysis.vision_model = [] { return local_ai::cached_vision_model(); };
  services.analysis.describe_screen = [](const std::filesystem::path& image, const std::string& model) {
    local_ai::ScreenDescription d = local_ai::describe_screen_outcome(image, model);
    recording::ScreenDescription out(std::move(d.text));
    out.timed_out = d.timed_out;
    return out;
  };
  return services;
}

ipc::CommandTable build_command_table(std::weak_ptr<platform::Shell> shell, const AppState& state) {
  ipc::CommandTable table;
  register_commands(table, shell);                                    // the dispatcher's own
  store::register_commands(table);                                    // configuration records
  patterns::register_commands(table, patterns::Services{state.last_match});  // patterns, brain
  recording::register_commands(table, recording_services(shell, state));     // recording
  local_ai::Services local_ai_services;
  local_ai_services.shell = shell;
  local_ai_services.analytics_url = &analytics_base_url;
  local_ai_services.version = kVersion;
  local_ai::register_commands(table, local_ai_services);  // local AI services
  // Replay registers its commands here as it lands.
  return table;
}

}  // namespace orvela::app
