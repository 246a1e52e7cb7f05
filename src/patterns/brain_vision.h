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

#include "base/result.h"
#include "store/brain.h"
#include "store/pattern_store.h"

namespace orvela::patterns {

// The brain's records, its file and the click outcomes live in the store (store/brain.h).
using store::brain_path;
using store::BrainKnowledge;
using store::BrainRule;
using store::load_brain;
using store::record_click_failure;
using store::record_click_success;
using store::save_brain;

// Merges the steps of all patterns into the stored rules, sorts the rules by confidence (highest
// first, stable), stamps last_updated, saves and returns the saved record. Called after a session
// analysis, by the exit flush, after a brain import and by the command build_brain. When brain.json
// cannot be written the result is "Failed to write brain.json: {system error}" and nothing is
// returned as saved.
Result<BrainKnowledge> rebuild_brain_rules(store::PatternStore& patterns);

// The rebuild after patterns were deleted together with what they taught (the given patterns,
// whose files are gone): a rule whose key (application, action type, target) only their steps
// make goes; a rule whose key a remaining pattern's step makes as well stays, with that step's
// click labels and without the typed text of the deleted ones (the rebuild fills it in again from
// the remaining steps). Then the rebuild above runs, under the same lock and with the same result.
Result<BrainKnowledge> rebuild_brain_rules_without(store::PatternStore& patterns,
                                                   store::PatternView removed);

}  // namespace orvela::patterns
