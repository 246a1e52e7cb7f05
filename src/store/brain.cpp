#include "store/brain.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "store/data_dir.h"
#include "store/json_file.h"

namespace orvela::store {
namespace {

constexpr std::string_view kClickAction = "click";

void clamp_all(BrainKnowledge& knowledge) {
  for (BrainRule& r : knowledge.rules) r.confidence = clamp_confidence(r.confidence);
}

// The first click rule of the application with that target gets one more success or failure;
// the rules are not sorted again.
void apply_click_outcome(BrainKnowledge& brain, std::string_view app, std::string_view label,
                         bool success) {
  for (BrainRule& r : brain.rules) {
    if (r.trigger_app != app || r.action_type != kClickAction || !r.action_target ||
        *r.action_target != label) {
      continue;
    }
    if (success) {
      r.success_count += 1;
    } else {
      r.fail_count += 1;
    }
    r.confidence = std::min(success_ratio(r.success_count, r.fail_count), 1.0f);
    return;
  }
}

void record_click_outcome(std::string_view app, std::string_view label, bool success) {
  // brain.json is rewritten even when no rule matches.
  (void)store::update_json_file(brain_path(), BrainKnowledge{}, [&](BrainKnowledge& brain) {
    apply_click_outcome(brain, app, label, success);
    clamp_all(brain);
  });
}

}  // namespace

float clamp_confidence(float c) {
  if (std::isnan(c)) return 0.0f;
  constexpr float kMax = std::numeric_limits<float>::max();
  return std::clamp(c, -kMax, kMax);
}

float success_ratio(uint32_t success, uint32_t fail) {
  const uint32_t total = std::max<uint32_t>(success + fail, 1u);
  return static_cast<float>(success) / static_cast<float>(total);
}

std::filesystem::path brain_path() { return store::data_dir() / "brain.json"; }

BrainKnowledge load_brain() {
  return store::read_json_file<BrainKnowledge>(brain_path()).value_or(BrainKnowledge{});
}

void save_brain(const BrainKnowledge& knowledge) {
  BrainKnowledge clamped = knowledge;
  clamp_all(clamped);
  (void)store::write_json_file(brain_path(), clamped);
}

void record_click_failure(std::string_view app, std::string_view label) {
  record_click_outcome(app, label, false);
}

void record_click_success(std::string_view app, std::string_view label) {
  record_click_outcome(app, label, true);
}

}  // namespace orvela::store
