// The experience logs and the task-memory log: append-only, one compact JSON object per line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvela::store {

// The file key of an application name: lower-cased, ".exe" removed, spaces to "_", and only
// letters, digits and "_" kept.
std::string experience_key(std::string_view app);

// Appends {action, app, notes, result: "success", ts} to brain1/experience/<key>.jsonl.
void record_experience(std::string_view app, std::string_view action, std::string_view notes);

// Appends the session form to task_memory.jsonl (creating brain1 when missing).
void record_session_memory(std::string_view app, const std::optional<std::string>& task_hint,
                           const std::filesystem::path& session_dir);

// Appends the procedural-memory form (does not create brain1).
void record_procedural_memory(std::string_view app, uint64_t step_index);

}  // namespace orvela::store
