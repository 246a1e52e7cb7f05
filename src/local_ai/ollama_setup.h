// Putting the Ollama model server on the machine and pulling a model into it, with progress
// reported as "ollama_progress" events.
//
// Ollama's program is looked for in the places of a system-wide install (the servers' settings:
// /usr/local/bin/ollama, then /usr/bin/ollama) and then in the user's ~/.local/bin/ollama, never on
// the search path. install_ollama puts it in the last place: it downloads Ollama's release archive
// for Linux, checks it against the SHA-256 digest configured in config.json, and unpacks it into
// ~/.local (the archive holds bin/ollama and its libraries).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "local_ai/server_settings.h"
#include "local_ai/servers.h"
#include "platform/platform.h"

namespace orvela::local_ai {

inline constexpr const char* kOllamaProgressEvent = "ollama_progress";

// The Ollama program: the first system-wide place where something exists; otherwise the user's
// ~/.local/bin/ollama (whether or not it exists); without a home folder, the first system-wide
// place (the home folder is the platform's profile folder). The places are the servers' settings.
// Worked out afresh on each call.
std::filesystem::path ollama_exe_path(const platform::Platform& p, const LocalServers& servers);

// Whether a model name may be handed to Ollama's command line: one or more of A-Z a-z 0-9 . _ : /
// -, not beginning with "-".
bool valid_model_name(std::string_view model);

// The running percentage of a pull, fed with the lines the pull prints: 10 at the start; a line
// with "pulling" makes it min(p, 80) + 5, one with "verifying" 90, one with "success" 100 (tested
// in that order, case-sensitive, a later test winning); line() answers the percentage to report
// for the line, at most 99.
class PullProgress {
 public:
  uint32_t line(std::string_view text);
  uint32_t percent() const { return p_; }

 private:
  uint32_t p_ = 10;
};

// install_ollama: with Ollama present, one "done" event and success. Otherwise the configured
// digest is required; the archive is downloaded ("downloading" 10), must come with status 200 and
// that digest, is unpacked into ~/.local ("installing" 50), and the program must then be found
// ("done" 100). The first failure ends it with its text and no further event.
// The platform bundle gives the home folder and runs the unpacking; the servers' settings give the
// download, the places and the time limits.
Status install_ollama(const platform::Platform& p, const LocalServers& servers, const EmitProgress& emit);

// pull_ollama_model: rejects a name that valid_model_name refuses before any event; otherwise
// starts Ollama's server (left running), waits for its listing to answer (at most 30 tries, and
// no pause when the server could not be started or has ended already), runs
// "pull" with the model name and reports each line the pull prints, then "model_ready" 100 when the
// pull ended with exit code 0.
// The programs are run through the platform bundle's processes facility; the listing asked is the
// servers' Ollama listing.
Status pull_ollama_model(const platform::Platform& p, const LocalServers& servers, const std::string& model,
                         const EmitProgress& emit);

}  // namespace orvela::local_ai
