// The brain rules: learned associations between an application, an action and the control it
// acted on, kept in brain.json in the data folder and rebuilt from the behavior patterns.
//
// Every operation that changes brain.json reads it, changes it and rewrites it whole (atomically)
// while holding the file's in-process lock, so a rebuild and a click outcome running at the same
// time do not lose each other's changes. A brain.json that exists but does not read is set aside as
// "brain.json.unreadable-<ms>" before it is replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"
#include "base/result.h"
#include "store/pattern_store.h"

namespace orvela::patterns {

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

// Merges the steps of all patterns into the stored rules, sorts the rules by confidence (highest
// first, stable), stamps last_updated, saves and returns the saved record. Called after a session
// analysis, by the exit flush, after a brain import and by the command build_brain. When brain.json
// cannot be written the result is "Failed to write brain.json: {system error}" and nothing is
// returned as saved.
Result<BrainKnowledge> rebuild_brain_rules();

// The rebuild after patterns were deleted together with what they taught (the given patterns,
// whose files are gone): a rule whose key (application, action type, target) only their steps
// make goes; a rule whose key a remaining pattern's step makes as well stays, with that step's
// click labels and without the typed text of the deleted ones (the rebuild fills it in again from
// the remaining steps). Then the rebuild above runs, under the same lock and with the same result.
Result<BrainKnowledge> rebuild_brain_rules_without(store::PatternView removed);

// Click outcomes reported by the replay: the first "click" rule of `app` whose target is `label`
// gets one more failure (or success), and its confidence becomes successes / (successes +
// failures), at most 1. brain.json is rewritten even when no rule matches; the rules are not
// sorted again.
void record_click_failure(std::string_view app, std::string_view label);
void record_click_success(std::string_view app, std::string_view label);

}  // namespace orvela::patterns

namespace orvela::json {

template <>
struct Record<patterns::BrainRule> {
  using R = patterns::BrainRule;
  static constexpr std::string_view name = "BrainRule";
  static constexpr auto fields = std::make_tuple(
      field("trigger_app", &R::trigger_app), field("trigger_labels", &R::trigger_labels),
      field("action_type", &R::action_type), field("action_target", &R::action_target),
      field("typed_text", &R::typed_text), field("success_count", &R::success_count),
      field("fail_count", &R::fail_count), field("confidence", &R::confidence));
};

template <>
struct Record<patterns::BrainKnowledge> {
  using K = patterns::BrainKnowledge;
  static constexpr std::string_view name = "BrainKnowledge";
  static constexpr auto fields =
      std::make_tuple(field("rules", &K::rules), field("total_replays", &K::total_replays),
                      field("last_updated", &K::last_updated));
};

}  // namespace orvela::json
