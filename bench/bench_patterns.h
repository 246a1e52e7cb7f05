// Synthetic patterns for benchmarks, and the set-up of a folder of pattern files.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/pattern.h"
#include "store/pattern_store.h"

namespace orvela::bench {

// A pattern of `steps` steps with realistic texts, clicks and drags; `seed` varies names, apps
// and types.
inline store::BehaviorPattern make_pattern(int seed, int steps) {
  static const char* const kApps[] = {"Word", "Excel", "Google Chrome", "Outlook", "Notepad"};
  static const char* const kTypes[] = {"document_editing", "spreadsheet", "web_browsing", "email",
                                       "note_taking"};
  store::BehaviorPattern p;
  p.id = std::to_string(20250101000000000LL + seed);
  p.auto_name = std::string("Task ") + std::to_string(seed % 50) + " in " + kApps[seed % 5];
  p.recorded_at = "14 Mar 2025, 09:30";
  p.time_of_day = "Morning";
  for (int i = 0; i < steps; ++i) {
    store::BehaviorStep s;
    s.ts = 1741944600000ULL + static_cast<uint64_t>(i) * 1000;
    s.duration_ms = 950;
    s.window_title = std::string("Quarterly report ") + std::to_string(seed) + " - " + kApps[(seed + i) % 5];
    s.action_type = (i % 4 == 0) ? "type" : (i % 4 == 1 ? "drag" : "click");
    if (s.action_type == "type") {
      s.typed_text = "Revenue grew by 12.5% in the third quarter";
      s.typed_keys = {"Shift", "Enter"};
    }
    s.click_count = s.action_type == "click" ? 1 : 0;
    s.click_labels = {"Save", "File"};
    s.click_x = 412.5 + i;
    s.click_y = 80.25 + i;
    if (s.action_type == "drag") {
      s.drag_to_x = 600.0;
      s.drag_to_y = 300.0;
      for (int k = 0; k < 8; ++k) s.drag_path.push_back({412.5 + k * 23.4, 80.25 + k * 27.5});
    }
    p.total_duration_ms += s.duration_ms;
    p.app_sequence.push_back(kApps[(seed + i) % 5]);
    p.steps.push_back(std::move(s));
  }
  p.confidence = 0.85f;
  p.dominant_app = kApps[seed % 5];
  p.task_type = kTypes[seed % 5];
  p.recording_count = 1 + static_cast<uint32_t>(seed % 3);
  p.stability_score = 0.7f;
  return p;
}

// Writes a file whole, as a person's editor would (no temporary file, no flush to disk: this is
// a benchmark's set-up, and thousands of flushes would take minutes). Aborts on failure.
inline void put_file(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Puts the pattern files of `patterns` into the pattern folder of the current data folder.
inline void put_pattern_files(const std::vector<store::BehaviorPattern>& patterns) {
  const std::filesystem::path dir = store::patterns_dir();
  for (const store::BehaviorPattern& p : patterns) {
    put_file(dir / (p.id + ".json"), store::serialize_pattern(p));
  }
}

// Waits until files written now are past the pattern store's settle time, so that the warm figures
// are those of a folder whose files were not written within the last seconds.
inline void wait_until_settled() {
  std::this_thread::sleep_for(store::kPatternSettleTime + std::chrono::milliseconds(200));
}

}  // namespace orvela::bench
