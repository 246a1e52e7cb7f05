#include "replay/launch.h"

namespace orvela::replay {

// Placeholder body; the launch lands with its own change.
Status launch_app(const RunContext&, std::string_view app) {
  return err(std::string(app) + " not found — please install it and try again.");
}

}  // namespace orvela::replay
