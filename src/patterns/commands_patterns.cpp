#include "patterns/commands_patterns.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include "base/fs.h"
#include "base/json/record.h"
#include "base/json/writer.h"
#include "base/rt.h"
#include "base/text.h"
#include "desktop/foreground.h"
#include "patterns/adapter_commands.h"
#include "platform/platform.h"
#include "store/ids.h"

namespace orvela::patterns {
namespace {

using store::BehaviorPattern;
using store::BehaviorStep;

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// ---- Readiness ------------------------------------------------------------------------------

inline constexpr float kReadyConfidence = 0.9f;
inline constexpr float kLearningConfidence = 0.6f;
inline constexpr float kNeedsDataConfidence = 0.2f;
inline constexpr uint32_t kRecordingsToLearn = 10;

inline constexpr const char* kReadyMessage =
    "Algorithm fully learned this task. Ready to replay automatically.";
inline constexpr const char* kNeedsDataMessage =
    "Record this task a few more times to help the algorithm learn.";
inline constexpr const char* kUnpredictableMessage =
    "This task is different every time. Cannot be automated reliably.";

std::string learning_message(uint32_t recording_count) {
  const uint32_t n =
      recording_count < kRecordingsToLearn ? kRecordingsToLearn - recording_count : 1;
  return "Still learning. Record " + std::to_string(n) + " more times to improve.";
}

json::Value string_list(const std::vector<std::string>& items) {
  json::Array a;
  a.reserve(items.size());
  for (const std::string& s : items) a.emplace_back(s);
  return json::Value(std::move(a));
}

// ---- File variables -------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 14> kFileExtensions = {
    ".xlsx", ".xls", ".csv", ".docx", ".doc",  ".pdf", ".txt",
    ".pptx", ".ppt", ".png", ".jpg",  ".jpeg", ".zip", ".json"};
inline constexpr size_t kMaxFileVariableBytes = 400;

bool looks_like_file(const std::string& t) {
  if (t.size() >= 4 && t[1] == ':' && (t[2] == '\\' || t[2] == '/')) return true;
  if (t.size() >= 2 && t[0] == '\\' && t[1] == '\\') return true;
  const std::string lower = text::to_lower(t);
  for (std::string_view ext : kFileExtensions) {
    if (text::ends_with(lower, ext)) return true;
  }
  return false;
}

// ---- Import ---------------------------------------------------------------------------------

inline constexpr const char* kInvalidFilePrefix = "Invalid file: ";

// ---- Commands -------------------------------------------------------------------------------

ipc::Reply get_patterns_command(store::PatternStore& pattern_store) {
  json::Writer w(false);
  w.begin_array();
  const auto patterns = pattern_store.snapshot();
  for (const BehaviorPattern& p : store::PatternView(*patterns)) store::serialize_pattern(w, p);
  w.end_array();
  return ipc::Reply::json_text(w.take());
}

ipc::Reply match_pattern_command(store::PatternStore& pattern_store, const ipc::Call& call) {
  std::string window_title;
  std::string typed_text;
  ipc::Args args(call);
  args.take("windowTitle", window_title).take("typedText", typed_text);
  if (!args.ok()) return args.rejection();
  auto best = best_pattern_match(window_title, typed_text, *pattern_store.snapshot());
  if (!best) return ipc::reply_null();
  return ipc::reply_value(pattern_match_reply(best->first, best->second));
}

ipc::Reply get_pattern_insight_command(store::PatternStore& pattern_store, const ipc::Call& call) {
  std::string task_type;
  ipc::Args args(call);
  args.take("taskType", task_type);
  if (!args.ok()) return args.rejection();
  return ipc::reply_value(pattern_insight(task_type, *pattern_store.snapshot()));
}

ipc::Reply get_active_window_command(const platform::Platform& p, desktop::DesktopMemory& memory) {
  return ipc::reply_value(
      json::Value(desktop::foreground_window_title(p, memory).value_or(std::string())));
}

ipc::Reply export_patterns_command(store::PatternStore& pattern_store) {
  return ipc::reply_value(json::Value(export_patterns_text(*pattern_store.snapshot())));
}

ipc::Reply import_patterns_command(store::PatternStore& pattern_store, const ipc::Call& call) {
  std::string data;
  ipc::Args args(call);
  args.take("data", data);
  if (!args.ok()) return args.rejection();
  auto written = import_patterns_text(pattern_store, data);
  if (!written.ok()) return ipc::Reply::reject(written.error());
  return ipc::reply_value(json::Value(written.value()));
}

ipc::Reply get_file_variables_command(store::PatternStore& pattern_store, const ipc::Call& call) {
  std::string pattern_id;
  ipc::Args args(call);
  args.take("patternId", pattern_id);
  if (!args.ok()) return args.rejection();
  return ipc::reply_value(string_list(file_variables(pattern_id, *pattern_store.snapshot())));
}

}  // namespace

// ---- Matching -------------------------------------------------------------------------------

float pattern_match_score(std::string_view window_title, std::string_view typed_text,
                          const BehaviorPattern& pattern) {
  float points = 0.0f;
  for (const BehaviorStep& step : pattern.steps) {
    if (contains(step.window_title, window_title) || contains(window_title, step.window_title)) {
      points += kTitlePoints;
    }
    if (!typed_text.empty() && step.typed_text && contains(*step.typed_text, typed_text)) {
      points += kTypedPoints;
    }
  }
  const float steps = pattern.steps.empty() ? 1.0f : static_cast<float>(pattern.steps.size());
  return points / steps * pattern.confidence;
}

float pattern_match_score(std::string_view window_title, std::string_view typed_text,
                          store::StepTexts texts) {
  // What each distinct text gives, worked out at its first use: bit 0 title known, bit 1 title
  // points, bit 2 typed known, bit 3 typed points. The points are then added step by step in the
  // same order as above, so the sum is the same to the last bit.
  constexpr uint8_t kTitleKnown = 1, kTitleHit = 2, kTypedKnown = 4, kTypedHit = 8;
  thread_local std::vector<uint8_t> seen;
  seen.assign(texts.distinct(), 0);
  const auto title_hit = [&](uint32_t i) {
    if (!(seen[i] & kTitleKnown)) {
      const std::string_view t = texts.at(i);
      seen[i] |= kTitleKnown;
      if (contains(t, window_title) || contains(window_title, t)) seen[i] |= kTitleHit;
    }
    return (seen[i] & kTitleHit) != 0;
  };
  const auto typed_hit = [&](uint32_t i) {
    if (!(seen[i] & kTypedKnown)) {
      seen[i] |= kTypedKnown;
      if (contains(texts.at(i), typed_text)) seen[i] |= kTypedHit;
    }
    return (seen[i] & kTypedHit) != 0;
  };
  float points = 0.0f;
  const size_t steps = texts.steps();
  for (size_t s = 0; s < steps; ++s) {
    if (title_hit(texts.title(s))) points += kTitlePoints;
    const uint32_t typed = texts.typed(s);
    if (!typed_text.empty() && typed != store::StepTexts::kNone && typed_hit(typed)) {
      points += kTypedPoints;
    }
  }
  const float count = steps == 0 ? 1.0f : static_cast<float>(steps);
  return points / count * texts.confidence();
}

std::optional<std::pair<BehaviorPattern, float>> best_pattern_match(
    std::string_view window_title, std::string_view typed_text,
    store::PatternView patterns) {
  const BehaviorPattern* winner = nullptr;
  float best = 0.0f;
  const auto consider = [&](const BehaviorPattern* p, float score) {
    if (score > best && score > kMinMatchScore) {
      winner = p;
      best = score;
    }
  };
  if (patterns.has_texts()) {
    // Only the packed texts are read; the record itself only for the winner.
    for (size_t i = 0; i < patterns.size(); ++i) {
      const store::StepTexts texts = patterns.texts(i);
      if (texts.confidence() < kMinPatternConfidence) continue;
      consider(&patterns[i], pattern_match_score(window_title, typed_text, texts));
    }
  } else {
    for (const BehaviorPattern& p : patterns) {
      if (p.confidence < kMinPatternConfidence) continue;
      consider(&p, pattern_match_score(window_title, typed_text, p));
    }
  }
  if (!winner) return std::nullopt;
  BehaviorPattern copy = *winner;
  copy.steps = clone_steps(winner->steps);
  return std::make_pair(std::move(copy), best);
}

std::vector<BehaviorStep> clone_steps(const std::vector<BehaviorStep>& steps) {
  return std::vector<BehaviorStep>(steps.begin(), steps.end());
}

void background_pattern_match(store::PatternStore& pattern_store, const std::string& window_title,
                              const LastMatchSlot& slot) {
  auto best = best_pattern_match(window_title, "", *pattern_store.snapshot());
  if (!best || !(best->second > kMinBackgroundScore) || !slot) return;
  slot->set(LastPatternMatch{best->first.auto_name, best->second});
}

void start_background_pattern_match(std::shared_ptr<store::PatternStore> pattern_store,
                                    std::string window_title, LastMatchSlot slot) {
  Result<rt::Thread> t = rt::Thread::spawn(
      "pattern-match", [pattern_store = std::move(pattern_store), title = std::move(window_title),
                        slot = std::move(slot)] {
        background_pattern_match(*pattern_store, title, slot);
      });
  if (!t.ok()) rt::panic("failed to spawn thread");
  t.value().detach();
}

// ---- Replies --------------------------------------------------------------------------------

json::Value pattern_match_reply(const BehaviorPattern& pattern, float score) {
  json::Value v = json::Object{};
  v.set("pattern_id", pattern.id);
  v.set("task", pattern.auto_name);
  v.set("task_type", pattern.task_type);
  v.set("confidence", score);
  v.set("stability", pattern.stability_score);
  v.set("variables", string_list(pattern.variables));
  return v;
}

json::Value pattern_insight(std::string_view task_type, store::PatternView patterns) {
  const BehaviorPattern* chosen = nullptr;
  for (const BehaviorPattern& p : patterns) {
    if (p.task_type == task_type) chosen = &p;
  }
  json::Value v = json::Object{};
  if (!chosen) {
    v.set("status", "no_data");
    return v;
  }
  const float c = chosen->confidence;
  if (c >= kReadyConfidence) {
    v.set("status", "ready_to_automate");
    v.set("message", kReadyMessage);
  } else if (c >= kLearningConfidence) {
    v.set("status", "learning");
    v.set("message", learning_message(chosen->recording_count));
  } else if (c > kNeedsDataConfidence) {
    v.set("status", "needs_more_data");
    v.set("message", kNeedsDataMessage);
  } else {
    v.set("status", "too_unpredictable");
    v.set("message", kUnpredictableMessage);
  }
  v.set("confidence", chosen->confidence);
  v.set("stability", chosen->stability_score);
  v.set("recording_count", chosen->recording_count);
  v.set("auto_name", chosen->auto_name);
  v.set("task_type", chosen->task_type);
  v.set("dominant_app", chosen->dominant_app);
  v.set("time_of_day", chosen->time_of_day);
  v.set("app_sequence", string_list(chosen->app_sequence));
  v.set("variables", string_list(chosen->variables));
  return v;
}

std::vector<std::string> file_variables(std::string_view pattern_id, store::PatternView patterns) {
  std::vector<std::string> out;
  const BehaviorPattern* pattern = nullptr;
  for (const BehaviorPattern& p : patterns) {
    if (p.id == pattern_id) {
      pattern = &p;
      break;
    }
  }
  if (!pattern) return out;
  for (const BehaviorStep& step : pattern->steps) {
    if (!step.typed_text) continue;
    std::string t = text::trim(*step.typed_text);
    if (!looks_like_file(t) || t.size() >= kMaxFileVariableBytes) continue;
    if (std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::string export_patterns_text(store::PatternView patterns) {
  json::Writer w(true);
  w.begin_array();
  for (const BehaviorPattern& p : patterns) store::serialize_pattern(w, p);
  w.end_array();
  return w.take();
}

Result<uint64_t> import_patterns_text(store::PatternStore& pattern_store, std::string_view data) {
  auto records = json::read<std::vector<BehaviorPattern>>(data);
  if (!records.ok()) return err(kInvalidFilePrefix + records.error());
  (void)store::patterns_dir();
  uint64_t written = 0;
  for (const BehaviorPattern& p : records.value()) {
    // A record is written only as the file named after its own id; one whose id cannot be that
    // file's name is skipped like an existing pattern.
    if (!store::is_safe_id(p.id)) continue;
    const auto target = store::pattern_file(p.id);
    if (!store::is_pattern_file_name_of(target.filename().native(), p.id)) continue;
    auto lock = fs::lock_path(target);
    if (fs::something_at(target)) continue;
    if (Status s = store::write_pattern_file(pattern_store, p); !s.ok()) return err(s.error());
    ++written;
  }
  return written;
}

// ---- Registration ---------------------------------------------------------------------------

void register_pattern_commands(ipc::CommandTable& table, const Services& services) {
  const std::shared_ptr<store::PatternStore> patterns = services.patterns;
  table.add("get_patterns", ipc::Run::Sync,
            [patterns](const ipc::Call&) { return get_patterns_command(*patterns); });
  table.add("match_pattern", ipc::Run::Sync,
            [patterns](const ipc::Call& call) { return match_pattern_command(*patterns, call); });
  table.add("get_pattern_insight", ipc::Run::Sync, [patterns](const ipc::Call& call) {
    return get_pattern_insight_command(*patterns, call);
  });
  table.add("get_active_window", ipc::Run::Sync, [services](const ipc::Call&) {
    return get_active_window_command(platform_of(services), *services.desktop_memory);
  });
  table.add("export_patterns", ipc::Run::Sync,
            [patterns](const ipc::Call&) { return export_patterns_command(*patterns); });
  table.add("import_patterns", ipc::Run::Sync,
            [patterns](const ipc::Call& call) { return import_patterns_command(*patterns, call); });
  table.add("get_file_variables", ipc::Run::Sync, [patterns](const ipc::Call& call) {
    return get_file_variables_command(*patterns, call);
  });
  register_adapter_commands(table, services);
}

}  // namespace orvela::patterns
