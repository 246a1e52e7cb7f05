// The progress of the replay, held in the application state and answered by get_replay_status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/json/record.h"

namespace orvela::replay {

struct ReplayStatus {
  bool running = false;
  uint32_t current_step = 0;  // 1-based
  uint32_t total_steps = 0;
  std::string current_action;
  std::optional<std::string> error;
  // The 1-based numbers of this run's steps that were not done (a refused or failed click, input
  // that could not reach its application, typing cut short or skipped, a step skipped for its
  // earlier failures).
  std::vector<uint32_t> steps_not_done;
  // Whether the person paused this run with their own input or took it over: the run was not
  // done without them.
  bool person_stepped_in = false;
};

using SharedReplayStatus = Shared<ReplayStatus>;

// Sets current_action under the status lock.
inline void set_action(const SharedReplayStatus& status, std::string text) {
  status->with([&](ReplayStatus& s) { s.current_action = std::move(text); });
}

}  // namespace orvela::replay

namespace orvela::json {

template <>
struct Record<replay::ReplayStatus> {
  using S = replay::ReplayStatus;
  static constexpr std::string_view name = "ReplayStatus";
  static constexpr auto fields = std::make_tuple(
      field("running", &S::running), field("current_step", &S::current_step),
      field("total_steps", &S::total_steps), field("current_action", &S::current_action),
      field("error", &S::error), field("steps_not_done", &S::steps_not_done),
      field("person_stepped_in", &S::person_stepped_in));
};

}  // namespace orvela::json
