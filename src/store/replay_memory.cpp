#include "store/replay_memory.h"

#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/json/value.h"
#include "store/data_dir.h"
#include "store/ids.h"
#include "store/json_file.h"

namespace orvela::store {
namespace {

constexpr std::string_view kResumeSuffix = ".resume";

std::filesystem::path memory_file(std::string_view pattern_id) {
  return replay_memory_dir() / (std::string(pattern_id) + ".json");
}

// What a resume-point file holds, read by the record rules (a repeated or missing key fails);
// the value is checked for its kind afterwards.
struct ResumePointDoc {
  json::Value last_incomplete_step;
};

}  // namespace
}  // namespace orvela::store

namespace orvela::json {

template <>
struct Record<store::ResumePointDoc> {
  using D = store::ResumePointDoc;
  static constexpr std::string_view name = "ResumePoint";
  static constexpr auto fields = std::make_tuple(field("last_incomplete_step", &D::last_incomplete_step));
};

}  // namespace orvela::json

namespace orvela::store {
namespace {

// What a resume-point file says: the step, none (a null), or nothing usable (no file, a link, an
// invalid file).
std::optional<std::optional<uint64_t>> read_resume_point(std::string_view pattern_id) {
  Result<std::string> text = fs::read_regular_text_file(resume_point_file(pattern_id), kMaxResumePointBytes);
  if (!text.ok()) return std::nullopt;
  Result<ResumePointDoc> doc = json::read<ResumePointDoc>(text.value());
  if (!doc.ok()) return std::nullopt;
  const json::Value& step = doc->last_incomplete_step;
  if (step.is_null()) return std::optional<uint64_t>();
  if (!step.is_u64()) return std::nullopt;
  return std::optional<uint64_t>(step.as_u64());
}

}  // namespace

std::filesystem::path replay_memory_dir() { return brain_dir() / "replay_memory"; }

ReplayMemory fresh_replay_memory(std::string_view pattern_id) {
  ReplayMemory m;
  m.pattern_id = std::string(pattern_id);
  return m;
}

ReplayMemory load_replay_memory(std::string_view pattern_id) {
  if (!is_safe_id(pattern_id)) return fresh_replay_memory(pattern_id);
  return read_json_file<ReplayMemory>(memory_file(pattern_id))
      .value_or(fresh_replay_memory(pattern_id));
}

Status save_replay_memory(std::string_view pattern_id, const ReplayMemory& memory) {
  if (!is_safe_id(pattern_id)) return err(invalid_id_text(pattern_id));
  if (Status s = fs::create_dirs(replay_memory_dir()); !s.ok()) return s;
  return write_json_file(memory_file(pattern_id), memory);
}

Status update_replay_memory(std::string_view pattern_id,
                            const std::function<void(ReplayMemory&)>& change) {
  if (!is_safe_id(pattern_id)) return err(invalid_id_text(pattern_id));
  if (Status s = fs::create_dirs(replay_memory_dir()); !s.ok()) return s;
  return update_json_file(memory_file(pattern_id), fresh_replay_memory(pattern_id), change);
}

Status remove_replay_memory(std::string_view pattern_id) {
  if (!is_safe_id(pattern_id)) return err(invalid_id_text(pattern_id));
  const std::filesystem::path file = memory_file(pattern_id);
  const auto lock = fs::lock_path(file);
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return err(fs::os_error_text(errno));
  return {};
}

std::filesystem::path resume_point_file(std::string_view pattern_id) {
  return replay_memory_dir() / (std::string(pattern_id) + std::string(kResumeSuffix));
}

bool is_resume_point_file_name(std::string_view file_name) {
  return file_name.size() > kResumeSuffix.size() && file_name.ends_with(kResumeSuffix) &&
         is_safe_id(file_name.substr(0, file_name.size() - kResumeSuffix.size()));
}

Status save_resume_point(std::string_view pattern_id, std::optional<uint64_t> step) {
  if (!is_safe_id(pattern_id)) return err(invalid_id_text(pattern_id));
  const std::string text = json::to_pretty(ResumePointDoc{step ? json::Value(*step) : json::Value()});
  const std::filesystem::path file = resume_point_file(pattern_id);
  if (!fs::something_at(replay_memory_dir())) {
    if (Status made = fs::create_dirs(replay_memory_dir()); !made.ok()) return made;
  }
  const auto lock = fs::lock_path(file);
  return fs::write_file_atomic_unflushed(file, text);
}

std::optional<uint64_t> load_resume_point(std::string_view pattern_id) {
  if (!is_safe_id(pattern_id)) return std::nullopt;
  if (std::optional<std::optional<uint64_t>> in_file = read_resume_point(pattern_id)) return *in_file;
  return load_replay_memory(pattern_id).last_incomplete_step;
}

Status remove_resume_point(std::string_view pattern_id) {
  if (!is_safe_id(pattern_id)) return err(invalid_id_text(pattern_id));
  const std::filesystem::path file = resume_point_file(pattern_id);
  const auto lock = fs::lock_path(file);
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return err(fs::os_error_text(errno));
  return {};
}

std::shared_ptr<void> RunningReplays::mark(std::string_view pattern_id) {
  std::string id(pattern_id);
  counts_->with([&](auto& counts) { ++counts[id]; });
  return std::shared_ptr<void>(nullptr, [counts = counts_, id = std::move(id)](void*) {
    counts->with([&](auto& held) {
      auto it = held.find(id);
      if (it != held.end() && --it->second == 0) held.erase(it);
    });
  });
}

bool RunningReplays::running_for(std::string_view pattern_id) const {
  return counts_->with([&](const auto& counts) { return counts.contains(pattern_id); });
}

bool RunningReplays::any() const {
  return counts_->with([](const auto& counts) { return !counts.empty(); });
}

}  // namespace orvela::store
