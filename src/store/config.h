// config.json: the application settings that the native side keeps, and their commands.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/ipc/command.h"
#include "base/json/record.h"
#include "base/result.h"

namespace orvela::store {

struct AIConnection {
  std::string id;
  std::string name;
  std::string provider;
  std::string model;
  std::optional<std::string> api_key;
  bool enabled = false;
};

struct Config {
  std::string worker_url;
  std::string worker_secret;
  std::optional<std::string> install_id;
  std::optional<bool> analytics_enabled;
  std::optional<std::vector<AIConnection>> ai_connections;
  std::optional<bool> setup_complete;
  // The SHA-256 digest (64 hexadecimal digits) that a downloaded Ollama archive must have before
  // it is unpacked. Absent by default, and then left out of the file: without it Ollama is not
  // installed.
  std::optional<std::string> ollama_installer_sha256;
};

std::filesystem::path config_path();

// The configuration; nothing when the file is missing, not UTF-8, or not a valid Config. Never
// cached: every call reads the file.
std::optional<Config> read_config();

// Writes the whole file atomically under the file's lock. A file that exists but does not read as
// a Config is first set aside as "config.json.unreadable-<ms>". The error is the system's
// description of the failure. A change of some fields goes through update_config instead, so that
// no other writer's change is lost in between.
Status write_config(const Config& config);

// read_config (or the default Config), change, write_config, under the file's lock.
Status update_config(const std::function<void(Config&)>& change);

// Whether analytics messages may be sent: only an explicit false in a readable config stops them.
bool analytics_enabled();

// Commands.
Status set_private_mode(bool enabled);
std::vector<json::Value> load_ai_connections();
Status save_ai_connections(const std::vector<json::Value>& connections);

// Registers load_ai_connections, save_ai_connections and set_private_mode.
void register_commands(ipc::CommandTable& table);

}  // namespace orvela::store

namespace orvela::json {

template <>
struct Record<store::AIConnection> {
  using A = store::AIConnection;
  static constexpr std::string_view name = "AIConnection";
  static constexpr auto fields = std::make_tuple(
      field("id", &A::id), field("name", &A::name), field("provider", &A::provider),
      field("model", &A::model), field("api_key", &A::api_key), field("enabled", &A::enabled));
};

template <>
struct Record<store::Config> {
  using C = store::Config;
  static constexpr std::string_view name = "Config";
  static constexpr auto fields = std::make_tuple(
      field("worker_url", &C::worker_url), field("worker_secret", &C::worker_secret),
      field("install_id", &C::install_id), field("analytics_enabled", &C::analytics_enabled),
      field("ai_connections", &C::ai_connections), field("setup_complete", &C::setup_complete),
      field_if_present("ollama_installer_sha256", &C::ollama_installer_sha256));
};

}  // namespace orvela::json
