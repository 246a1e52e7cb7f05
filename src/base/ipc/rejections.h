// The texts with which a call is rejected before any command body runs: an unknown command name
// (the shell's answer when the dispatcher does not know the name) and the argument failures of
// Args (the dispatcher's argument taking). Each text is written here once; every rejection of
// these kinds is built from these functions.
#pragma once

#include <string>
#include <string_view>

namespace orvela::ipc {

// An unknown command name, as received: "Command {cmd} not found".
inline std::string not_found_text(std::string_view cmd) {
  return "Command " + std::string(cmd) + " not found";
}

// An argument that could not be taken: "invalid args `{key}` for command `{cmd}`: {reason}", the
// reason being one of the two below or the JSON reader's description of a type mismatch.
inline std::string invalid_args_text(std::string_view key, std::string_view cmd,
                                     std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) +
         "`: " + std::string(reason);
}

// The reason for a required key that the call does not carry.
inline std::string missing_key_text(std::string_view cmd, std::string_view key) {
  return "command " + std::string(cmd) + " missing required key " + std::string(key);
}

// The reason for an argument of a call that carried raw bytes instead of a JSON object.
inline std::string bytes_payload_text(std::string_view cmd, std::string_view key) {
  return "command " + std::string(cmd) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

}  // namespace orvela::ipc
