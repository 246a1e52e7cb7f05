// The services of the pattern commands over objects of their own (shared with no other
// subsystem); a case replaces the ones it shares.
#pragma once

#include <memory>

#include "desktop/desktop_memory.h"
#include "patterns/commands.h"
#include "store/boxes.h"
#include "store/pattern_store.h"
#include "store/replay_memory.h"

namespace orvela::patterns {

inline Services own_services(std::shared_ptr<store::PatternStore> patterns =
                                 std::make_shared<store::PatternStore>()) {
  return Services{.patterns = std::move(patterns),
                  .running_replays = std::make_shared<store::RunningReplays>(),
                  .boxes = std::make_shared<store::BoxesCache>(),
                  .group_meta = std::make_shared<GroupMetaCache>(),
                  .desktop_memory = std::make_shared<desktop::DesktopMemory>()};
}

}  // namespace orvela::patterns
