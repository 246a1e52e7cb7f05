#include "platform/linux/x11/facilities.h"

namespace orvela::platform::x11 {

// PLACEHOLDER: not built yet.
std::shared_ptr<Accessibility> make_accessibility(const AccessibilityOptions&) { return nullptr; }

}  // namespace orvela::platform::x11
