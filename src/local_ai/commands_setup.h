// The set-up commands of the local model servers.
#pragma once

#include "base/json/value.h"
#include "platform/shell.h"

namespace orvela::local_ai {

// The event that announces the base model's readiness.
inline constexpr const char* kModelDownloadProgressEvent = "model_download_progress";

// The payload of the progress events: {message, percent, stage}, keys in that order.
json::Value progress_payload(const std::string& stage, const std::string& message, uint32_t percent);

// download_base_model: downloads nothing; sends "model_download_progress" with
// {"message":"Orvela Brain ready","percent":100,"stage":"ready"} to every window. Never fails; the
// command replies null.
void download_base_model(platform::Shell& shell);

}  // namespace orvela::local_ai
