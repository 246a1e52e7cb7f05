// The analysis of a stopped recording: OCR of its frames, sensitive flags, click labels, anchor
// images, the rewritten event log, frame descriptions, and the session's behavior pattern.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/wired.h"
#include "desktop/desktop_memory.h"
#include "platform/platform.h"
#include "store/pattern_store.h"

namespace orvela::recording {

// What one description request came to: the text, or nothing; `timed_out` tells that nothing came
// because the model server did not answer within its limit (a stalled server), as opposed to a
// quick refusal or an answer without text.
struct ScreenDescription {
  ScreenDescription() = default;
  ScreenDescription(std::optional<std::string> answer)  // NOLINT(google-explicit-constructor)
      : text(std::move(answer)) {}

  std::optional<std::string> text;
  bool timed_out = false;
};

// The time that the frame descriptions of one analysis may take together.
inline constexpr std::chrono::milliseconds kDescribeBudget{5 * 60 * 1000};

// What the analysis needs from the subsystems that build on recording.
struct AnalysisServices {
  // Rebuilds and saves the brain rules from all patterns; its outcome is not used.
  std::function<void()> rebuild_brain_rules;
  // The local vision model's name; nothing when none is available.
  std::function<std::optional<std::string>()> vision_model;
  // A short description of an image file by the model; no text on any failure.
  std::function<ScreenDescription(const std::filesystem::path& image, const std::string& model)>
      describe_screen;
  // The time the descriptions of one analysis may take together: no request starts after it has
  // passed (the first one always does). After a request that timed out no other starts either.
  std::chrono::milliseconds describe_budget = kDescribeBudget;
  // The platform bundle whose screen capture measures the screen and whose OCR reads the frames,
  // asked once per analysis; none: a bundle without facilities.
  std::function<platform::Platform()> platform;
  // The patterns of the pattern folder (the application's store), which the session's pattern
  // joins.
  Wired<store::PatternStore> patterns;
  // Where the screen's size is kept once measured (the application's own; none: a memory of the
  // analysis's own).
  Wired<desktop::DesktopMemory> desktop_memory;
};

// The whole analysis of one session folder, on the calling thread. Every failure inside is
// absorbed: it writes what it can.
void analyze_session(const std::filesystem::path& session_dir,
                     const std::optional<std::string>& task_hint, uint64_t start_ts,
                     const AnalysisServices& services);

// The pattern pass alone: folds the log into steps, compares with earlier patterns of the same
// task and writes the pattern file (nothing when the log yields no steps).
void build_session_pattern(store::PatternStore& patterns, const std::filesystem::path& session_dir,
                           const std::optional<std::string>& task_hint, uint64_t start_ts);

}  // namespace orvela::recording
