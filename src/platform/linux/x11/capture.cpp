#include "platform/linux/x11/facilities.h"

namespace orvela::platform::x11 {

// PLACEHOLDER: not built yet.
std::shared_ptr<ScreenCapture> make_capture(std::shared_ptr<Connection>) { return nullptr; }

}  // namespace orvela::platform::x11
