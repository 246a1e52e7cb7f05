#include "store/replay_memory.h"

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

}  // namespace orvela::store
