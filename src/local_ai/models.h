// Read-only looks at the local model servers: which one answers and which models it offers. Both
// ask Shimmy first and Ollama second, but they fall back and judge replies differently:
//
// - check_ollama (the IPC command's body) wants a 2xx status, counts an unreadable body as an
//   empty list, reports Shimmy even with no models, and asks Shimmy without a separate probe;
// - list_local_models (the vision-model detection's source) probes Shimmy first, ignores the
//   listings' status, gives nothing for an unreadable body or a missing array, and falls back to
//   Ollama when Shimmy lists no model.
//
// Neither starts, stops or changes a server, logs anything or keeps anything between calls. Every
// request goes straight to the server (never through a proxy, never following a redirect), is
// bounded by the listing time limit, and holds at most kListingReplyCap bytes of reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "local_ai/servers.h"

namespace orvela::local_ai {

// The model identifiers of a listing array, in the array's order, duplicates kept, copied
// unchanged: each entry that is an object whose `key` member is a string gives that string; any
// other entry is skipped. A value that is not an array gives the empty list.
std::vector<std::string> model_ids(const json::Value& entries, const char* key);

// The reply of check_ollama.
struct LocalAiStatus {
  std::string backend = "none";  // "shimmy", "ollama" or "none"
  std::vector<std::string> models;
  uint16_t port = 0;  // the answering server's port, 0 for none
  bool running = false;

  // {"backend", "models", "port", "running"}, built on the fly: keys in that (sorted) order.
  json::Value to_json() const;
};

// Whether a local model server answers, which one, on which port, and its models. Never fails:
// every failure of both servers gives {"backend":"none","models":[],"port":0,"running":false}.
// At most two requests, one after the other: about twice the listing time limit at worst.
LocalAiStatus check_ollama(const LocalServers& servers);

// The models offered by the local servers; nothing when no usable list could be read; a list
// that may be empty otherwise (Ollama's empty list counts). At most three requests: about three
// times the listing time limit at worst. Blocks its caller throughout.
std::optional<std::vector<std::string>> list_local_models(const LocalServers& servers);

}  // namespace orvela::local_ai
