#include "app/app_state.h"

namespace orvela::app {

std::shared_ptr<AppState> make_app_state(recording::SharedRecorderState recorder_state,
                                         patterns::LastMatchSlot last_match, RunFlagsPtr flags) {
  auto state = std::make_shared<AppState>();
  state->recorder_state = std::move(recorder_state);
  state->replay_status = make_shared_guarded<replay::ReplayStatus>();
  state->processing = make_shared_guarded<uint64_t>(0);
  state->running_analyses = make_shared_guarded<std::multiset<std::filesystem::path>>();
  state->active_session = make_shared_guarded<std::optional<recording::ActiveSession>>();
  state->last_match = std::move(last_match);
  state->flags = flags ? std::move(flags) : std::make_shared<RunFlags>();
  return state;
}

}  // namespace orvela::app
