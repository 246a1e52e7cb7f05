#include "replay/uia_search.h"

namespace orvela::replay {

bool uia_click_control(const platform::Platform&, std::string_view, std::string_view, bool) { return false; }

const platform::ElementNode* uia_find_in_tree(const platform::ElementNode&, std::string_view, uint32_t) {
  return nullptr;
}

void uia_dump_tree(const platform::ElementNode&, uint32_t, uint32_t&) {}

std::chrono::milliseconds adaptive_uia_timeout(UiaSearchTimings& timings, std::string_view name) {
  timings.try_emplace(std::string(name));
  return std::chrono::milliseconds(2000);
}

}  // namespace orvela::replay
