// The commands of the local model servers' set-up and control: Ollama's install and model pull,
// the Shimmy switch and checks, the set-up status and the system specifications.
#include "local_ai/commands.h"
#include "local_ai/ollama_setup.h"
#include "local_ai/shimmy.h"
#include "local_ai/system_specs.h"

namespace orvela::local_ai {

namespace {

// Sends "ollama_progress" to every window; with the shell gone the event goes nowhere.
EmitProgress ollama_progress(std::weak_ptr<platform::Shell> weak) {
  return [weak = std::move(weak)](const json::Value& payload) {
    if (const std::shared_ptr<platform::Shell> shell = weak.lock()) {
      shell->emit_all(kOllamaProgressEvent, json::to_compact(payload));
    }
  };
}

}  // namespace

void register_server_commands(ipc::CommandTable& table, const Services& services) {
  using ipc::Args;
  using ipc::Call;
  using ipc::Run;

  table.add("install_ollama", Run::Async, [emit = ollama_progress(services.shell), services](const Call&) {
    return ipc::reply_status(install_ollama(platform_of(services), services.servers, emit));
  });
  table.add("pull_ollama_model", Run::Async, [emit = ollama_progress(services.shell), services](const Call& call) {
    std::string model;
    Args args(call);
    if (!args.take("model", model).ok()) return args.rejection();
    return ipc::reply_status(pull_ollama_model(platform_of(services), services.servers, model, emit));
  });

  table.add("check_shimmy", Run::Sync,
            [services](const Call&) { return ipc::reply_value(check_shimmy(services.servers)); });
  table.add("get_shimmy_enabled", Run::Sync,
            [](const Call&) { return ipc::reply_value(json::Value(get_shimmy_enabled())); });
  table.add("set_shimmy_enabled", Run::Sync, [services](const Call& call) {
    bool enabled = false;
    Args args(call);
    if (!args.take("enabled", enabled).ok()) return args.rejection();
    return ipc::reply_status(
        set_shimmy_enabled(platform_of(services), *services.shimmy, services.servers, enabled));
  });
  table.add("stop_shimmy_for_update", Run::Sync, [shimmy = services.shimmy](const Call&) {
    stop_shimmy_for_update(*shimmy);
    return ipc::reply_null();
  });

  table.add("get_system_specs", Run::Sync,
            [services](const Call&) { return ipc::reply_value(get_system_specs(platform_of(services))); });
  table.add("is_setup_complete", Run::Sync, [services](const Call&) {
    return ipc::reply_value(json::Value(is_setup_complete(platform_of(services), services.servers)));
  });
  table.add("mark_setup_complete", Run::Sync,
            [](const Call&) { return ipc::reply_status(mark_setup_complete()); });
}

}  // namespace orvela::local_ai
