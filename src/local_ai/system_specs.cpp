#include "local_ai/system_specs.h"

#include <string>

#include "base/disk.h"
#include "base/fs.h"
#include "local_ai/ollama_setup.h"
#include "local_ai/server_settings.h"
#include "platform/platform.h"
#include "local_ai/shimmy.h"
#include "store/config.h"
#include "store/data_dir.h"

namespace orvela::local_ai {

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr const char* kOs = "linux";

struct AdviceRow {
  uint64_t at_least;
  ModelAdvice advice;
};

constexpr AdviceRow kAdvice[] = {
    {32 * kGiB, {"llama3.3:70b", "Most powerful \u2014 great for 32GB+ RAM", "llava:13b"}},
    {16 * kGiB, {"llama3.3:8b", "Best balance for 16GB RAM", "llava:7b"}},
    {8 * kGiB, {"phi4-mini", "Good for 8GB RAM", "llava:7b"}},
    {0, {"qwen3.5:0.8b", "Lightweight \u2014 works on any PC", "moondream"}},
};

// The machine's memory as the system facility reports it; 0 when it cannot be read.
uint64_t memory_bytes(const platform::Platform& p) {
  return p.system ? p.system->total_memory_bytes().value_or(0) : 0;
}

uint64_t free_disk_bytes() { return fs::free_space(store::data_dir()).value_or(0); }

}  // namespace

ModelAdvice model_advice(uint64_t memory) {
  for (const AdviceRow& row : kAdvice) {
    if (memory >= row.at_least) return row.advice;
  }
  return kAdvice[std::size(kAdvice) - 1].advice;
}

json::Value system_specs(uint64_t memory, uint64_t free_disk) {
  const ModelAdvice advice = model_advice(memory);
  json::Object o;  // built on the fly: keys come out sorted
  o.emplace("disk_gb", json::Value(free_disk / kGiB));
  o.emplace("os", json::Value(kOs));
  o.emplace("ram_gb", json::Value(memory / kGiB));
  o.emplace("recommended_model", json::Value(advice.recommended_model));
  o.emplace("recommended_reason", json::Value(advice.recommended_reason));
  o.emplace("vision_model", json::Value(advice.vision_model));
  return json::Value(std::move(o));
}


json::Value get_system_specs(const platform::Platform& p) {
  return system_specs(memory_bytes(p), free_disk_bytes());
}

bool is_setup_complete(const platform::Platform& p, const LocalServers& servers) {
  const std::optional<store::Config> config = store::read_config();
  if (path_exists(default_model_path()) && path_exists(shimmy_exe_path(servers))) return true;
  if (config && config->setup_complete == true) return true;
  return path_exists(ollama_exe_path(p, servers));
}

Status mark_setup_complete() {
  return store::update_config([](store::Config& c) { c.setup_complete = true; });
}

}  // namespace orvela::local_ai
