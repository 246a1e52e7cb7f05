// Where the local model servers' programs and downloads are found, and the time limits of talking
// to them. They travel with the servers' addresses (LocalServers::settings); the program keeps the
// defaults; tests point them at fake servers, folders and files of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"

namespace orvela::local_ai {

// The release archive of Ollama for this machine, on Ollama's download host.
#if defined(__aarch64__)
inline constexpr const char* kOllamaArchivePath = "/download/ollama-linux-arm64.tgz";
#else
inline constexpr const char* kOllamaArchivePath = "/download/ollama-linux-amd64.tgz";
#endif

struct ServerSettings {
  // The servers' own addresses are a LocalServers value (local_ai/servers.h).

  // Ollama's download host and the archive's path on it.
  std::string ollama_download_host = "https://ollama.com";
  std::string ollama_download_path = kOllamaArchivePath;
  // The places of a system-wide Ollama, looked at in this order before the user's own
  // ~/.local/bin/ollama (where this program installs it). Never looked up on the search path.
  std::vector<std::filesystem::path> ollama_system_programs = {"/usr/local/bin/ollama",
                                                               "/usr/bin/ollama"};
  // The program that unpacks the archive, with its arguments given one by one.
  std::filesystem::path unpack_program = "/usr/bin/tar";
  // Where the archive is kept while it is checked and unpacked (in a private folder made for each
  // install); empty: the system's temporary folder.
  std::filesystem::path temp_folder;

  // The folder of the Shimmy program; none: the folder of this program's own executable.
  std::optional<std::filesystem::path> shimmy_folder;

  // One URL probe, the whole request.
  std::chrono::milliseconds probe_timeout{2000};
  // The whole download of the archive, and the most of it that is accepted.
  std::chrono::milliseconds download_timeout{600000};
  uint64_t max_archive_bytes = uint64_t{4} << 30;
  // How often a running child program (the unpacker, the pull) is looked at.
  std::chrono::milliseconds process_poll{200};
};

// Whether the file system gives metadata for the path (a folder counts); any error in asking, and
// the empty path, count as absent.
bool path_exists(const std::filesystem::path& path);

// Sends one progress event's payload ({message, percent, stage}); a failure to send is dropped.
using EmitProgress = std::function<void(const json::Value& payload)>;

}  // namespace orvela::local_ai
