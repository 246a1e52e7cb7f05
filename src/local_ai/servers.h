// Where the local model servers answer and how long a request to them may take, with the settings
// of their programs and downloads.
//
// In the running program these are fixed: Shimmy on 127.0.0.1 port 11435 and Ollama on localhost
// port 11434, with the time limits below and the default settings (LocalServers{}). Every function
// that talks to the servers, or looks for their programs, is handed the value; the application
// hands the commands and the analysis the defaults, and tests point the requests at their own
// servers on free ports of 127.0.0.1 with shorter limits.
//
// The value is set only in code, never from the environment or a file: the descriptions carry
// pictures of the user's screen, and nothing outside the program may redirect them to another
// host.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "local_ai/server_settings.h"

namespace orvela::local_ai {

// Shimmy's address and port (its OpenAI-style API); written with the literal loopback address.
inline constexpr const char* kShimmyBaseUrl = "http://127.0.0.1:11435";
inline constexpr uint16_t kShimmyPort = 11435;
// Ollama's address and port; written with the host name "localhost".
inline constexpr const char* kOllamaBaseUrl = "http://localhost:11434";
inline constexpr uint16_t kOllamaPort = 11434;

// The paths of the model listings and of the generation request.
inline constexpr const char* kShimmyModelsPath = "/v1/models";
inline constexpr const char* kOllamaTagsPath = "/api/tags";
inline constexpr const char* kOllamaGeneratePath = "/api/generate";

// The most of a reply body that is held: a model listing, and a generated description.
inline constexpr size_t kListingReplyCap = size_t{4} << 20;
inline constexpr size_t kDescriptionReplyCap = size_t{1} << 20;

struct LocalServers {
  std::string shimmy_base_url = kShimmyBaseUrl;
  std::string ollama_base_url = kOllamaBaseUrl;
  // Each listing request and each Shimmy probe, the whole exchange.
  std::chrono::milliseconds listing_timeout{2000};
  // One description request, the whole exchange.
  std::chrono::milliseconds describe_timeout{30000};
  // Where the servers' programs and Ollama's download are found, and their time limits.
  ServerSettings settings;

  std::string shimmy_models_url() const { return shimmy_base_url + kShimmyModelsPath; }
  std::string ollama_tags_url() const { return ollama_base_url + kOllamaTagsPath; }
  std::string ollama_generate_url() const { return ollama_base_url + kOllamaGeneratePath; }
};

}  // namespace orvela::local_ai
