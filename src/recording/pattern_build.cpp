#include "recording/pattern_build.h"

#include "base/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include "base/fs.h"
#include "base/time.h"
#include "store/app_name.h"
#include "store/data_dir.h"
#include "store/ids.h"
#include "recording/analysis.h"
#include "recording/event_log.h"
#include "recording/session.h"
#include "recording/steps.h"

namespace orvela::recording {
namespace {

using store::BehaviorPattern;
using store::BehaviorStep;

inline constexpr std::string_view kSearchPage = "Google Search";
inline constexpr const char* kSearchVariable = "search_query";

inline constexpr float kFirstConfidence = 0.5f;
inline constexpr float kFirstStability = 1.0f;

// The file in a session folder that names the pattern made of it, so that an analysis run again
// (one cut short by an exit) replaces that pattern instead of adding a second one.
inline constexpr const char* kSessionPatternFile = ".pattern";

// The pattern id of a start time: its local time to the millisecond (the current time when the
// start time lies beyond what the clock can represent), or the next free millisecond when a
// pattern already has that id.
std::string pattern_id(uint64_t start_ts, store::PatternView patterns) {
  constexpr uint64_t kMaxMs = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1'000'000);
  const int64_t ns = start_ts > kMaxMs ? orvela::clock()->wall_ns()
                                       : static_cast<int64_t>(start_ts) * 1'000'000;
  return next_free_time_id(ns, [&](const std::string& id) {
    struct stat st {};
    if (::lstat(store::pattern_file(id).c_str(), &st) == 0) return true;
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const BehaviorPattern& p) { return p.id == id; });
  });
}

// The id of the pattern an earlier analysis of the session made; nothing when there was none.
std::optional<std::string> session_pattern_id(const std::filesystem::path& session_dir) {
  Result<std::string> text = fs::read_regular_file(session_dir / kSessionPatternFile, 256);
  if (!text.ok() || !store::is_safe_id(text.value())) return std::nullopt;
  return text.value();
}

std::vector<const std::string*> typed_texts(const std::vector<BehaviorStep>& steps) {
  std::vector<const std::string*> out;
  for (const BehaviorStep& s : steps) {
    if (s.typed_text) out.push_back(&*s.typed_text);
  }
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

bool same_task_filter(const std::optional<std::string>& task_hint, const std::string& task_type,
                      const std::string& dominant_app, const BehaviorPattern& earlier) {
  if (task_hint && !task_hint->empty()) return earlier.task_hint && *earlier.task_hint == *task_hint;
  return earlier.task_type == task_type && earlier.dominant_app == dominant_app;
}

std::vector<std::string> collapse_runs(std::vector<std::string> items) {
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

std::vector<std::string> pattern_variables(const std::vector<const BehaviorPattern*>& earlier,
                                           const std::vector<BehaviorStep>& steps) {
  const std::vector<const std::string*> new_typed = typed_texts(steps);
  std::vector<std::string> all;
  for (const BehaviorPattern* p : earlier) {
    std::vector<std::string> mine;
    for (const std::string* old_text : typed_texts(p->steps)) {
      for (const std::string* new_text : new_typed) {
        if (*old_text != *new_text && !old_text->empty() && !new_text->empty()) {
          mine.push_back("input: '" + *old_text + "' \u2192 '" + *new_text + "'");
        }
      }
    }
    bool searched = false;
    for (const BehaviorStep& old_step : p->steps) {
      if (searched || !contains(old_step.window_title, kSearchPage)) continue;
      for (const BehaviorStep& new_step : steps) {
        if (contains(new_step.window_title, kSearchPage) && old_step.window_title != new_step.window_title) {
          mine.push_back(kSearchVariable);
          searched = true;
          break;
        }
      }
    }
    mine = collapse_runs(std::move(mine));
    all.insert(all.end(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
  }
  return collapse_runs(std::move(all));
}

float sequence_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return 0.0f;
  const size_t m = std::min(a.size(), b.size());
  size_t equal = 0;
  for (size_t i = 0; i < m; ++i) {
    if (a[i] == b[i]) ++equal;
  }
  const float positional = static_cast<float>(equal) / static_cast<float>(m);
  const std::set<std::string_view> in_a(a.begin(), a.end());
  const std::set<std::string_view> in_b(b.begin(), b.end());
  size_t shared = 0;
  for (std::string_view app : in_a) shared += in_b.count(app);
  const float overlap = static_cast<float>(shared) / static_cast<float>(std::max(in_a.size(), in_b.size()));
  return 0.7f * positional + 0.3f * overlap;
}

float pattern_confidence(float mean, uint32_t n) {
  const float count = static_cast<float>(n);
  if (mean > 0.7f) return std::min(0.5f + 0.1f * count, 1.0f);
  if (mean > 0.4f) return std::min(0.5f + 0.05f * count, 0.8f);
  return std::max(0.5f - 0.05f * count, 0.1f);
}

BehaviorPattern build_pattern(std::vector<BehaviorStep> steps, const std::optional<std::string>& task_hint, uint64_t start_ts,
                              store::PatternView patterns) {
  BehaviorPattern p;
  for (const BehaviorStep& s : steps) p.total_duration_ms += s.duration_ms;
  p.app_sequence = collapse_runs(step_apps(steps));
  p.time_of_day = time_of_day_label();
  SessionName name = name_session(steps, task_hint);

  std::vector<const BehaviorPattern*> earlier;
  for (const BehaviorPattern& e : patterns) {
    if (same_task_filter(task_hint, name.task_type, name.dominant_app, e)) earlier.push_back(&e);
  }
  if (earlier.empty()) {
    p.recording_count = 1;
    p.confidence = kFirstConfidence;
    p.stability_score = kFirstStability;
  } else {
    p.variables = pattern_variables(earlier, steps);
    float sum = 0.0f;
    for (const BehaviorPattern* e : earlier) sum += sequence_similarity(e->app_sequence, p.app_sequence);
    const float mean = sum / static_cast<float>(earlier.size());
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(earlier.size(), UINT32_MAX - 1) + 1);
    p.recording_count = n;
    p.stability_score = mean;
    p.confidence = pattern_confidence(mean, n);
  }

  p.id = pattern_id(start_ts, patterns);
  p.recorded_at = local_now(kDisplayTimeFormat);
  p.task_hint = task_hint;
  p.auto_name = std::move(name.auto_name);
  p.task_type = std::move(name.task_type);
  p.dominant_app = std::move(name.dominant_app);
  p.steps = std::move(steps);
  return p;
}

std::optional<std::string> end_app_of(const std::vector<BehaviorStep>& steps, const std::optional<RecordedEnd>& end) {
  if (!end) return std::nullopt;
  if (!end->window) return std::string();
  // The end window is named as each step names its windows: by its program, or (steps recorded
  // without one) by its title.
  const std::string by_title = store::app_from_title(*end->window);
  const std::string by_program = end->app.value_or(std::string());
  for (const BehaviorStep& s : steps) {
    const store::AppName app = store::step_app(s);
    const std::string& end_name = app.program ? by_program : by_title;
    if (!end_name.empty() && store::same_app_name(app.name, end_name)) return app.program ? app.name : by_title;
  }
  return std::nullopt;
}

void set_end_window(BehaviorPattern& p, const std::optional<RecordedEnd>& end) {
  p.end_kind.reset();
  p.end_title.reset();
  if (!p.end_app || p.end_app->empty() || !end || !end->window || !end->kind) return;
  p.end_kind = end->kind;
  p.end_title = end->window;
}

void build_session_pattern(store::PatternStore& patterns, const std::filesystem::path& session_dir,
                           const std::optional<std::string>& task_hint, uint64_t start_ts) {
  std::vector<BehaviorStep> steps = events_to_steps(session_dir / kEventsFile);
  if (steps.empty()) return;
  const std::optional<RecordedEnd> end = read_log_end(session_dir / kEventsFile);
  const std::optional<std::string> end_app = end_app_of(steps, end);
  // Ids are chosen and their files written one session at a time, so that two analyses never
  // take the same free id.
  std::lock_guard<std::mutex> lock(patterns.new_id_mutex());
  const auto snapshot = patterns.snapshot();
  const std::optional<std::string> earlier_id = session_pattern_id(session_dir);
  BehaviorPattern p;
  if (!earlier_id) {
    p = build_pattern(std::move(steps), task_hint, start_ts, *snapshot);
    // Named before the pattern is written, so that a run cut short after the write replaces it.
    (void)fs::write_file_atomic(session_dir / kSessionPatternFile, p.id);
  } else {
    // This session's earlier pattern is no earlier recording of the task: it is replaced.
    const std::filesystem::path own = store::pattern_file(*earlier_id);
    std::vector<BehaviorPattern> others;
    for (size_t i = 0; i < snapshot->size(); ++i) {
      if (snapshot->file(i).file != own) others.push_back((*snapshot)[i]);
    }
    p = build_pattern(std::move(steps), task_hint, start_ts, others);
    p.id = *earlier_id;
  }
  p.end_app = end_app;
  set_end_window(p, end);
  // A pattern that cannot be written is not reported; the analysis goes on.
  (void)store::write_pattern_file(patterns, p);
}

}  // namespace orvela::recording
