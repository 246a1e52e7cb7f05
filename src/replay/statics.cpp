#include "replay/statics.h"

namespace orvela::replay {

std::shared_ptr<std::atomic<bool>> human_takeover_flag() {
  // Never destroyed: detached hook threads may still touch it while the process ends.
  static auto* const flag = new std::shared_ptr<std::atomic<bool>>(std::make_shared<std::atomic<bool>>(false));
  return *flag;
}

void reset_replay_statics_for_tests() {
  last_human_input_ms.store(0);
  last_person_input_ms.store(0);
  last_own_input_ms.store(0);
  human_hooks_active.store(false);
  human_hook_thread_id.store(0);
  human_takeover_flag()->store(false);
}

}  // namespace orvela::replay
