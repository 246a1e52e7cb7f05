// A replay run's context for the benchmarks: over the given platform, with services and memories
// of its own.
#pragma once

#include <memory>

#include "base/guarded.h"
#include "desktop/desktop_memory.h"
#include "platform/platform.h"
#include "replay/run.h"

namespace orvela::bench {

inline replay::RunContext own_run_context(const platform::Platform& p) {
  return replay::RunContext{.platform = p,
                            .status = make_shared_guarded<replay::ReplayStatus>(),
                            .services = {.reports = std::make_shared<replay::Reporter>()},
                            .human_input = std::make_shared<replay::HumanInput>(),
                            .accessibility_search = std::make_shared<replay::AccessibilitySearch>(),
                            .desktop_memory = std::make_shared<desktop::DesktopMemory>(),
                            .screen_words = std::make_shared<replay::ScreenWords>()};
}

}  // namespace orvela::bench
