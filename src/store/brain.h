// The brain rules' records: learned associations between an application, an action and the control
// it acted on, kept in brain.json in the data folder, and the click outcomes that the replay
// counts in them. Every change of brain.json reads it, changes it and rewrites it whole
// (atomically) under the file's in-process lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"

namespace orvela::store {

struct BrainRule {
  std::string trigger_app;                   // application name of the step's window title
  std::vector<std::string> trigger_labels;   // all click labels of the creating step
  std::string action_type;                   // "click", "type", "scroll" or "drag"
  std::optional<std::string> action_target;  // first click label; none when the step had none
  std::optional<std::string> typed_text;
  uint32_t success_count = 0;
  uint32_t fail_count = 0;
  float confidence = 0;
};

struct BrainKnowledge {
  std::vector<BrainRule> rules;  // highest confidence first after a rebuild
  uint32_t total_replays = 0;    // carried through unchanged
  std::string last_updated;      // local time of the last rebuild, "%d %b %Y, %H:%M"
};

// brain.json in the data folder.
std::filesystem::path brain_path();

// The content of brain.json; the empty brain when the file is missing, unreadable, invalid, lacks
// a required key or has trailing text. Silent.
BrainKnowledge load_brain();

// Writes the record to brain.json (pretty, atomic, under the file's lock). Confidences are kept
// inside the finite 32-bit float range so that the file always reads back. Write errors are
// ignored.
void save_brain(const BrainKnowledge& knowledge);

// A confidence kept inside the finite 32-bit range: infinities become the largest finite value of
// their sign, and a value that is not a number becomes 0.
float clamp_confidence(float c);
// successes / max(successes + failures, 1) in 32-bit floats; the sum wraps like the counters.
float success_ratio(uint32_t success, uint32_t fail);

// Click outcomes reported by the replay: the first "click" rule of `app` whose target is `label`
// gets one more failure (or success), and its confidence becomes successes / (successes +
// failures), at most 1. brain.json is rewritten even when no rule matches; the rules are not
// sorted again.
void record_click_failure(std::string_view app, std::string_view label);
void record_click_success(std::string_view app, std::string_view label);

}  // namespace orvela::store

namespace orvela::json {

template <>
struct Record<store::BrainRule> {
  using R = store::BrainRule;
  static constexpr std::string_view name = "BrainRule";
  static constexpr auto fields = std::make_tuple(
      field("trigger_app", &R::trigger_app), field("trigger_labels", &R::trigger_labels),
      field("action_type", &R::action_type), field("action_target", &R::action_target),
      field("typed_text", &R::typed_text), field("success_count", &R::success_count),
      field("fail_count", &R::fail_count), field("confidence", &R::confidence));
};

template <>
struct Record<store::BrainKnowledge> {
  using K = store::BrainKnowledge;
  static constexpr std::string_view name = "BrainKnowledge";
  static constexpr auto fields =
      std::make_tuple(field("rules", &K::rules), field("total_replays", &K::total_replays),
                      field("last_updated", &K::last_updated));
};

}  // namespace orvela::json
