// Synthetic patterns for benchmarks.
#pragma once

#include <string>

#include "store/pattern.h"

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

}  // namespace orvela::bench
