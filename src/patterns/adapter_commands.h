// The adapter status of the personal-brain training, and the risk level and summary of a
// pattern's replay memory.
#pragma once

#include <string>
#include <string_view>

#include "base/ipc/command.h"
#include "base/json/value.h"
#include "base/result.h"
#include "store/replay_memory.h"

namespace orvela::patterns {

struct Services;

inline constexpr const char* kRiskConservative = "Conservative";
inline constexpr const char* kRiskStandard = "Standard";
inline constexpr const char* kRiskWild = "Wild";

// {exists: false} before any checkpoint; otherwise {exists: true, saved_at, status, step} with
// the checkpoint's values as they stand (null when missing or when the file is not a JSON object).
json::Value adapter_status();

// Stores the risk level of a pattern's replay memory: the text when it is one of the three levels
// (case counts), else "Standard". Rejects an id that cannot be a file name with "Invalid id: {}",
// a pattern whose replay runs now with "A replay of this task is running", and a failed save with
// "Failed to write replay_memory/{id}.json: {system error}" (the former level stays in place).
Status set_risk_level(const store::RunningReplays& running, std::string_view pattern_id,
                      std::string_view risk);

// The compact reply of get_replay_memory: {failures (the StepFailure records), last_run,
// risk_level, run_count, successes (how many)}. Rejects an id that cannot be a file name.
Result<std::string> replay_memory_summary(std::string_view pattern_id);

// Registers get_adapter_status, set_risk_level and get_replay_memory (which refuses while one of
// the services' running replays is of its pattern).
void register_adapter_commands(ipc::CommandTable& table, const Services& services);

}  // namespace orvela::patterns
