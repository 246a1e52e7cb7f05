#include "replay/environment.h"

namespace orvela::replay {

bool is_secure_desktop(const platform::Platform& p) {
  return p.session && p.session->secure_desktop_up();
}

}  // namespace orvela::replay
