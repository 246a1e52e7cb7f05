#include "platform/linux/x11/facilities.h"

namespace orvela::platform::x11 {

// PLACEHOLDER: not built yet.
std::shared_ptr<Injector> make_injector(const std::string&) { return nullptr; }

}  // namespace orvela::platform::x11
