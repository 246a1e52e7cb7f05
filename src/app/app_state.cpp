#include "app/app_state.h"

#include "desktop/foreground.h"

namespace orvela::app {

std::shared_ptr<AppState> make_app_state(recording::SharedRecorderState recorder_state,
                                         patterns::LastMatchSlot last_match) {
  auto state = std::make_shared<AppState>();
  state->recorder_state = std::move(recorder_state);
  state->replay_status = make_shared_guarded<replay::ReplayStatus>();
  state->processing = make_shared_guarded<uint64_t>(0);
  state->running_analyses = make_shared_guarded<std::multiset<std::filesystem::path>>();
  state->active_session = make_shared_guarded<std::optional<recording::ActiveSession>>();
  state->last_match = std::move(last_match);
  return state;
}

void reset_process_values_for_tests() {
  quitting.store(false);
  ctrl_c_installed.store(false);
  ctrl_c_handler_ready.reset_for_tests();
  last_shutdown_clean.reset_for_tests();
  recording::recording_active.store(false);
  desktop::last_capture_window.store(0);
  recording::recorder_keeper_running.store(false);
}

}  // namespace orvela::app
