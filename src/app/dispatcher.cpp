#include "app/dispatcher.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/context.h"
#include "app/crash_report.h"
#include "base/log.h"
#include "local_ai/commands.h"
#include "local_ai/commands_setup.h"
#include "local_ai/vision.h"
#include "patterns/brain_vision.h"
#include "recording/commands.h"
#include "replay/commands.h"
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

constexpr std::string_view kQuitCommand = "quit_app";

// The installed platform bundle; one without facilities before one is installed.
platform::Platform installed_platform() {
  return platform::installed() ? platform::current() : platform::Platform{};
}

}  // namespace

struct Dispatcher::Core {
  struct Job {
    const ipc::Command* command;
    ipc::Call call;
    ipc::Responder respond;
  };

  ipc::CommandTable table;
  std::weak_ptr<platform::Shell> shell;
  rt::Channel<Job> commands;  // the command lane
  rt::Channel<Job> status;    // the status lane
  std::mutex mu;
  std::condition_variable idle_cv;
  size_t lane_unfinished = 0;     // jobs sent to a lane and not yet replied
  size_t command_unfinished = 0;  // of which in the command lane
  size_t async_unfinished = 0;    // tasks posted to the runtime and not yet ended
  std::chrono::milliseconds quit_wait;
  rt::Thread command_thread;
  rt::Thread status_thread;
  std::unique_ptr<rt::TaskPool> runtime;
  std::unique_ptr<PageCommands> page_commands;

  Core(ipc::CommandTable t, std::weak_ptr<platform::Shell> s, size_t async_workers,
       std::chrono::milliseconds wait)
      : table(std::move(t)), shell(std::move(s)), quit_wait(wait) {
    command_thread = rt::Thread(kCommandThreadName, [this] { lane(commands); });
    status_thread = rt::Thread(kStatusThreadName, [this] { lane(status); });
    runtime = std::make_unique<rt::TaskPool>(async_workers, "async-runtime");
    page_commands = std::make_unique<PageCommands>(
        shell, [this](std::function<void()> task) { post(std::move(task)); });
  }

  // Ends the lanes (after the jobs already sent) and the runtime; waits for whatever still runs.
  ~Core() {
    commands.close();
    status.close();
    command_thread.join();
    status_thread.join();
    runtime.reset();
    page_commands.reset();
  }

  bool idle_locked() const { return lane_unfinished == 0 && async_unfinished == 0; }

  void run_job(Job& job) {
    ipc::Reply reply = run_body(*job.command, job.call);
    std::shared_ptr<platform::Shell> s = shell.lock();
    if (!s) return;
    s->post([respond = std::move(job.respond), reply = std::move(reply)]() mutable {
      std::function<void()> after = std::move(reply.after_reply);
      reply.after_reply = nullptr;
      respond(std::move(reply));
      if (after) after();
    });
  }

  void lane(rt::Channel<Job>& jobs) {
    const bool command_lane = &jobs == &commands;
    while (std::optional<Job> job = jobs.recv()) {
      if (job->call.cmd == kQuitCommand) let_commands_end();
      run_job(*job);
      job.reset();  // the call's captured state goes before the job counts as done
      std::lock_guard<std::mutex> lock(mu);
      --lane_unfinished;
      if (command_lane) --command_unfinished;
      idle_cv.notify_all();
    }
  }

  // The commands called before a quit usually end at once (a page that saves, then quits): the
  // quit lets them, for a bounded time only.
  void let_commands_end() {
    std::unique_lock<std::mutex> lock(mu);
    idle_cv.wait_for(lock, quit_wait, [&] { return command_unfinished == 0; });
  }

  void send(rt::Channel<Job>& jobs, Job job) {
    {
      std::lock_guard<std::mutex> lock(mu);
      ++lane_unfinished;
      if (&jobs == &commands) ++command_unfinished;
    }
    const bool sent = jobs.send(std::move(job));
    rt::check(sent, "a call arrived at a dispatcher that is being destroyed");
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mu);
      ++async_unfinished;
    }
    runtime->post([this, task = std::move(task)]() mutable {
      task();
      task = nullptr;  // captured state goes before the task counts as ended
      std::lock_guard<std::mutex> lock(mu);
      --async_unfinished;
      idle_cv.notify_all();
    });
  }
};

Dispatcher::Dispatcher(ipc::CommandTable table, std::weak_ptr<platform::Shell> shell,
                       size_t async_workers, std::chrono::milliseconds stop_wait)
    : core_(std::make_shared<Core>(std::move(table), std::move(shell), async_workers, stop_wait)),
      stop_wait_(stop_wait) {}

Dispatcher::~Dispatcher() {
  core_->commands.close();
  core_->status.close();
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(core_->mu);
    ended = core_->idle_cv.wait_for(lock, stop_wait_, [&] { return core_->idle_locked(); });
  }
  if (ended) {
    core_.reset();
    return;
  }
  // A command that does not end in time must not hold up the exit: it keeps what it uses, and the
  // rest of the clean-up waits for it elsewhere.
  log_line("Orvela: a command still runs at the dispatcher's end; it is left to end on its own");
  rt::spawn_detached("ipc-cleanup", [core = std::move(core_)]() mutable { core.reset(); },
                     "failed to spawn thread");
}

const ipc::CommandTable& Dispatcher::table() const { return core_->table; }

PageCommands& Dispatcher::page_commands() { return *core_->page_commands; }

bool Dispatcher::invoke_handler(ipc::Call call, ipc::Responder respond) {
  if (call.cmd.rfind(kPluginPrefix, 0) == 0) {
    core_->page_commands->invoke(std::move(call), std::move(respond));
    return true;
  }
  const ipc::Command* command = core_->table.find(call.cmd);
  if (!command) return false;
  // A poll of unchanged state is answered here, without a trip through a lane.
  if (command->at_once) {
    if (std::optional<ipc::Reply> reply = command->at_once(call)) {
      respond(std::move(*reply));
      return true;
    }
  }
  Core::Job job{command, std::move(call), std::move(respond)};
  if (command->run != ipc::Run::Async) {
    core_->send(command->run == ipc::Run::Status ? core_->status : core_->commands, std::move(job));
    return true;
  }
  core_->post([core = core_.get(), job = std::move(job)]() mutable { core->run_job(job); });
  return true;
}

void Dispatcher::wait_idle() {
  std::unique_lock<std::mutex> lock(core_->mu);
  core_->idle_cv.wait(lock, [&] { return core_->idle_locked(); });
}

void register_commands(ipc::CommandTable& table, std::weak_ptr<platform::Shell> shell,
                       const patterns::Services& patterns) {
  using ipc::Args;
  using ipc::Call;
  using ipc::Reply;
  using ipc::Run;

  // The exit follows the reply: once the event loop ends, a reply still queued is dropped.
  table.add(std::string(kQuitCommand), Run::Status, [shell](const Call&) {
    Reply reply = ipc::reply_null();
    reply.after_reply = [shell] {
      const std::shared_ptr<platform::Shell> s = shell_of(shell);
      quit_app(*s, *state_of(*s)->flags);
    };
    return reply;
  });

  table.add("get_processing_status", Run::Status, [shell](const Call&) {
    const bool processing = state_of(*shell_of(shell))->processing->get() > 0;
    return ipc::Reply::json_text(processing ? "true" : "false");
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

  table.add("delete_pattern", Run::Sync, [patterns](const Call& call) {
    std::string id;
    Args args(call);
    if (!args.take("id", id).ok()) return args.rejection();
    return ipc::reply_status(delete_pattern(*patterns.patterns, *patterns.running_replays, id));
  });

  table.add("delete_pattern_group", Run::Sync, [patterns](const Call& call) {
    std::string task_type;
    std::string dominant_app;
    Args args(call);
    args.take("taskType", task_type).take("dominantApp", dominant_app);
    if (!args.ok()) return args.rejection();
    return ipc::reply_status(delete_pattern_group(patterns, task_type, dominant_app));
  });

  table.add("get_last_pattern_match", Run::Status, [shell](const Call&) {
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
  recording::AnalysisServices analysis{
      .rebuild_brain_rules = [pattern_store = state.patterns] {
        (void)patterns::rebuild_brain_rules(*pattern_store);
      },
      .vision_model = [once = state.vision_model, servers = state.local_servers] {
        return local_ai::cached_vision_model(*once, servers);
      },
      .describe_screen = [servers = state.local_servers](const std::filesystem::path& image,
                                                         const std::string& model) {
        local_ai::ScreenDescription d = local_ai::describe_screen_outcome(image, model, servers);
        recording::ScreenDescription out(std::move(d.text));
        out.timed_out = d.timed_out;
        return out;
      },
      .platform = installed_platform,
      .patterns = state.patterns,
      .desktop_memory = state.desktop_memory,
  };
  return recording::Services{
      .shell = std::move(shell),
      .recorder_state = state.recorder_state,
      .active_session = state.active_session,
      .processing = state.processing,
      .session_info_reply = std::make_shared<ipc::PollReply>(),
      .running_analyses = state.running_analyses,
      .analysis = std::move(analysis),
      .platform = installed_platform,
      .accessibility_workers = state.accessibility_workers,
      .running_replays = state.running_replays,
      .boxes = state.boxes,
      .desktop_memory = state.desktop_memory,
  };
}

ipc::CommandTable build_command_table(std::weak_ptr<platform::Shell> shell, const AppState& state) {
  ipc::CommandTable table;
  const patterns::Services patterns_services{
      .last_match = state.last_match,
      .platform = installed_platform,
      .patterns = state.patterns,
      .running_replays = state.running_replays,
      .boxes = state.boxes,
      .group_meta = state.group_meta,
      .desktop_memory = state.desktop_memory,
  };
  register_commands(table, shell, patterns_services);                 // the dispatcher's own
  store::register_commands(table);                                    // configuration records
  patterns::register_commands(table, patterns_services);  // patterns, brain
  recording::register_commands(table, recording_services(shell, state));     // recording
  local_ai::register_commands(table, local_ai::Services{
                                         .shell = shell,
                                         .analytics_url = &analytics_base_url,
                                         .version = kVersion,
                                         .platform = installed_platform,
                                         .servers = state.local_servers,
                                         .shimmy = state.shimmy,
                                     });  // local AI services
  replay::register_commands(
      table,
      replay::CommandServices{
          .services =
              {
                  .analytics_url = &analytics_base_url,
                  .version = kVersion,
                  .shell = shell,
                  .vision_model = [once = state.vision_model, servers = state.local_servers] {
                    return local_ai::cached_vision_model(*once, servers);
                  },
                  .describe_screen = [servers = state.local_servers](const std::filesystem::path& image,
                                                                     const std::string& model) {
                    return local_ai::describe_screen(image, model, servers);
                  },
                  .reports = std::make_shared<replay::Reporter>(),
              },
          .status = state.replay_status,
          .status_reply = std::make_shared<ipc::PollReply>(),
          .platform = [] { return platform::current(); },
          .last_shutdown_clean = [flags = state.flags] { return flags->last_shutdown_clean.get(); },
          .recording_running =
              [recorder = state.recorder_state, session = state.active_session] {
                return recorder->recording_active.load() ||
                       session->with([](const std::optional<recording::ActiveSession>& a) { return a.has_value(); });
              },
          .runs = std::make_shared<replay::RunSlot>(),
          .human_input = std::make_shared<replay::HumanInput>(),
          .accessibility_search = std::make_shared<replay::AccessibilitySearch>(
              replay::AccessibilitySearchOptions{}, state.accessibility_workers),
          .running_replays = state.running_replays,
          .desktop_memory = state.desktop_memory,
      });  // replay
  return table;
}

}  // namespace orvela::app
