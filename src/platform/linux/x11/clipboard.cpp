#include "platform/linux/x11/facilities.h"

namespace orvela::platform::x11 {

// PLACEHOLDER: not built yet.
std::shared_ptr<Clipboard> make_clipboard(std::function<void(std::function<void()>)>) { return nullptr; }

}  // namespace orvela::platform::x11
