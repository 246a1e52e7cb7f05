#include "patterns/brain_vision.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "base/fs.h"
#include "base/time.h"
#include "store/app_name.h"
#include "store/data_dir.h"
#include "store/json_file.h"
#include "store/pattern.h"
#include "store/pattern_store.h"

namespace orvela::patterns {
namespace {

// Applications whose steps never make a rule: the desktop and this program itself.
constexpr std::string_view kDesktopApp = "Program Manager";
constexpr std::string_view kOwnApp = "Orvela";

// The matching key of a rule: application, action type and target (none equals only none).
struct RuleKey {
  std::string app;
  std::string action_type;
  std::optional<std::string> target;
  bool operator==(const RuleKey&) const = default;
};

struct RuleKeyHash {
  size_t operator()(const RuleKey& k) const {
    const std::hash<std::string> h;
    size_t v = h(k.app);
    v = v * 31 + h(k.action_type);
    v = v * 31 + (k.target ? h(*k.target) + 1 : 0);
    return v;
  }
};

// The key of the rule that a step makes; none for a step of the desktop or of this program.
std::optional<RuleKey> rule_key_of(const store::BehaviorStep& step) {
  std::string app = store::step_app(step).name;
  if (app == kDesktopApp || app == kOwnApp) return std::nullopt;
  std::optional<std::string> target;
  if (!step.click_labels.empty()) target = step.click_labels.front();
  return RuleKey{std::move(app), step.action_type, std::move(target)};
}


// The rebuild of the stored rules (read under the file's lock) from the patterns' steps.
void merge_pattern_steps(BrainKnowledge& brain, store::PatternView patterns) {
  brain.last_updated = local_now(kDisplayTimeFormat);

  std::vector<BrainRule>& rules = brain.rules;
  // The first rule of each matching key, in list order: the same rule a scan of the list finds.
  std::unordered_map<RuleKey, size_t, RuleKeyHash> first_rule;
  first_rule.reserve(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    first_rule.try_emplace(
        RuleKey{rules[i].trigger_app, rules[i].action_type, rules[i].action_target}, i);
  }
  for (const store::BehaviorPattern& pattern : patterns) {
    for (const store::BehaviorStep& step : pattern.steps) {
      std::optional<RuleKey> made = rule_key_of(step);
      if (!made) continue;
      RuleKey& key = *made;
      if (auto hit = first_rule.find(key); hit != first_rule.end()) {
        BrainRule* found = &rules[hit->second];
        found->success_count += 1;
        found->confidence = store::clamp_confidence(
            store::success_ratio(found->success_count, found->fail_count) * pattern.confidence);
        if (!found->typed_text && step.typed_text) found->typed_text = step.typed_text;
        continue;
      }
      BrainRule rule;
      rule.trigger_app = key.app;
      rule.trigger_labels = step.click_labels;
      rule.action_type = step.action_type;
      rule.action_target = key.target;
      rule.typed_text = step.typed_text;
      rule.success_count = 1;
      rule.fail_count = 0;
      rule.confidence = store::clamp_confidence(pattern.confidence * 0.5f);
      first_rule.emplace(std::move(key), rules.size());
      rules.push_back(std::move(rule));
    }
  }

  // A stored rule may carry an out-of-range confidence; order by the value that is saved.
  for (BrainRule& r : rules) r.confidence = store::clamp_confidence(r.confidence);
  std::stable_sort(rules.begin(), rules.end(), [](const BrainRule& a, const BrainRule& b) {
    return a.confidence > b.confidence;
  });
}

// Takes out what the removed patterns' steps put into the rules (see rebuild_brain_rules_without).
void drop_removed_steps(BrainKnowledge& brain, store::PatternView removed,
                        store::PatternView remaining) {
  std::unordered_set<RuleKey, RuleKeyHash> removed_keys;
  for (const store::BehaviorPattern& pattern : removed) {
    for (const store::BehaviorStep& step : pattern.steps) {
      if (std::optional<RuleKey> key = rule_key_of(step)) removed_keys.insert(std::move(*key));
    }
  }
  if (removed_keys.empty()) return;
  // The first remaining step of each of those keys.
  std::unordered_map<RuleKey, const store::BehaviorStep*, RuleKeyHash> remaining_step;
  for (const store::BehaviorPattern& pattern : remaining) {
    for (const store::BehaviorStep& step : pattern.steps) {
      std::optional<RuleKey> key = rule_key_of(step);
      if (key && removed_keys.contains(*key)) remaining_step.try_emplace(std::move(*key), &step);
    }
  }
  std::erase_if(brain.rules, [&](BrainRule& rule) {
    const RuleKey key{rule.trigger_app, rule.action_type, rule.action_target};
    if (!removed_keys.contains(key)) return false;
    const auto kept = remaining_step.find(key);
    if (kept == remaining_step.end()) return true;
    rule.trigger_labels = kept->second->click_labels;
    rule.typed_text.reset();
    return false;
  });
}

// The rebuild, with `first` run on the stored rules (and the patterns of the rebuild) before the
// patterns' steps are merged in.
Result<BrainKnowledge> rebuild_with(
    store::PatternStore& store,
    const std::function<void(BrainKnowledge&, store::PatternView)>& first) {
  const std::shared_ptr<const store::PatternSnapshot> patterns = store.snapshot();
  BrainKnowledge rebuilt;
  Status saved =
      store::update_json_file(brain_path(), BrainKnowledge{}, [&](BrainKnowledge& brain) {
        if (first) first(brain, *patterns);
        merge_pattern_steps(brain, *patterns);
        rebuilt = brain;
      });
  if (!saved.ok()) return err(store::write_failure("brain.json", std::move(saved)).error());
  return rebuilt;
}

}  // namespace

Result<BrainKnowledge> rebuild_brain_rules(store::PatternStore& patterns) {
  return rebuild_with(patterns, nullptr);
}

Result<BrainKnowledge> rebuild_brain_rules_without(store::PatternStore& patterns,
                                                   store::PatternView removed) {
  return rebuild_with(patterns, [&](BrainKnowledge& brain, store::PatternView remaining) {
    drop_removed_steps(brain, removed, remaining);
  });
}

}  // namespace orvela::patterns
