// The commands on the stored behavior patterns as a whole: listing, matching against a window
// title and typed text, readiness insight, export and import as JSON text, the file-like typed
// texts of a pattern, and the foreground window's title; the matcher and the background match
// that the window tracker starts on every change of the foreground window while recording.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ipc/command.h"
#include "base/json/value.h"
#include "base/result.h"
#include "patterns/commands.h"
#include "store/pattern.h"
#include "store/pattern_store.h"

namespace orvela::patterns {

// ---- Matching -------------------------------------------------------------------------------

// Patterns whose confidence is below this take no part in a match.
inline constexpr float kMinPatternConfidence = 0.3f;
// A score must be above this to win a match.
inline constexpr float kMinMatchScore = 0.15f;
// A background match must score above this to fill the last-match slot.
inline constexpr float kMinBackgroundScore = 0.3f;
// Points per step: a window title contained either way, and typed text contained in the step's.
inline constexpr float kTitlePoints = 0.5f;
inline constexpr float kTypedPoints = 0.3f;

// The score of one pattern: the points of its steps divided by the number of steps (1 for a
// pattern without steps), times the pattern's confidence, all in 32-bit floats.
float pattern_match_score(std::string_view window_title, std::string_view typed_text,
                          const store::BehaviorPattern& pattern);
// The same score worked out from a held pattern's packed step texts; equal to the one above to
// the last bit.
float pattern_match_score(std::string_view window_title, std::string_view typed_text,
                          store::StepTexts texts);

// The pattern that best fits a window title and a typed text: among the patterns with a
// confidence of at least 0.3, the first with the highest score above 0.15 (earlier ones win
// ties); a full copy of it with its score, or nothing.
std::optional<std::pair<store::BehaviorPattern, float>> best_pattern_match(
    std::string_view window_title, std::string_view typed_text,
    store::PatternView patterns);

// A copy of a list of steps with every field of every step.
std::vector<store::BehaviorStep> clone_steps(const std::vector<store::BehaviorStep>& steps);

// The body of a background match: loads every pattern, matches the window title with no typed
// text, and stores the winner's name and score in the slot when the score is above 0.3;
// otherwise the slot is left as it was.
void background_pattern_match(store::PatternStore& pattern_store, const std::string& window_title,
                              const LastMatchSlot& slot);

// Starts background_pattern_match on a short-lived thread of its own and returns at once; the
// thread is not waited for (it holds the store until it ends).
void start_background_pattern_match(std::shared_ptr<store::PatternStore> pattern_store,
                                    std::string window_title, LastMatchSlot slot);

// ---- Replies --------------------------------------------------------------------------------

// The reply of match_pattern for a winner (keys sorted, floats widened).
json::Value pattern_match_reply(const store::BehaviorPattern& pattern, float score);

// The reply of get_pattern_insight for a task type, over the patterns in load order.
json::Value pattern_insight(std::string_view task_type, store::PatternView patterns);

// The distinct trimmed typed texts of a pattern's steps that look like file paths, in step order;
// empty when no pattern has that id.
std::vector<std::string> file_variables(std::string_view pattern_id, store::PatternView patterns);

// Every pattern as one pretty JSON array ("[]" when there is none).
std::string export_patterns_text(store::PatternView patterns);

// Writes the patterns of an exported text whose ids have no file yet; the number written, or
// "Invalid file: {}" with the reader's error, or a write failure's text. Records with ids that
// cannot be file names are skipped: every file written is "{id}.json" of the id it holds.
Result<uint64_t> import_patterns_text(store::PatternStore& pattern_store, std::string_view data);

}  // namespace orvela::patterns
