#include "store/memory.h"

#include <utility>

#include "base/fs.h"
#include "base/json/value.h"
#include "base/text.h"
#include "base/time.h"
#include "base/utf8.h"
#include "store/data_dir.h"

namespace orvela::store {

std::string experience_key(std::string_view app) {
  std::string s = text::to_lower(app);
  s = text::replace_all(s, ".exe", "");
  s = text::replace_all(s, " ", "_");
  std::u32string kept;
  for (char32_t c : utf8::decode(s)) {
    if (c == U'_' || text::is_alphanumeric(c)) kept += c;
  }
  return utf8::encode(kept);
}

void record_experience(std::string_view app, std::string_view action, std::string_view notes) {
  json::Object entry{{"action", std::string(action)},
                     {"app", std::string(app)},
                     {"notes", std::string(notes)},
                     {"result", "success"},
                     {"ts", now_ms()}};
  const auto dir = brain_dir() / "experience";
  (void)fs::create_dirs(dir);
  (void)fs::append_line(dir / (experience_key(app) + ".jsonl"),
                        json::to_compact(json::Value(std::move(entry))));
}

void record_session_memory(std::string_view app, const std::optional<std::string>& task_hint,
                           const std::filesystem::path& session_dir) {
  json::Object metadata{{"recorded_at", local_now(kFolderTimeFormat)},
                        {"session_dir", session_dir.string()}};
  json::Object entry{{"added_at", local_now(kFolderTimeFormat)},
                     {"app", std::string(app)},
                     {"metadata", std::move(metadata)},
                     {"task", task_hint ? *task_hint : std::string("general task")},
                     {"ts", now_ms()}};
  const auto path = task_memory_path();
  (void)fs::create_dirs(path.parent_path());
  (void)fs::append_line(path, json::to_compact(json::Value(std::move(entry))));
}

void record_procedural_memory(std::string_view app, uint64_t step_index) {
  json::Object entry{{"app", std::string(app)},
                     {"failed_step", "step_" + std::to_string(step_index)},
                     {"ts", now_ms()},
                     {"type", "procedural_memory"},
                     {"worked_instead", "human_takeover"}};
  // brain1 is not created here: without it the line is dropped.
  (void)fs::append_line(task_memory_path(), json::to_compact(json::Value(std::move(entry))));
}

}  // namespace orvela::store
