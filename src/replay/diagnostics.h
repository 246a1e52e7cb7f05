// The diagnostic report of a pattern's replay memory and the three actions the user can apply to
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/ipc/command.h"
#include "base/json/value.h"
#include "base/result.h"
#include "store/replay_memory.h"

namespace orvela::replay {

// Whether the previous run of the program ended cleanly: none while the start-up check has not
// said (the report then says true).
using ShutdownCleanFn = std::function<std::optional<bool>()>;

// The action words, matched exactly.
inline constexpr const char* kActionRetry = "Retry";
inline constexpr const char* kActionSkip = "Skip";
inline constexpr const char* kActionDisable = "Disable";

inline constexpr const char* kRetryReply = "Step failure cleared — will retry next run";
inline constexpr const char* kSkipReply = "Step will be skipped in future replays";
inline constexpr const char* kDisableReply = "Pattern set to Conservative mode — safer replay";

// {actions: ["Retry","Skip","Disable"], app: {last_shutdown_clean, status: "healthy"},
//  replay: {last_run, risk_level, run_count, total_failures, total_successes}}, keys sorted. The
// empty id answers the fresh record's report without touching any file; any other id that cannot
// be a file name is rejected with "Invalid id: {}".
Result<json::Value> diagnostic_report(std::string_view pattern_id,
                                      const ShutdownCleanFn& last_shutdown_clean);

// Applies one action to the pattern's replay memory under the file's lock and gives the
// confirmation. Rejects: "Unknown action: {}" for any other action text (nothing is read or
// written), "Invalid id: {}", "A replay of this task is running" while one of the running
// replays is of the pattern, and a failed save with
// "Failed to write replay_memory/{id}.json: {system error}".
Result<std::string> apply_diagnostic_action(const store::RunningReplays& running,
                                            std::string_view pattern_id, std::string_view action,
                                            uint64_t step_index);

// Registers get_diagnostic_report and apply_diagnostic_action (which looks at the given running
// replays).
void register_diagnostic_commands(ipc::CommandTable& table,
                                  std::shared_ptr<const store::RunningReplays> running,
                                  ShutdownCleanFn last_shutdown_clean = {});

}  // namespace orvela::replay
