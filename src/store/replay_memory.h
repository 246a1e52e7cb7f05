// Replay memory: what the replays of one pattern taught, one file per pattern in
// brain1/replay_memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/json/record.h"
#include "base/result.h"

namespace orvela::store {

struct StepFailure {
  uint64_t step_index = 0;
  std::string action_type;  // the step's action type, or "skip" for a skip marker
  std::optional<std::string> label;
  std::string error;
  uint64_t ts = 0;
  uint32_t retry_count = 0;
};

struct ReplayMemory {
  std::string pattern_id;
  uint32_t run_count = 0;
  std::vector<StepFailure> failures;
  std::vector<uint64_t> successes;
  std::string last_run;
  std::string risk_level = "Standard";
  std::optional<uint64_t> last_incomplete_step;
};

std::filesystem::path replay_memory_dir();

// The fresh record of a pattern that has no usable file.
ReplayMemory fresh_replay_memory(std::string_view pattern_id);

// The stored record of a pattern, or the fresh one when its file is missing, unreadable or
// invalid (or the id is unsafe). Creates nothing.
ReplayMemory load_replay_memory(std::string_view pattern_id);

// Saves a record as the file of the given pattern id (whatever id the record holds inside),
// atomically under the file's lock, creating the folders. An unsafe id is refused with
// "Invalid id: {}"; write failures are returned for callers that report them, and ignored by the
// others.
Status save_replay_memory(std::string_view pattern_id, const ReplayMemory& memory);

// Load, change and save under the file's lock. The error is the system's description of a failed
// write (or "Invalid id: {}").
Status update_replay_memory(std::string_view pattern_id,
                            const std::function<void(ReplayMemory&)>& change);

// Removes the pattern's memory file, under the file's lock; a missing file is no failure. For a
// pattern that is deleted together with what it learned. The error is the system's description
// (or "Invalid id: {}").
Status remove_replay_memory(std::string_view pattern_id);

// The resume point of a pattern: the step that its last replay was in, kept in a small file of its
// own beside the memory file, "<id>.resume", holding {"last_incomplete_step": N} or null there. A
// run writes it at every step, which stays cheap however much the memory has learned; the whole
// memory is saved more rarely, so its own last_incomplete_step may lag behind. The file's name
// never ends in ".json", so it is never the memory file of another pattern (ids may hold dots);
// the brain archive neither carries it nor writes one. A run whose write of the file fails saves
// the whole memory at once and removes the file, so that an older file never stands over it.
std::filesystem::path resume_point_file(std::string_view pattern_id);

// Whether a file name of the replay-memory folder is a resume-point file.
bool is_resume_point_file_name(std::string_view file_name);

// The most bytes of a resume-point file that are read; a larger file counts as invalid.
inline constexpr uint64_t kMaxResumePointBytes = 4096;

// Writes the resume point (none: a null in the file) whole under the file's lock, through a
// temporary file renamed over it, so that a process killed at any moment leaves the former point
// or the new one. It is not flushed to disk: a run writes it at every step, and after a crash of
// the machine a damaged file only means that the memory's own value is used. The folders are made
// when missing. An unsafe id is refused with "Invalid id: {}"; the error is otherwise the
// system's description of the failed write.
Status save_resume_point(std::string_view pattern_id, std::optional<uint64_t> step);

// The pattern's resume point: the file's, when the file is there and valid (a null inside: none);
// otherwise the last_incomplete_step of the stored memory. Valid is a regular file (a link is not
// followed) of at most kMaxResumePointBytes of UTF-8 holding one record by the usual rules (an
// object, or the array form) whose "last_incomplete_step" is null or a plain unsigned 64-bit
// number; any other file (a number out of range, a fraction, a sign, a missing or repeated key,
// broken text) is passed over as if it were absent.
// Creates nothing. Nothing for an unsafe id.
std::optional<uint64_t> load_resume_point(std::string_view pattern_id);

// Removes the pattern's resume-point file; a missing file is no failure. The error is the
// system's description (or "Invalid id: {}").
Status remove_resume_point(std::string_view pattern_id);

// Patterns whose replay runs now. A run saves its own copy of the memory at every step, so a change
// made to that memory from outside meanwhile would be lost at its next save: the commands that
// change a pattern's replay memory refuse while the pattern is marked, with this text.
inline constexpr const char* kReplayOfTaskRunningText = "A replay of this task is running";

// While any replay runs, the commands that would change what a run reads or saves behind its
// back (an imported brain that the run's next save of its memory would overwrite, a recording that
// would record the replay's own input, deleting the files of the pattern being replayed) refuse
// with this text.
inline constexpr const char* kReplayRunningText = "A replay is running";

// The patterns whose replay runs now, marked by the runs themselves. One per application, handed
// to the replay commands that mark and to the commands that refuse while a mark stands.
class RunningReplays {
 public:
  RunningReplays() : counts_(std::make_shared<Counts>()) {}
  RunningReplays(const RunningReplays&) = delete;
  RunningReplays& operator=(const RunningReplays&) = delete;

  // Marks the pattern as being replayed until the returned mark is dropped, on any thread and at
  // any time: the mark holds what it counts in, so a replay thread may drop it after the owner of
  // this object has let go of it. Marks are counted per pattern id.
  std::shared_ptr<void> mark(std::string_view pattern_id);
  bool running_for(std::string_view pattern_id) const;
  // Whether any pattern is marked.
  bool any() const;

 private:
  using Counts = Guarded<std::map<std::string, size_t, std::less<>>>;
  const std::shared_ptr<Counts> counts_;
};

}  // namespace orvela::store

namespace orvela::json {

template <>
struct Record<store::StepFailure> {
  using F = store::StepFailure;
  static constexpr std::string_view name = "StepFailure";
  static constexpr auto fields = std::make_tuple(
      field("step_index", &F::step_index), field("action_type", &F::action_type),
      field("label", &F::label), field("error", &F::error), field("ts", &F::ts),
      field("retry_count", &F::retry_count));
};

template <>
struct Record<store::ReplayMemory> {
  using M = store::ReplayMemory;
  static constexpr std::string_view name = "ReplayMemory";
  static constexpr auto fields = std::make_tuple(
      field("pattern_id", &M::pattern_id), field("run_count", &M::run_count),
      field("failures", &M::failures), field("successes", &M::successes),
      field("last_run", &M::last_run), field("risk_level", &M::risk_level),
      field("last_incomplete_step", &M::last_incomplete_step));
};

}  // namespace orvela::json
