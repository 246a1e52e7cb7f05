#include "store/app_name.h"

#include "base/text.h"
#include "store/data_dir.h"

namespace orvela::store {

AppName step_app(const BehaviorStep& step) {
  if (step.app && !text::trim(*step.app).empty()) return AppName::of_program(text::trim(*step.app));
  return AppName(app_from_title(step.window_title));
}

std::string window_app_name(const AppName& app, std::string_view title, std::string_view program) {
  return app.program ? std::string(program) : app_from_title(title);
}

std::string window_app_name(const AppName& app, const platform::WindowInfo& w) {
  return app.program ? platform::window_program_name(w) : app_from_title(w.title);
}

bool same_app_name(std::string_view a, std::string_view b) { return text::to_lower(a) == text::to_lower(b); }

bool window_is_app(const AppName& app, const platform::WindowInfo& w) {
  if (text::trim(app.name).empty()) return false;
  return same_app_name(window_app_name(app, w), app.name);
}

bool steps_name_programs(const std::vector<BehaviorStep>& steps) {
  for (const BehaviorStep& s : steps) {
    if (s.app && !text::trim(*s.app).empty()) return true;
  }
  return false;
}

}  // namespace orvela::store
