// The commands of patterns, task groups, brain rules, training and the brain archive.
#pragma once

#include <optional>
#include <string>

#include <functional>
#include <memory>

#include "base/ipc/command.h"
#include "base/wired.h"
#include "patterns/task_groups.h"
#include "desktop/desktop_memory.h"
#include "platform/platform.h"
#include "store/boxes.h"
#include "store/last_match.h"
#include "store/pattern_store.h"
#include "store/replay_memory.h"

namespace orvela::patterns {

// The background-match slot and its value, defined with the store (store/last_match.h).
using store::LastMatchSlot;
using store::LastPatternMatch;

// What the commands of this subsystem need from the application.
class Training;

struct Services {
  LastMatchSlot last_match;
  // The training runs of the table; none: the table makes its own.
  std::shared_ptr<Training> training;
  // The platform bundle the commands use, asked at each call; none: a bundle without facilities.
  std::function<platform::Platform()> platform;
  // The patterns of the pattern folder (the application's store).
  Wired<store::PatternStore> patterns;
  // The replays that run now (the application's own, which the replay commands mark): the commands
  // that change what a run reads or saves refuse while one runs.
  Wired<store::RunningReplays> running_replays;
  // boxes.json and group_meta.json as the listings hold them (the application's own).
  Wired<store::BoxesCache> boxes;
  Wired<GroupMetaCache> group_meta;
  // What the recording and the replay remember of the desktop (the application's own): the window
  // in front is read as they read it.
  Wired<desktop::DesktopMemory> desktop_memory;
};

// The bundle that services.platform gives at this moment.
inline platform::Platform platform_of(const Services& services) {
  return services.platform ? services.platform() : platform::Platform{};
}

// Registers every command of this subsystem.
void register_commands(ipc::CommandTable& table, const Services& services);

// The parts, each registered by its own module.
void register_brain_and_group_commands(ipc::CommandTable& table, const Services& services);
void register_pattern_commands(ipc::CommandTable& table, const Services& services);
void register_training_and_archive_commands(ipc::CommandTable& table, const Services& services);

}  // namespace orvela::patterns
