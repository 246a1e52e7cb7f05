// Behavior patterns: the records, their JSON form and the folder of pattern files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"
#include "base/result.h"

namespace orvela::store {

using Path = std::filesystem::path;

class PatternStore;  // pattern_store.h

// The control a click was made on, as the accessibility tree told it then. Files of older
// versions have none.
struct ControlIdentity {
  std::string role;   // its control type's short name ("Edit", "Button", "Window"); empty: unknown
  std::string name;   // its own name, trimmed
  std::string label;  // without a name of its own: the text of the label that labels it
  std::string id;     // its automation id, trimmed
  std::string path;   // its place in its window's tree ("Pane[0]/Edit[1]"); empty: unknown
  friend bool operator==(const ControlIdentity&, const ControlIdentity&) = default;
};

struct BehaviorStep {
  uint64_t ts = 0;
  uint64_t duration_ms = 0;
  std::string window_title;
  // The program of the step's window (its class, else its executable's name); none in files of
  // older versions, whose steps go by their window title (store/app_name.h).
  std::optional<std::string> app;
  std::optional<std::string> url;
  std::string action_type;  // "click", "drag", "scroll" or "type"
  std::optional<std::string> typed_text;
  std::vector<std::string> typed_keys;
  uint32_t click_count = 0;
  uint32_t middle_click_count = 0;
  uint32_t right_click_count = 0;
  uint32_t scroll_count = 0;
  std::vector<std::string> click_labels;
  std::optional<double> click_x;
  std::optional<double> click_y;
  std::optional<double> drag_to_x;
  std::optional<double> drag_to_y;
  std::vector<std::array<double, 2>> drag_path;
  // The control clicked (or where a drag started); none when the tree told nothing.
  std::optional<ControlIdentity> click_target;
  // A typing step: the control its first key went to; none when the tree told nothing (and in
  // files of older versions).
  std::optional<ControlIdentity> focus_target;
};

// What a listing shows of a pattern: every field of it but its steps. The fields are declared
// here once; a BehaviorPattern is a head with its steps, and its file holds the fields in the
// order of the record table below.
struct PatternHead {
  std::string id;
  std::optional<std::string> task_hint;
  std::string auto_name;
  std::string recorded_at;
  std::string time_of_day;
  std::vector<std::string> variables;
  uint64_t total_duration_ms = 0;
  float confidence = 0;
  std::vector<std::string> app_sequence;
  std::string dominant_app;
  std::string task_type;
  uint32_t recording_count = 0;
  float stability_score = 0;
  // Where the person's task ended: the application whose window was in front when the recording
  // stopped, or "" when no window was (the task's last window had closed). None when unknown
  // (files of older versions, or a task that ended in a program it never used).
  std::optional<std::string> end_app;
  // The kind ("dialog" or "normal") and the title of that window in front, kept with a non-empty
  // end_app; none otherwise and in files of older versions.
  std::optional<std::string> end_kind;
  std::optional<std::string> end_title;
};

struct BehaviorPattern : PatternHead {
  std::vector<BehaviorStep> steps;
};

// The folder "patterns" in the data folder; created (with its parents) on every call, failures
// ignored.
Path patterns_dir();

// The file of a pattern id: "{id}.json" in the patterns folder.
Path pattern_file(std::string_view id);

// Whether a file name is the one the pattern of that id is stored under: the id is a safe id and
// the name is exactly "{id}.json". Anything that writes pattern files from outside input (an
// import) writes only records that pass this for their target name.
bool is_pattern_file_name_of(std::string_view file_name, std::string_view id);

// A pattern together with the file it was read from. The id inside a file need not match the
// file's name, so whatever acts on the file of a loaded pattern uses `file`, never the id.
struct LoadedPattern {
  Path file;
  BehaviorPattern pattern;
};

// Every readable pattern file of the folder, in file-name order. Files whose extension is not
// exactly "json", that are no regular files, cannot be read as UTF-8, are larger than 64 MiB or
// hold no valid pattern are left out silently. A folder that cannot be listed gives the empty
// list. A copy of the patterns held in memory by the store (pattern_store.h); callers that only
// read them take the store's snapshot() instead and copy nothing.
std::vector<LoadedPattern> load_all_pattern_files(PatternStore& store);

// The patterns of load_all_pattern_files, without their files.
std::vector<BehaviorPattern> load_all_patterns(PatternStore& store);

// Reads one pattern from a whole text (object or array form; errors with line and column).
Result<BehaviorPattern> deserialize_pattern(std::string_view text);

// The most steps a replay takes on: a pattern of more is refused before its steps are read.
inline constexpr uint64_t kMaxReplaySteps = 100000;

// The number of steps in a pattern's text (object or array form), counted without building them:
// each element of its "steps" list is passed over as the reader passes over an unknown member.
// Counting stops once the count passes `limit`, which it then answers (limit + 1), so the time
// spent is bounded by the text before that step. An error when the text before the end of the
// list (or of the count) is no JSON of a pattern's shape (no "steps" list); whatever follows the
// list is not read, so a count is no proof that the pattern reads (deserialize_pattern says that,
// with the exact error text).
Result<uint64_t> count_pattern_steps(std::string_view text, uint64_t limit = UINT64_MAX);

// deserialize_pattern of a text whose steps were counted (count_pattern_steps): the same answer,
// with the list of steps made once at its size and read in place instead of grown as it is read.
Result<BehaviorPattern> deserialize_counted_pattern(std::string_view text, uint64_t steps);

// The same test of a text, reading into a pattern that a caller keeps from one text to the next
// (its steps are read over the ones it holds, keeping their room): true exactly when
// deserialize_pattern succeeds, and then `into` holds what it gives.
bool deserialize_pattern_into(std::string_view text, BehaviorPattern& into);

// The head of a pattern read from a whole text: true exactly when deserialize_pattern succeeds,
// and then `into` holds every field of the pattern but its steps. The steps are checked as
// deserialize_pattern reads them, one after the other in the room of one, and not kept: a pattern
// of a million steps costs the memory of its text and of one step (a listing of the folder).
bool deserialize_pattern_head(std::string_view text, PatternHead& into);

// The pretty JSON text of a pattern at indentation level 0, as a pattern file holds it.
// Non-finite confidence and stability scores are written as 0.0 and non-finite drag points are
// dropped, so the file always reads back.
std::string serialize_pattern(const BehaviorPattern& p);
// The same, into a writer at its current level (an element of a list).
void serialize_pattern(json::Writer& w, const BehaviorPattern& p);

// Writes the pattern file of p.id atomically and updates the patterns that the store holds.
// Rejects an unsafe id with "Invalid id: {}".
Status write_pattern_file(PatternStore& store, const BehaviorPattern& p);

}  // namespace orvela::store

namespace orvela::json {

template <>
struct Record<store::ControlIdentity> {
  using C = store::ControlIdentity;
  static constexpr std::string_view name = "ControlIdentity";
  static constexpr auto fields =
      std::make_tuple(field_or_empty("role", &C::role), field_or_empty("name", &C::name),
                      field_or_empty("label", &C::label), field_or_empty("id", &C::id),
                      field_or_empty("path", &C::path));
};

template <>
struct Record<store::BehaviorStep> {
  using S = store::BehaviorStep;
  static constexpr std::string_view name = "BehaviorStep";
  static constexpr auto fields = std::make_tuple(
      field("ts", &S::ts), field("duration_ms", &S::duration_ms),
      field("window_title", &S::window_title), field("url", &S::url),
      field("action_type", &S::action_type), field("typed_text", &S::typed_text),
      field_or_empty("typed_keys", &S::typed_keys), field("click_count", &S::click_count),
      field("middle_click_count", &S::middle_click_count),
      field("right_click_count", &S::right_click_count), field("scroll_count", &S::scroll_count),
      field("click_labels", &S::click_labels), field("click_x", &S::click_x),
      field("click_y", &S::click_y), field("drag_to_x", &S::drag_to_x),
      field("drag_to_y", &S::drag_to_y), field_or_empty("drag_path", &S::drag_path),
      field_if_present("click_target", &S::click_target), field_if_present("app", &S::app),
      field_if_present("focus_target", &S::focus_target));
};

template <>
struct Record<store::BehaviorPattern> {
  using P = store::BehaviorPattern;
  static constexpr std::string_view name = "BehaviorPattern";
  static constexpr auto fields = std::make_tuple(
      field("id", &P::id), field("task_hint", &P::task_hint), field("auto_name", &P::auto_name),
      field("recorded_at", &P::recorded_at), field("time_of_day", &P::time_of_day),
      field("steps", &P::steps), field("variables", &P::variables),
      field("total_duration_ms", &P::total_duration_ms), field("confidence", &P::confidence),
      field("app_sequence", &P::app_sequence), field("dominant_app", &P::dominant_app),
      field("task_type", &P::task_type), field("recording_count", &P::recording_count),
      field("stability_score", &P::stability_score), field_if_present("end_app", &P::end_app),
      field_if_present("end_kind", &P::end_kind), field_if_present("end_title", &P::end_title));
};

}  // namespace orvela::json
