// The secure-desktop probe of the replay.
#pragma once

#include "platform/platform.h"

namespace orvela::replay {

// Whether input goes to a desktop the program cannot drive (log-on, consent or lock screen). A
// missing session facility counts as not secure.
bool is_secure_desktop(const platform::Platform& p);

// Whether the diagnostic lines are wanted: ORVELA_DEBUG is set in the bundle's environment.
bool debug_output(const platform::Platform& p);

}  // namespace orvela::replay
