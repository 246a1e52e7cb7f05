// Placeholders until the analysis side lands.
#include "recording/analysis.h"
#include "recording/frames.h"
#include "recording/labels.h"
#include "recording/steps.h"
#include "recording/commands.h"

namespace orvela::recording {

std::optional<std::string> nearest_label(double, double, const std::vector<ScreenLabel>&) { return std::nullopt; }
std::string frame_file_name(uint64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return "frame_" + digits + ".jpg";
}
std::string frame_description_name(uint64_t) { return {}; }
bool is_frame_file_name(std::string_view) { return false; }
FrameListing list_frame_files(const std::filesystem::path&) { return {}; }
std::vector<store::BehaviorStep> events_to_steps(const std::filesystem::path&) { return {}; }
std::string time_of_day_label() { return {}; }
SessionName name_session(const std::vector<store::BehaviorStep>&, const std::optional<std::string>&) { return {}; }
std::string compute_dominant_app(const std::vector<store::BehaviorStep>&) { return {}; }
std::vector<std::string> step_apps(const std::vector<store::BehaviorStep>&) { return {}; }
std::optional<uint64_t> event_ts(const json::Value&) { return std::nullopt; }
std::optional<std::pair<double, double>> parse_point(const json::Value&) { return std::nullopt; }
void analyze_session(const std::filesystem::path&, const std::optional<std::string>&, uint64_t, const AnalysisServices&) {}
void build_session_pattern(const std::filesystem::path&, const std::optional<std::string>&, uint64_t) {}
void register_session_file_commands(ipc::CommandTable&) {}

}  // namespace orvela::recording
