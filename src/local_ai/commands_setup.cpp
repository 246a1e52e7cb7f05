#include "local_ai/commands_setup.h"

namespace orvela::local_ai {

json::Value progress_payload(const std::string& stage, const std::string& message, uint32_t percent) {
  json::Object o;  // built on the fly: keys come out sorted (message, percent, stage)
  o.emplace("stage", json::Value(stage));
  o.emplace("message", json::Value(message));
  o.emplace("percent", json::Value(percent));
  return json::Value(std::move(o));
}

void download_base_model(platform::Shell& shell) {
  shell.emit_all(kModelDownloadProgressEvent,
                 json::to_compact(progress_payload("ready", "Orvela Brain ready", 100)));
}

}  // namespace orvela::local_ai
