// The Shimmy model server started by this process, and stopping it.
#pragma once

#include <sys/types.h>

#include <optional>

#include "base/guarded.h"

namespace orvela::local_ai {

// The child process record of a started Shimmy server.
struct ShimmyChild {
  pid_t pid = 0;
};

// SHIMMY_CHILD: the process-wide slot of the Shimmy server started by this process; empty at
// start. Only stop_shimmy empties it; starting the server replaces its content.
Guarded<std::optional<ShimmyChild>>& shimmy_child();

// Takes the child out of its slot and, when there was one, ends it at once by its process id
// without waiting for it, and writes "Shimmy stopped" to stderr. Does nothing when the slot is
// empty; a failure to end the process is ignored.
void stop_shimmy();

}  // namespace orvela::local_ai
