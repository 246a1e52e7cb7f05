#include "replay/environment.h"

namespace orvela::replay {

bool is_secure_desktop(const platform::Platform& p) {
  return p.session && p.session->secure_desktop_up();
}

bool debug_output(const platform::Platform& p) { return p.system && p.system->env("ORVELA_DEBUG").has_value(); }

}  // namespace orvela::replay
