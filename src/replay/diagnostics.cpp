#include "replay/diagnostics.h"

#include <utility>

#include "base/time.h"
#include "store/data_dir.h"
#include "store/ids.h"
#include "store/json_file.h"
#include "store/replay_memory.h"

namespace orvela::replay {

namespace {

constexpr const char* kHealthy = "healthy";
constexpr const char* kConservative = "Conservative";

json::Value report_of(const store::ReplayMemory& m, bool last_shutdown_clean) {
  json::Array actions;
  actions.push_back(json::Value(kActionRetry));
  actions.push_back(json::Value(kActionSkip));
  actions.push_back(json::Value(kActionDisable));

  json::Object app;
  app.emplace("last_shutdown_clean", json::Value(last_shutdown_clean));
  app.emplace("status", json::Value(kHealthy));

  json::Object replay;
  replay.emplace("last_run", json::Value(m.last_run));
  replay.emplace("risk_level", json::Value(m.risk_level));
  replay.emplace("run_count", json::Value(m.run_count));
  replay.emplace("total_failures", json::Value(static_cast<uint64_t>(m.failures.size())));
  replay.emplace("total_successes", json::Value(static_cast<uint64_t>(m.successes.size())));

  json::Object report;
  report.emplace("actions", json::Value(std::move(actions)));
  report.emplace("app", json::Value(std::move(app)));
  report.emplace("replay", json::Value(std::move(replay)));
  return json::Value(std::move(report));
}

// The entry that marks a step as skipped by the user.
store::StepFailure skip_entry(uint64_t step_index) {
  store::StepFailure f;
  f.step_index = step_index;
  f.action_type = "skip";
  f.error = "user_skipped";
  f.ts = now_ms();
  f.retry_count = 3;
  return f;
}

// Keeps, in their order, the failures of every other step.
void retain_other_steps(std::vector<store::StepFailure>& failures, uint64_t step_index) {
  std::erase_if(failures, [&](const store::StepFailure& f) { return f.step_index == step_index; });
}

ipc::Reply get_diagnostic_report_command(const ipc::Call& call,
                                         const ShutdownCleanFn& last_shutdown_clean) {
  std::string pattern_id;
  ipc::Args args(call);
  args.take("patternId", pattern_id);
  if (!args.ok()) return args.rejection();
  return ipc::respond_value_result(diagnostic_report(pattern_id, last_shutdown_clean));
}

ipc::Reply apply_diagnostic_action_command(const store::RunningReplays& running,
                                           const ipc::Call& call) {
  std::string pattern_id;
  std::string action;
  uint64_t step_index = 0;
  ipc::Args args(call);
  args.take("patternId", pattern_id).take("action", action).take("stepIndex", step_index);
  if (!args.ok()) return args.rejection();
  Result<std::string> done = apply_diagnostic_action(running, pattern_id, action, step_index);
  if (!done.ok()) return ipc::Reply::reject(done.error());
  return ipc::reply_value(json::Value(std::move(done.value())));
}

}  // namespace

Result<json::Value> diagnostic_report(std::string_view pattern_id,
                                      const ShutdownCleanFn& last_shutdown_clean) {
  const std::optional<bool> clean =
      last_shutdown_clean ? last_shutdown_clean() : std::optional<bool>();
  // The brain-health panel asks without a pattern: the fresh record, with no file looked at.
  if (pattern_id.empty()) return report_of(store::fresh_replay_memory(""), clean.value_or(true));
  if (!store::is_safe_id(pattern_id)) return err(store::invalid_id_text(pattern_id));
  return report_of(store::load_replay_memory(pattern_id), clean.value_or(true));
}

Result<std::string> apply_diagnostic_action(const store::RunningReplays& running,
                                            std::string_view pattern_id, std::string_view action,
                                            uint64_t step_index) {
  std::function<void(store::ReplayMemory&)> change;
  const char* reply = nullptr;
  if (action == kActionRetry) {
    change = [&](store::ReplayMemory& m) { retain_other_steps(m.failures, step_index); };
    reply = kRetryReply;
  } else if (action == kActionSkip) {
    change = [&](store::ReplayMemory& m) {
      for (int i = 0; i < 3; ++i) m.failures.push_back(skip_entry(step_index));
    };
    reply = kSkipReply;
  } else if (action == kActionDisable) {
    change = [](store::ReplayMemory& m) { m.risk_level = kConservative; };
    reply = kDisableReply;
  } else {
    return err("Unknown action: " + std::string(action));
  }
  if (!store::is_safe_id(pattern_id)) return err(store::invalid_id_text(pattern_id));
  // A running replay saves its own copy at its next step and would undo the change.
  if (running.running_for(pattern_id)) return err(store::kReplayOfTaskRunningText);
  const Status saved = store::write_failure("replay_memory/" + std::string(pattern_id) + ".json",
                                            store::update_replay_memory(pattern_id, change));
  if (!saved.ok()) return err(saved.error());
  return std::string(reply);
}

void register_diagnostic_commands(ipc::CommandTable& table,
                                  std::shared_ptr<const store::RunningReplays> running,
                                  ShutdownCleanFn last_shutdown_clean) {
  table.add("get_diagnostic_report", ipc::Run::Sync,
            [last_shutdown_clean = std::move(last_shutdown_clean)](const ipc::Call& call) {
              return get_diagnostic_report_command(call, last_shutdown_clean);
            });
  table.add("apply_diagnostic_action", ipc::Run::Sync,
            [running = std::move(running)](const ipc::Call& call) {
              return apply_diagnostic_action_command(*running, call);
            });
}

}  // namespace orvela::replay
