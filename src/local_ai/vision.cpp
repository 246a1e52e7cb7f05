#include "local_ai/vision.h"

#include <span>
#include <utility>

#include "base/base64.h"
#include "base/fs.h"
#include "base/http.h"
#include "base/image/image.h"
#include "base/json/value.h"
#include "base/log.h"
#include "local_ai/models.h"

namespace orvela::local_ai {

namespace {

inline constexpr const char* kVisionModelCachedLine = "Vision model cached: ";

}  // namespace

std::optional<std::string> pick_vision_model(const std::vector<std::string>& listed) {
  for (const char* preferred : kVisionModelPreference) {
    for (const std::string& name : listed) {
      if (name.find(preferred) != std::string::npos) return std::string(preferred);
    }
  }
  return std::nullopt;
}

std::optional<std::string> detect_vision_model(const LocalServers& servers) {
  const std::optional<std::vector<std::string>> listed = list_local_models(servers);
  std::optional<std::string> picked = pick_vision_model(listed.value_or(std::vector<std::string>{}));
  if (picked) log_line(kVisionModelCachedLine + *picked);
  return picked;
}

std::optional<std::string> VisionModelOnce::get(const Detect& detect) {
  std::call_once(once_, [&] { name_ = detect(); });
  return name_;
}

std::optional<std::string> cached_vision_model(VisionModelOnce& once, const LocalServers& servers) {
  return once.get([&] { return detect_vision_model(servers); });
}

std::string describe_request_body(std::string_view image_bytes, const std::string& model) {
  json::Array images;
  images.push_back(json::Value(base64_encode(image_bytes)));
  json::Object body;  // built on the fly: keys come out sorted (images, model, prompt, stream)
  body.emplace("images", json::Value(std::move(images)));
  body.emplace("model", json::Value(model));
  body.emplace("prompt", json::Value(kDescribePrompt));
  body.emplace("stream", json::Value(false));
  return json::to_compact(json::Value(std::move(body)));
}

ScreenDescription describe_screen_outcome(const std::filesystem::path& image, const std::string& model,
                                          const LocalServers& servers) {
  ScreenDescription out;
  // Only a regular file (never what a link points to) that starts as a JPEG leaves the machine.
  const Result<std::string> bytes = fs::read_regular_file(image, kDescribeImageCap);
  if (!bytes.ok()) return out;
  if (!image::is_jpeg(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()))) {
    return out;
  }

  http::Request request;
  request.method = "POST";
  request.url = servers.ollama_generate_url();
  request.headers = {{"Content-Type", "application/json"}};
  request.body = describe_request_body(bytes.value(), model);
  request.timeout = servers.describe_timeout;
  request.connect_timeout = servers.describe_timeout;
  request.max_body_bytes = kDescriptionReplyCap;
  request.no_proxy = true;
  const Result<http::Response> reply = http::send(request, &out.timed_out);
  if (!reply.ok()) return out;

  const Result<json::Value> parsed = json::parse(reply.value().body);
  if (!parsed.ok() || !parsed.value().is_object()) return out;
  const json::Value* response = parsed.value().find("response");
  if (!response || !response->is_string()) return out;
  out.text = response->as_string();
  return out;
}

std::optional<std::string> describe_screen(const std::filesystem::path& image, const std::string& model,
                                           const LocalServers& servers) {
  return describe_screen_outcome(image, model, servers).text;
}

}  // namespace orvela::local_ai
