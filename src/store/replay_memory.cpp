#include "store/replay_memory.h"

#include <map>
#include <mutex>

#include "base/fs.h"
#include "store/data_dir.h"
#include "store/ids.h"
#include "store/json_file.h"

namespace orvela::store {
namespace {

std::filesystem::path memory_file(std::string_view pattern_id) {
  return replay_memory_dir() / (std::string(pattern_id) + ".json");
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

namespace {

std::mutex& running_mu() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, size_t, std::less<>>& running_marks() {
  static std::map<std::string, size_t, std::less<>> marks;
  return marks;
}

}  // namespace

std::shared_ptr<void> mark_replay_running(std::string_view pattern_id) {
  std::string id(pattern_id);
  {
    std::lock_guard<std::mutex> lock(running_mu());
    ++running_marks()[id];
  }
  return std::shared_ptr<void>(nullptr, [id = std::move(id)](void*) {
    std::lock_guard<std::mutex> lock(running_mu());
    auto it = running_marks().find(id);
    if (it != running_marks().end() && --it->second == 0) running_marks().erase(it);
  });
}

bool replay_running_for(std::string_view pattern_id) {
  std::lock_guard<std::mutex> lock(running_mu());
  return running_marks().find(pattern_id) != running_marks().end();
}

bool any_replay_running() {
  std::lock_guard<std::mutex> lock(running_mu());
  return !running_marks().empty();
}

}  // namespace orvela::store
