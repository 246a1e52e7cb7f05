#include "platform/linux/x11/facilities.h"

namespace orvela::platform::x11 {

// PLACEHOLDER: not built yet.
std::shared_ptr<Session> make_session() { return nullptr; }

}  // namespace orvela::platform::x11
