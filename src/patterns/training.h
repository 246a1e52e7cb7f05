// The personal brain: a simulated training run over chat-style training pairs made from the
// activity log, with progress records sent to the pages as "training_progress" and adapter
// checkpoints in brain1/adapter.
//
// Files, all in brain1 of the data folder: activities_merged.jsonl (the activity log, read as it
// is found), training_data.jsonl (the pairs, rewritten whole by the formatter) and
// adapter/adapter_meta.json (the last checkpoint).
//
// One run at a time: start_training while a run is going starts nothing new. The run sleeps
// 100 ms per step through the process clock, so under a virtual clock it runs in no real time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/json/record.h"
#include "base/json/value.h"
#include "base/result.h"
#include "platform/shell.h"

namespace orvela::patterns {

// The progress record: kept by the Training (never saved), copied into every "training_progress"
// event and into the reply of get_training_progress.
struct TrainingProgress {
  float epoch = 0;        // share of the run done, 1.0 at completion
  uint32_t step = 0;      // 1-based number of the last step done
  uint32_t total_steps = 0;
  std::optional<float> loss;
  std::optional<float> learning_rate;
  bool is_training = false;
  bool is_completed = false;
  std::optional<std::string> error;
  std::string status_message = "Ready to train";
  std::optional<float> elapsed_seconds;
  std::optional<float> eta_seconds;
  std::optional<float> grad_norm;  // never set
};

inline constexpr const char* kTrainingProgressEvent = "training_progress";

inline constexpr const char* kNoTrainingData = "No training data found — record some tasks first";
inline constexpr const char* kNoTrainingPairs = "No training pairs generated — record more tasks";
inline constexpr const char* kStatusReady = "Ready to train";
inline constexpr const char* kStatusPreparing = "Preparing training data…";
inline constexpr const char* kStatusStopped = "Training stopped — partial adapter saved";
inline constexpr const char* kStatusCompleted = "Training complete — personal brain ready ✓";

// The fewest lines of training data that start a run, the most steps of a run, the pause per step
// and the checkpoint interval.
inline constexpr uint32_t kMinTrainingLines = 10;
inline constexpr uint32_t kMaxTrainingSteps = 100;
inline constexpr int64_t kStepSleepMs = 100;
inline constexpr uint32_t kCheckpointEvery = 20;

// brain1/activities_merged.jsonl, brain1/training_data.jsonl, brain1/adapter/adapter_meta.json.
std::filesystem::path activities_path(const std::filesystem::path& brain1);
std::filesystem::path training_data_path(const std::filesystem::path& brain1);
std::filesystem::path adapter_meta_path(const std::filesystem::path& brain1);

// The short text of one activity event when it describes a context ("typed '…' in App",
// "clicked '…' in App", "scrolled in App", "opened App"), else nothing.
std::optional<std::string> describe_event(const json::Value& event);

// Rewrites training_data.jsonl from activities_merged.jsonl (both in brain1 of the data folder)
// and returns the number of pairs written. A missing or unreadable log, or one without a single
// JSON line, gives 0 and writes nothing.
uint32_t prepare_training_data();

// Writes adapter/adapter_meta.json in the given brain1 folder for the step and logs
// "Adapter checkpoint saved at step {}". Failures are ignored.
void save_adapter_checkpoint(const std::filesystem::path& brain1, uint32_t step);

// The training runs behind one command table: the shared progress record, the stop request and
// the one run at a time.
class Training {
 public:
  Training();
  ~Training();
  Training(const Training&) = delete;
  Training& operator=(const Training&) = delete;

  // Checks the training data and starts the training thread, which sends its progress events
  // through the shell (none: no events); the error is the text to reject with.
  Status start(std::shared_ptr<platform::Shell> shell);
  // Asks the running training to stop before its next step.
  void stop();
  // A copy of the shared progress record.
  TrainingProgress progress() const;
  // Blocks until no training thread runs.
  void wait_idle();

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the running thread
};

// Runs the formatter: {output_path, output_ready, training_pairs}.
json::Value run_data_formatter();

}  // namespace orvela::patterns

namespace orvela::json {

template <>
struct Record<patterns::TrainingProgress> {
  using T = patterns::TrainingProgress;
  static constexpr std::string_view name = "TrainingProgress";
  static constexpr auto fields = std::make_tuple(
      field("epoch", &T::epoch), field("step", &T::step), field("total_steps", &T::total_steps),
      field("loss", &T::loss), field("learning_rate", &T::learning_rate),
      field("is_training", &T::is_training), field("is_completed", &T::is_completed),
      field("error", &T::error), field("status_message", &T::status_message),
      field("elapsed_seconds", &T::elapsed_seconds), field("eta_seconds", &T::eta_seconds),
      field("grad_norm", &T::grad_norm));
};

}  // namespace orvela::json
