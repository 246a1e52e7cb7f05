#include "app/lib.h"

#include "app/app_state.h"
#include "app/crash_report.h"
#include "app/dispatcher.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "base/fs.h"
#include "base/rt.h"
#include "patterns/brain_vision.h"
#include "recording/recovery.h"
#include "platform/platform.h"

namespace orvela::app {

void extend_browser_arguments() {
  const std::shared_ptr<platform::System> system = platform::current().system;
  const std::optional<std::string> old = system->env(kBrowserArgsEnv);
  if (old && !old->empty() && fs::is_utf8(*old)) {
    system->set_env(kBrowserArgsEnv, *old + " " + kOcclusionFlag);
  } else {
    system->set_env(kBrowserArgsEnv, kOcclusionFlag);
  }
}

int run_app(RunOptions options) {
  std::shared_ptr<platform::Shell> shell = platform::current().shell;
  rt::check(shell != nullptr, "the platform has no application shell");

  // 1. Browser arguments of the web views.
  extend_browser_arguments();

  // 2. Crash hook.
  rt::set_panic_hook([timeout = options.crash_report_timeout](const std::string& failure_text) {
    report_panic(failure_text, timeout);
  });

  // 3. The shared objects that the set-up hook also holds.
  recording::SharedRecorderState recorder_state = recording::make_recorder_state();
  patterns::LastMatchSlot last_match =
      make_shared_guarded<std::optional<patterns::LastPatternMatch>>();

  const RunFlagsPtr flags = options.flags ? options.flags : std::make_shared<RunFlags>();
  auto env = std::make_shared<Env>(Env{
      .shell = shell,
      .autostart = std::move(options.autostart),
      .console = std::move(options.console),
      .recorder_threads = std::move(options.recorder_threads),
      .flags = flags,
      .accessibility_workers = std::make_shared<desktop::AccessibilityWorkers>(),
      .shimmy = std::make_shared<local_ai::ShimmyServer>(),
      .patterns = options.patterns ? std::move(options.patterns) : std::make_shared<store::PatternStore>(),
      .boxes = std::make_shared<store::BoxesCache>(options.json_files),
      .desktop_memory = std::make_shared<desktop::DesktopMemory>(),
  });
  env->rebuild_brain = options.rebuild_brain
                           ? std::move(options.rebuild_brain)
                           : std::function<Status()>([pattern_store = env->patterns]() -> Status {
                               auto rebuilt = patterns::rebuild_brain_rules(*pattern_store);
                               if (!rebuilt.ok()) return err(rebuilt.error());
                               return {};
                             });
  env->end_process = options.end_process ? std::move(options.end_process)
                                         : std::function<void(int)>([](int code) { end_process_now(code); });
  std::shared_ptr<const Env> const_env = env;

  // 4. Plugins, in order.
  shell->add_plugin(platform::Plugin{
      platform::plugins::kSingleInstance,
      [const_env](const std::vector<std::string>& args, const std::string& cwd) {
        on_second_instance(*const_env, args, cwd);
      }});
  shell->add_plugin(platform::Plugin{platform::plugins::kUpdater, {}});
  shell->add_plugin(platform::Plugin{platform::plugins::kProcess, {}});
  shell->add_plugin(platform::Plugin{platform::plugins::kNotification, {}});
  shell->add_plugin(platform::Plugin{platform::plugins::kDialog, {}});
  shell->add_plugin(platform::Plugin{platform::plugins::kFileSystem, {}});

  // 5. Managed state.
  std::shared_ptr<AppState> state = make_app_state(recorder_state, last_match, flags);
  state->accessibility_workers = env->accessibility_workers;
  state->shimmy = env->shimmy;
  state->local_servers = std::move(options.local_servers);
  state->patterns = env->patterns;
  state->boxes = env->boxes;
  state->group_meta = std::make_shared<patterns::GroupMetaCache>(options.json_files);
  state->desktop_memory = env->desktop_memory;
  shell->manage(state);

  // What the exit and the next start do for recordings (see recording/recovery.h).
  const recording::Services session_services = recording_services(shell, *state);
  env->finish_recording = [session_services](std::chrono::milliseconds limit) {
    return recording::finish_recording_at_exit(session_services, limit);
  };
  env->recover_sessions = [session_services](const std::vector<std::filesystem::path>& folders) {
    recording::recover_sessions(session_services, folders);
  };

  // 6. Set-up hook.
  shell->set_setup([const_env, recorder_state, last_match] {
    return setup_app(const_env, recorder_state, last_match);
  });

  // 7. Command handler.
  auto dispatcher = std::make_shared<Dispatcher>(
      build_command_table(shell, *state), shell, options.async_workers);
  shell->set_invoke_handler([dispatcher](ipc::Call call, ipc::Responder respond) {
    return dispatcher->invoke_handler(std::move(call), std::move(respond));
  });

  // 8. The packaged context, on a thread with a large stack.
  std::shared_ptr<ContextProvider> provider =
      options.context ? options.context : std::make_shared<PackagedContext>();
  platform::AppContext context;
  Result<rt::Thread> builder = rt::Thread::spawn(
      "app-context", [&context, provider] { context = provider->build_context(); },
      kContextStackBytes);
  if (!builder.ok()) rt::panic("unable to create thread with 8MiB stack");
  builder.value().join();
  dispatcher->page_commands().configure(context);
  if (options.update_service) dispatcher->page_commands().set_update_service(*options.update_service);

  // 9. Build the application.
  Result<platform::BuildOutcome> built = shell->build(std::move(context));
  if (!built.ok()) rt::panic("error while building the application: " + built.error());
  if (built.value() == platform::BuildOutcome::HandedOver) return 0;

  // 10. The event loop.
  return shell->run([const_env](platform::RunEvent event) { on_run_event(*const_env, event); });
}

void run(RunOptions options) {
  std::function<void(int)> end = options.end_process;
  const int code = run_app(std::move(options));
  if (end) end(code);
  end_process_now(code);
}

}  // namespace orvela::app
