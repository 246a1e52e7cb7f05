#include "store/config.h"

#include "base/fs.h"
#include "store/data_dir.h"
#include "store/json_file.h"

namespace orvela::store {

std::filesystem::path config_path() { return data_dir() / "config.json"; }

std::optional<Config> read_config() { return read_json_file<Config>(config_path()); }

Status write_config(const Config& config) { return write_json_file(config_path(), config); }

Status update_config(const std::function<void(Config&)>& change) {
  return update_json_file(config_path(), Config{}, change);
}

bool analytics_enabled() {
  auto c = read_config();
  return !(c && c->analytics_enabled == false);
}

Status set_private_mode(bool enabled) {
  return update_config([&](Config& c) { c.analytics_enabled = !enabled; });
}

std::vector<json::Value> load_ai_connections() {
  std::vector<json::Value> out;
  auto c = read_config();
  if (!c || !c->ai_connections) return out;
  for (const AIConnection& a : *c->ai_connections) out.push_back(json::to_value(a));
  return out;
}

Status save_ai_connections(const std::vector<json::Value>& connections) {
  std::vector<AIConnection> list;
  for (const json::Value& v : connections) {
    auto a = json::from_value<AIConnection>(v);
    if (a.ok()) list.push_back(std::move(a.value()));
  }
  return update_config([&](Config& c) { c.ai_connections = std::move(list); });
}

void register_commands(ipc::CommandTable& table) {
  table.add("load_ai_connections", ipc::Run::Sync, [](const ipc::Call&) {
    return ipc::respond_list_result(load_ai_connections());
  });
  table.add("save_ai_connections", ipc::Run::Sync, [](const ipc::Call& call) {
    std::vector<json::Value> connections;
    ipc::Args args(call);
    if (!args.take("connections", connections).ok()) return args.rejection();
    return ipc::reply_status(save_ai_connections(connections));
  });
  table.add("set_private_mode", ipc::Run::Sync, [](const ipc::Call& call) {
    bool enabled = false;
    ipc::Args args(call);
    if (!args.take("enabled", enabled).ok()) return args.rejection();
    return ipc::reply_status(set_private_mode(enabled));
  });
}

}  // namespace orvela::store
