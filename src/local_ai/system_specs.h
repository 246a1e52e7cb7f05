// The set-up status of the local model servers and the machine's figures with the model advice.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json/value.h"
#include "base/result.h"
#include "local_ai/servers.h"
#include "platform/platform.h"

namespace orvela::local_ai {

// The models advised for a machine's total memory in bytes (bounds at exactly 32, 16 and 8 GiB).
struct ModelAdvice {
  const char* recommended_model;
  const char* recommended_reason;
  const char* vision_model;
};
ModelAdvice model_advice(uint64_t memory_bytes);

// The system specifications: {disk_gb, os, ram_gb, recommended_model, recommended_reason,
// vision_model}, the figures in whole GiB (remainder dropped) and `os` "linux".
json::Value system_specs(uint64_t memory_bytes, uint64_t free_disk_bytes);

// get_system_specs: the machine's total memory as the platform's system facility gives it (0 when
// it cannot be read) and the free space of the file system that holds the data folder (0 when it
// cannot be asked).
json::Value get_system_specs(const platform::Platform& p);

// is_setup_complete: the default model file and the Shimmy program both exist; else
// `setup_complete` is true in config.json; else whether the Ollama program exists. The programs
// are looked for where the servers' settings say.
bool is_setup_complete(const platform::Platform& p, const LocalServers& servers);

// mark_setup_complete: sets `setup_complete` to true in config.json, every other field kept.
Status mark_setup_complete();

}  // namespace orvela::local_ai
