#include "local_ai/models.h"

#include <utility>

#include "base/http.h"

namespace orvela::local_ai {

namespace {

inline constexpr const char* kShimmyModelKey = "id";
inline constexpr const char* kOllamaModelKey = "name";
inline constexpr const char* kShimmyListKey = "data";
inline constexpr const char* kOllamaListKey = "models";

// One listing GET: straight to the server, the whole exchange within the listing limit, the reply
// body held up to the listing cap. A failure means no reply came (or it was cut off).
Result<http::Response> get_listing(const std::string& url, const LocalServers& servers) {
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.timeout = servers.listing_timeout;
  request.connect_timeout = servers.listing_timeout;
  request.max_body_bytes = kListingReplyCap;
  request.no_proxy = true;
  return http::send(request);
}

bool is_success(const http::Response& response) {
  return response.status >= 200 && response.status <= 299;
}

// The body as JSON; JSON null when it is not valid JSON.
json::Value body_or_null(const http::Response& response) {
  Result<json::Value> parsed = json::parse(response.body);
  return parsed.ok() ? std::move(parsed.value()) : json::Value();
}

// The member `key` of an object, when the value is an object that has it.
const json::Value* member(const json::Value& v, const char* key) {
  return v.is_object() ? v.find(key) : nullptr;
}

// Whether Shimmy's listing answers with a 2xx status: one GET within the listing limit.
bool shimmy_answers(const LocalServers& servers) {
  const Result<http::Response> reply = get_listing(servers.shimmy_models_url(), servers);
  return reply.ok() && is_success(reply.value());
}

// The model list of a listing reply whose status is not looked at: nothing when the body is not
// JSON or its list member is missing or not an array.
std::optional<std::vector<std::string>> listed_models(const http::Response& response,
                                                      const char* list_key, const char* model_key) {
  const Result<json::Value> parsed = json::parse(response.body);
  if (!parsed.ok()) return std::nullopt;
  const json::Value* list = member(parsed.value(), list_key);
  if (!list || !list->is_array()) return std::nullopt;
  return model_ids(*list, model_key);
}

}  // namespace

std::vector<std::string> model_ids(const json::Value& entries, const char* key) {
  std::vector<std::string> ids;
  if (!entries.is_array()) return ids;
  for (const json::Value& entry : entries.as_array()) {
    const json::Value* id = member(entry, key);
    if (id && id->is_string()) ids.push_back(id->as_string());
  }
  return ids;
}

json::Value LocalAiStatus::to_json() const {
  json::Array list;
  list.reserve(models.size());
  for (const std::string& m : models) list.push_back(json::Value(m));
  json::Object o;
  o.emplace("backend", json::Value(backend));
  o.emplace("models", json::Value(std::move(list)));
  o.emplace("port", json::Value(port));
  o.emplace("running", json::Value(running));
  return json::Value(std::move(o));
}

LocalAiStatus check_ollama(const LocalServers& servers) {
  const Result<http::Response> shimmy = get_listing(servers.shimmy_models_url(), servers);
  if (shimmy.ok() && is_success(shimmy.value())) {
    const json::Value body = body_or_null(shimmy.value());
    const json::Value* data = member(body, kShimmyListKey);
    return LocalAiStatus{"shimmy", data ? model_ids(*data, kShimmyModelKey) : std::vector<std::string>{},
                         kShimmyPort, true};
  }
  const Result<http::Response> ollama = get_listing(servers.ollama_tags_url(), servers);
  if (ollama.ok() && is_success(ollama.value())) {
    const json::Value body = body_or_null(ollama.value());
    const json::Value* models = member(body, kOllamaListKey);
    return LocalAiStatus{"ollama", models ? model_ids(*models, kOllamaModelKey) : std::vector<std::string>{},
                         kOllamaPort, true};
  }
  return LocalAiStatus{};
}

std::optional<std::vector<std::string>> list_local_models(const LocalServers& servers) {
  if (shimmy_answers(servers)) {
    const Result<http::Response> shimmy = get_listing(servers.shimmy_models_url(), servers);
    if (!shimmy.ok()) return std::nullopt;
    std::optional<std::vector<std::string>> listed =
        listed_models(shimmy.value(), kShimmyListKey, kShimmyModelKey);
    if (!listed) return std::nullopt;
    if (!listed->empty()) return listed;
  }
  const Result<http::Response> ollama = get_listing(servers.ollama_tags_url(), servers);
  if (!ollama.ok()) return std::nullopt;
  return listed_models(ollama.value(), kOllamaListKey, kOllamaModelKey);
}

}  // namespace orvela::local_ai
