#include "app/app_state.h"

namespace orvela::app {

std::shared_ptr<AppState> make_app_state(recording::SharedRecorderState recorder_state,
                                         patterns::LastMatchSlot last_match, RunFlagsPtr flags) {
  return std::make_shared<AppState>(AppState{
      .recorder_state = std::move(recorder_state),
      .replay_status = make_shared_guarded<replay::ReplayStatus>(),
      .processing = make_shared_guarded<uint64_t>(0),
      .running_analyses = make_shared_guarded<std::multiset<std::filesystem::path>>(),
      .active_session = make_shared_guarded<std::optional<recording::ActiveSession>>(),
      .last_match = std::move(last_match),
      .flags = flags ? std::move(flags) : std::make_shared<RunFlags>(),
      .accessibility_workers = std::make_shared<desktop::AccessibilityWorkers>(),
      .vision_model = std::make_shared<local_ai::VisionModelOnce>(),
      .shimmy = std::make_shared<local_ai::ShimmyServer>(),
      .patterns = std::make_shared<store::PatternStore>(),
      .running_replays = std::make_shared<store::RunningReplays>(),
      .boxes = std::make_shared<store::BoxesCache>(),
      .group_meta = std::make_shared<patterns::GroupMetaCache>(),
      .desktop_memory = std::make_shared<desktop::DesktopMemory>(),
  });
}

}  // namespace orvela::app
