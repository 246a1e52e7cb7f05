// The click step: a step whose action type is "click".
//
// A left click scales the recorded point, reads the screen's words, picks the learned brain rule
// that fits best, lets the click performers click (by the step's identity, or by the rule's label),
// checks that the click changed something, tries once to find a moved target by its anchor image,
// and feeds the outcome back into the replay memory, the brain rules and the experience log. A
// middle or right click takes a short path of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/brain.h"
#include "replay/worker.h"

namespace orvela::replay {

// Performs the click step of index i (step number i + 1) of the job in the application `app`,
// with the pattern's task type and the job's replay memory, writing its texts into the run's
// status. `no_effect` is the run's mark of an earlier click without effect.
//
// Answers done, no effect (clicked, but nothing changed even after self-correction), not done
// (nothing was clicked, or a stop cut the click short: a stopped step reports, learns and writes
// nothing), skipped (the person chose to skip the step), failed (a click on a destructive label
// failed: the run ends as failed with the status error set), or the end of the run (the second
// click in a row without effect; the status error says so).
ClickResult click_step(const RunContext& run, ReplayJob& job, size_t i, std::string_view app,
                       bool& no_effect);

// Whether the label names a destructive action: its lower-cased text contains "delete", "remove",
// "clear", "reset", "format", "uninstall", "drop", "erase", "wipe" or "terminate". False for none.
bool is_destructive_label(const std::optional<std::string>& label);

// Waits until the title of the window in front has stayed the same for 200 ms, or 500 ms have
// passed.
void wait_for_title_settle(const platform::Platform& p, desktop::DesktopMemory& memory);

// The score of a brain rule for a left click in `app`, with the words OCR reads on the screen and
// the pattern's task type; none when the rule does not apply (confidence below 0.3, or a trigger
// application that is neither `app` nor contained in it, ignoring case). The score is the
// confidence, × 1.5 when a word on the screen and the rule's target contain one another (ignoring
// case), then × 1.2 when the task type is not empty and the lower-cased trigger application
// contains it as it is stored.
std::optional<float> brain_rule_score(const store::BrainRule& rule, std::string_view app,
                                      const std::vector<std::string>& screen_words,
                                      std::string_view task_type);

// The index of the rule with the highest score (the first of equal scores); none when no rule
// applies.
std::optional<size_t> best_brain_rule(const std::vector<store::BrainRule>& rules, std::string_view app,
                                      const std::vector<std::string>& screen_words,
                                      std::string_view task_type);

// Whether the screen's words can matter to a left click step in `app`: the step takes its label
// from a rule (it names no control and has no label of its own) and a rule that applies to the
// application (brain_rule_score) has a target the words could be seen to hold. Otherwise the step
// reads no screen.
bool needs_screen_words(const std::vector<store::BrainRule>& rules, std::string_view app, std::string_view task_type,
                        const store::BehaviorStep& step);

// Texts of the click step.
inline constexpr const char* kNoEffectError = "Click had no effect even after self-correction";
inline constexpr const char* kClickFailedError = "click_failed";
// A step skipped for its earlier failures, followed by their number and " times before".
inline constexpr const char* kSkippedError = "Skipped: failed ";
// The action type of the entries with which the person chose to skip a step.
inline constexpr const char* kSkipActionType = "skip";
inline constexpr const char* kErrorRefused = "click_refused_unknown";
inline constexpr const char* kErrorInputFailed = "click_input_failed";
inline constexpr const char* kErrorFoundButFailed = "click_found_but_failed";
inline constexpr const char* kErrorTargetNotFound = "click_target_not_found";

}  // namespace orvela::replay
