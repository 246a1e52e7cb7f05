// The pattern pass of the session analysis: a recording's steps become a behavior pattern,
// compared with the earlier patterns of the same task, scored and stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording/event_codec.h"
#include "store/pattern.h"
#include "store/pattern_store.h"

namespace orvela::recording {

// Whether an earlier pattern records the same task as a new session with this hint, task type and
// dominant application: with a hint that is not the empty string (blanks count), the same hint
// byte for byte; without one, the same task type and dominant application.
bool same_task_filter(const std::optional<std::string>& task_hint, const std::string& task_type,
                      const std::string& dominant_app, const store::BehaviorPattern& earlier);

// The list with every entry that equals the one just before it removed.
std::vector<std::string> collapse_runs(std::vector<std::string> items);

// The variables of a new recording against its earlier patterns, in their order: for each earlier
// pattern the typed texts that changed ("input: 'old' → 'new'", every pair) and "search_query"
// when the Google Search pages differ, runs of equal neighbours collapsed per pattern and overall.
std::vector<std::string> pattern_variables(const std::vector<const store::BehaviorPattern*>& earlier,
                                           const std::vector<store::BehaviorStep>& steps);

// How alike two application sequences are: 0.7 times the share of equal positions (over the
// shorter length) plus 0.3 times the share of applications in both (over the larger number of
// distinct applications); 0 when either is empty. In 32-bit floats.
float sequence_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The confidence of a task recorded n times whose mean similarity to its earlier recordings is
// `mean`.
float pattern_confidence(float mean, uint32_t n);

// Where a recorded task ended, from the log's "End" line: the application of the window in front
// at the stop when it is one of the steps' applications; "" when no window of another program was
// in front (the task's last window had closed); none without an End line or when the task ended
// in a program it never used.
std::optional<std::string> end_app_of(const std::vector<store::BehaviorStep>& steps,
                                      const std::optional<RecordedEnd>& end);

// The window a recorded task ended in, kept beside the pattern's end_app (set first): the End
// line's window kind and title when end_app names an application; neither otherwise, nor from an
// End line of an older version (no kind).
void set_end_window(store::BehaviorPattern& p, const std::optional<RecordedEnd>& end);

// The pattern of a recording's steps (not empty), named now, against the patterns held now. The
// steps become the pattern's (a long recording's steps are not held twice).
store::BehaviorPattern build_pattern(std::vector<store::BehaviorStep> steps,
                                     const std::optional<std::string>& task_hint, uint64_t start_ts,
                                     store::PatternView patterns);

}  // namespace orvela::recording
