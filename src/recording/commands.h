// The commands of recording and session analysis.
#pragma once

#include "base/ipc/command.h"
#include "recording/session.h"

namespace orvela::recording {

// Registers every command of this subsystem.
void register_commands(ipc::CommandTable& table, const Services& services);

// The parts, each registered by its own module: the recording itself (session start, stop and
// status, frame capture, the recorder pill) and the commands on finished session folders
// (sensitive flags and blurring, frames, descriptions, events of a frame, annotations).
void register_session_commands(ipc::CommandTable& table, const Services& services);
void register_session_file_commands(ipc::CommandTable& table);

}  // namespace orvela::recording
