#include "patterns/adapter_commands.h"

#include <filesystem>

#include "base/fs.h"
#include "base/json/record.h"
#include "base/json/writer.h"
#include "patterns/commands.h"
#include "store/data_dir.h"
#include "store/ids.h"
#include "store/json_file.h"
#include "store/replay_memory.h"

namespace orvela::patterns {
namespace {

std::filesystem::path adapter_meta_path() {
  return store::brain_dir() / "adapter" / "adapter_meta.json";
}

json::Value member_or_null(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m ? *m : json::Value();
}

std::string_view checked_risk(std::string_view risk) {
  if (risk == kRiskConservative || risk == kRiskStandard || risk == kRiskWild) return risk;
  return kRiskStandard;
}

ipc::Reply get_adapter_status_command(const ipc::Call&) {
  return ipc::reply_value(adapter_status());
}

ipc::Reply set_risk_level_command(const store::RunningReplays& running, const ipc::Call& call) {
  std::string pattern_id;
  std::string risk;
  ipc::Args args(call);
  args.take("patternId", pattern_id).take("risk", risk);
  if (!args.ok()) return args.rejection();
  return ipc::reply_status(set_risk_level(running, pattern_id, risk));
}

ipc::Reply get_replay_memory_command(const ipc::Call& call) {
  std::string pattern_id;
  ipc::Args args(call);
  args.take("patternId", pattern_id);
  if (!args.ok()) return args.rejection();
  auto summary = replay_memory_summary(pattern_id);
  if (!summary.ok()) return ipc::Reply::reject(summary.error());
  return ipc::Reply::json_text(std::move(summary.value()));
}

}  // namespace

json::Value adapter_status() {
  const auto path = adapter_meta_path();
  std::error_code ec;
  json::Value v = json::Object{};
  if (!std::filesystem::exists(path, ec)) {
    v.set("exists", false);
    return v;
  }
  json::Value meta;
  if (auto text = fs::read_regular_text_file(path); text.ok()) {
    if (auto parsed = json::parse(text.value()); parsed.ok()) meta = std::move(parsed.value());
  }
  v.set("exists", true);
  v.set("saved_at", member_or_null(meta, "saved_at"));
  v.set("status", member_or_null(meta, "status"));
  v.set("step", member_or_null(meta, "step"));
  return v;
}

Status set_risk_level(const store::RunningReplays& running, std::string_view pattern_id,
                      std::string_view risk) {
  if (!store::is_safe_id(pattern_id)) return err(store::invalid_id_text(pattern_id));
  // A running replay saves its own copy of the memory at its next step and would undo the choice.
  if (running.running_for(pattern_id)) return err(store::kReplayOfTaskRunningText);
  const std::string level(checked_risk(risk));
  return store::write_failure(
      "replay_memory/" + std::string(pattern_id) + ".json",
      store::update_replay_memory(pattern_id,
                                  [&](store::ReplayMemory& m) { m.risk_level = level; }));
}

Result<std::string> replay_memory_summary(std::string_view pattern_id) {
  if (!store::is_safe_id(pattern_id)) return err(store::invalid_id_text(pattern_id));
  const store::ReplayMemory m = store::load_replay_memory(pattern_id);
  // Keys in sorted order, as every object built for a reply; the failure records keep their
  // declaration order.
  json::Writer w(false);
  w.begin_object();
  w.key("failures");
  json::write(w, m.failures);
  w.key("last_run");
  w.string(m.last_run);
  w.key("risk_level");
  w.string(m.risk_level);
  w.key("run_count");
  w.u64(m.run_count);
  w.key("successes");
  w.u64(m.successes.size());
  w.end_object();
  return w.take();
}

void register_adapter_commands(ipc::CommandTable& table, const Services& services) {
  table.add("get_adapter_status", ipc::Run::Sync, get_adapter_status_command);
  table.add("set_risk_level", ipc::Run::Sync,
            [running = services.running_replays](const ipc::Call& call) {
              return set_risk_level_command(*running, call);
            });
  table.add("get_replay_memory", ipc::Run::Sync, get_replay_memory_command);
}

}  // namespace orvela::patterns
