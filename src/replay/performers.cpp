#include "replay/performers.h"

namespace orvela::replay {

bool label_matches(std::string_view, std::string_view) { return false; }

Status smart_click_step(const platform::Platform&, const store::BehaviorStep&, std::string_view) {
  return err("not built yet");
}

Status click_label_verified(const platform::Platform&, std::string_view, std::string_view, double, double,
                            uint32_t) {
  return err("not built yet");
}

std::optional<platform::Point> find_label_in_window(const platform::Platform&, std::string_view, std::string_view) {
  return std::nullopt;
}

std::optional<std::string> choose_click_label(std::optional<std::string> first_label, const patterns::BrainRule& rule) {
  if (first_label) return first_label;
  return rule.action_target;
}

std::vector<std::string> ocr_label_texts(const std::vector<desktop::ScreenLabel>& labels) {
  std::vector<std::string> out;
  out.reserve(labels.size());
  for (const desktop::ScreenLabel& l : labels) out.push_back(l.text);
  return out;
}

}  // namespace orvela::replay
